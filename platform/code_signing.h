#pragma once
// Static code-signature checks. Linux signs nothing: the system back-end makes no static code for
// any path, so every check that needs a signature fails closed.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// What a signature says about itself (the signing information dictionary).
struct SigningInformation {
    std::optional<uint32_t> flags;              // the code-directory flags; bit 0x2 is ad hoc
    std::optional<std::string> team;           // the team identifier
    std::optional<std::string> leafSummary;    // subject summary of the first certificate
    bool operator==(const SigningInformation&) const = default;
};

// The six calls the checks make. Implementations must be safe for concurrent use.
class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    // Whether a static code object can be made for the bundle or file at the path.
    virtual bool makesStaticCode(const std::filesystem::path& path) const = 0;
    // Whether the requirement text compiles.
    virtual bool compiles(const std::string& requirement) const = 0;
    // Validates the code with the flags, against a compiled requirement when one is given; 0 on
    // success, else the status code. A path without static code gives `errSecCSStaticCodeNotFound`.
    virtual int32_t checkValidity(const std::filesystem::path& path, uint32_t flags,
                                  const std::optional<std::string>& requirement) const = 0;
    // The same check of an open file, the very one a process runs, whatever path names it now.
    virtual int32_t checkOpenFile(int descriptor, uint32_t flags, const std::optional<std::string>& requirement) const = 0;
    // The signing information; absent when it can't be read.
    virtual std::optional<SigningInformation> signingInformation(const std::filesystem::path& path) const = 0;
    // The platform's sentence for a status; absent when it has none.
    virtual std::optional<std::string> errorMessage(int32_t status) const = 0;
};

namespace SigningFlags {
inline constexpr uint32_t checkAllArchitectures = 1u << 0;
inline constexpr uint32_t doNotValidateResources = 1u << 2;
inline constexpr uint32_t checkNestedCode = 1u << 3;
inline constexpr uint32_t strictValidate = 1u << 4;
inline constexpr uint32_t noNetworkAccess = 1u << 29;
inline constexpr uint32_t adHocSignature = 0x2;  // in SigningInformation::flags
}  // namespace SigningFlags

namespace SigningStatus {
inline constexpr int32_t unsignedCode = -67062;       // errSecCSUnsigned
inline constexpr int32_t staticCodeNotFound = -67068; // errSecCSStaticCodeNotFound
inline constexpr int32_t requirementFailed = -67050;  // errSecCSReqFailed
inline constexpr int32_t requirementInvalid = -67052; // errSecCSReqInvalid
}  // namespace SigningStatus

// The back-end of this machine (shared, stateless).
const CodeSigning& systemCodeSigning();

}  // namespace tesset::platform
