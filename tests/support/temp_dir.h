#pragma once
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesset::testing {

// A fresh folder for one test, removed with everything in it when the object goes.
// It lives under the build tree (never /tmp or /usr, which protection rules treat specially);
// when the build tree itself sits under such a prefix, $HOME is used instead.
class TempDir {
public:
    explicit TempDir(std::string_view label = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// The root all temp folders are made in.
std::filesystem::path testRoot();

// Writes `size` bytes (a repeating pattern) into `path`, creating parent folders.
void makeFile(const std::filesystem::path& path, int64_t size = 0);
void writeText(const std::filesystem::path& path, std::string_view text);
std::string readText(const std::filesystem::path& path);
void makeFolder(const std::filesystem::path& path);
void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);
void makeHardLink(const std::filesystem::path& existing, const std::filesystem::path& link);
// Sets the modification and access times (seconds since 1970) without following a final link.
void setTimes(const std::filesystem::path& path, int64_t seconds);

// Runs `body` in a forked child that first drops to uid/gid 65534; returns the child's exit
// status (body's return value), or -1 when the child died.
int runAsNobody(const std::function<int()>& body);
// Runs `body` in a forked child (for changes to the process that cannot be undone, such as a
// seccomp filter); returns the child's exit status, or -1 when it died.
int runInChild(const std::function<int()>& body);

}  // namespace tesset::testing
