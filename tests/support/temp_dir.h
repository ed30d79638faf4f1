#pragma once
#include <cstdint>
#include <functional>
#include <filesystem>
#include <string>
#include <string_view>

namespace tesset::testing {

// A fresh folder for one test (mode 0755), removed with everything in it when the object goes.
// It lives in testRoot().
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

// Removes a tree a test made (folders it locked too); never throws.
void removeTree(const std::filesystem::path& path);

// The root all temp folders are made in: the build tree's test-tmp (or $TESSET_TEST_ROOT), unless that
// lies under /tmp, /var, /usr … (the protection rules guard those and would refuse the tests' moves) or,
// when running as root, can't be searched by the user runAsNobody drops to. Then $HOME/tesset-test-tmp,
// as root /tesset-test-tmp, or $XDG_RUNTIME_DIR/tesset-test-tmp, whichever fits first.
std::filesystem::path testRoot();

// The absolute folder the variable `name` names, or `builtIn` when it names none.
const char* folderOr(const char* name, const char* builtIn);

// Writes `size` bytes (a repeating pattern) into `path`, creating parent folders.
void makeFile(const std::filesystem::path& path, int64_t size = 0);
void writeText(const std::filesystem::path& path, std::string_view text);
std::string readText(const std::filesystem::path& path);
void makeFolder(const std::filesystem::path& path);
// A folder holding `count` empty files named f0, f1, …
void makeEmptyFiles(const std::filesystem::path& folder, int count);
void makeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);
void makeHardLink(const std::filesystem::path& existing, const std::filesystem::path& link);
// Sets the modification and access times (seconds since 1970) without following a final link.
void setTimes(const std::filesystem::path& path, int64_t seconds);

// Runs `body` in a forked child that has no rights of its own on the test's files; returns the child's
// exit status (body's return value), or -1 when the child died. As root the child drops to uid/gid
// 65534; as an ordinary user it stays that user, whom the permission bits already refuse. So a refusal
// fixture takes every bit away from its owner too (chmod 000 on the file or folder refused), and the
// check runs in here: it then refuses for root and for an ordinary user alike.
int runAsNobody(const std::function<int()>& body);
// True when this process may act as another user (chown a fixture to 65534, drop to it). A test that
// truly needs a second user checks it first:
//   if (!canSwitchUser()) GTEST_SKIP() << "needs a second user: <why>";
bool canSwitchUser();
// Runs `body` in a forked child (for changes to the process that cannot be undone, such as a
// seccomp filter); returns the child's exit status, or -1 when it died.
int runInChild(const std::function<int()>& body);

}  // namespace tesset::testing
