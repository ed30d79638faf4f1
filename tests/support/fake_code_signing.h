#pragma once
#include "platform/code_signing.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tesset::testing {

// A CodeSigning that answers from a table keyed by path and records the requirement texts it was
// asked to check. Paths not in the table make no static code. Safe for concurrent use.
class FakeCodeSigning : public platform::CodeSigning {
public:
    struct Code {
        int32_t quickStatus = 0;         // validity without resources and without requirement
        int32_t resourceStatus = 0;      // validity with resources (0: same as quickStatus)
        std::set<std::string> satisfies; // requirement texts the code satisfies
        std::optional<platform::SigningInformation> information = platform::SigningInformation{};
        std::chrono::milliseconds delay{0};  // each check waits this long (to mix up finishing order)

        Code& quick(int32_t status) { quickStatus = status; return *this; }
        Code& resources(int32_t status) { resourceStatus = status; return *this; }
        Code& satisfying(std::set<std::string> requirements) { satisfies = std::move(requirements); return *this; }
        Code& info(std::optional<platform::SigningInformation> value) { information = std::move(value); return *this; }
        Code& taking(std::chrono::milliseconds value) { delay = value; return *this; }
    };

    void set(const std::filesystem::path& path, Code code);
    void setMessage(int32_t status, std::string message);
    void refuseToCompile(std::string requirement);

    // Requirement texts checked so far, in call order.
    std::vector<std::string> requirements() const;
    // Flags passed to checkValidity for the path, in call order.
    std::vector<uint32_t> flagsUsed(const std::filesystem::path& path) const;

    bool makesStaticCode(const std::filesystem::path& path) const override;
    bool compiles(const std::string& requirement) const override;
    int32_t checkValidity(const std::filesystem::path& path, uint32_t flags,
                          const std::optional<std::string>& requirement) const override;
    // Judged as the registered path that names this very file now (device and inode), if one does.
    int32_t checkOpenFile(int descriptor, uint32_t flags, const std::optional<std::string>& requirement) const override;
    std::optional<platform::SigningInformation> signingInformation(const std::filesystem::path& path) const override;
    std::optional<std::string> errorMessage(int32_t status) const override;

private:
    std::optional<Code> find(const std::filesystem::path& path) const;

    mutable std::mutex mutex_;
    std::map<std::string, Code> codes_;
    std::map<int32_t, std::string> messages_;
    std::set<std::string> uncompilable_;
    mutable std::vector<std::string> requirements_;
    mutable std::map<std::string, std::vector<uint32_t>> flags_;
};

}  // namespace tesset::testing
