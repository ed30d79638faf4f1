/*
 * Runs a walk over and over, and in round k mounts something over the entry the walk is about to
 * open for the k-th time, then checks that the file behind the mount is still whole. The walk's
 * hook counts the opens and makes the mount, while descriptors opened beforehand let the checks
 * look past whatever the walk did to the names. Each round runs in a child, which sends its number
 * of opens and its fault back as one string; the parent goes on until there is a fault or the walk
 * makes fewer than k opens.
 */
#include "tests/support/walk_mounts.h"

#include "platform/file_descriptor.h"
#include "platform/tree_walk.h"
#include "tests/support/private_mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tesset::testing {

namespace {

constexpr const char* precious = "not the tree's";

void writePrecious(const std::filesystem::path& at) { std::ofstream(at) << precious; }

// Whether "precious.txt" in the open folder still holds its words.
bool whole(int folder) {
    // O_NOFOLLOW makes a link put in the file's place count as a change, even if it leads to the
    // same words.
    const platform::FileDescriptor fd(platform::openRetrying(folder, "precious.txt", O_RDONLY | O_NOFOLLOW));
    if (!fd.ok()) return false;
    char text[64] = {};
    // One byte is held back, so the zeroed buffer stays terminated for strcmp. The words are 14
    // bytes long; a file that grew gives a larger n and fails.
    const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
    return n == static_cast<ssize_t>(std::strlen(precious)) && std::strcmp(text, precious) == 0;
}

// One round: the k-th open mounts. "" or a fault; `opens` is how many opens the walk made.
std::string round(const WalkMountRound& r, int k, int& opens) {
    std::filesystem::create_directories(r.elsewhere);
    writePrecious(r.elsewhere / "precious.txt");
    std::filesystem::create_directories(r.elsewhere / ".git");
    ::chmod(r.elsewhere.c_str(), 0750);
    r.prepare();
    // Opened before the walk, so the check still reaches this folder if its name is moved or
    // removed.
    const platform::FileDescriptor elsewhere(platform::openRetrying(AT_FDCWD, r.elsewhere.c_str(), O_RDONLY | O_DIRECTORY));
    platform::FileDescriptor mounted;
    std::string mountedAt, failed;
    opens = 0;
    platform::setWalkHook([&](platform::WalkAct act, int folder, const std::string& name) {
        // A walk started at "." of an open folder starts in that folder, whatever is mounted on its name.
        if (act != platform::WalkAct::open || ++opens != k || name == ".") return 0;
        const std::string at = platform::pathInside(folder, name);
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return 0;
        const bool folderEntry = S_ISDIR(st.st_mode);
        // A tmpfs can't cover a file, so such a round mounts nothing and the checks that need
        // `mounted` are passed over.
        if (!folderEntry && !r.bind) return 0;
        // A bind mount needs like over like: a folder on a folder, a file on a file.
        failed = r.bind ? bindMount((r.elsewhere / (folderEntry ? "" : "precious.txt")).string(), at) : mountTmpfs(at);
        if (!failed.empty()) return 0;
        mountedAt = platform::shownPath(at);
        if (!r.bind) {
            writePrecious(std::filesystem::path(at) / "precious.txt");
            std::filesystem::create_directory(std::filesystem::path(at) / ".git");
        }
        mounted = platform::FileDescriptor(platform::openRetrying(AT_FDCWD, at.c_str(), folderEntry ? O_RDONLY | O_DIRECTORY : O_RDONLY));
        return 0;
    });
    bool reportedWhole = false;
    // The hook holds references to this function's locals, so it must be taken off before they go,
    // also when the walk throws.
    try {
        reportedWhole = r.act();
    } catch (...) {
        platform::setWalkHook(nullptr);
        throw;
    }
    platform::setWalkHook(nullptr);
    if (!failed.empty()) return failed;
    std::string fault;
    if (!whole(elsewhere.get())) fault += "the bound folder's file changed; ";
    if (mounted.ok() && !r.bind && !whole(mounted.get())) fault += "the tmpfs's file changed; ";
    if (mounted.ok()) {
        struct stat st {};
        if (::fstat(elsewhere.get(), &st) != 0 || (st.st_mode & 07777) != 0750) fault += "the bound folder's mode changed; ";
    }
    if (mounted.ok() && r.mustFail && reportedWhole) fault += "reported whole past the mount; ";
    return fault.empty() ? "" : "mounted at open " + std::to_string(k) + " (" + mountedAt + "): " + fault;
}

}  // namespace

std::string mountAtEachOpen(const WalkMountRound& r) {
    for (int k = 1;; ++k) {
        int opens = 0;
        std::string fault = inPrivateMounts([&] {
            int made = 0;
            std::string found = round(r, k, made);
            // The count goes back through the fault text's channel: a prefix the parent strips.
            return std::to_string(made) + "|" + found;
        });
        const size_t bar = fault.find('|');
        if (bar == std::string::npos) return fault;
        opens = std::stoi(fault.substr(0, bar));
        fault = fault.substr(bar + 1);
        if (!fault.empty()) return fault;
        // The k-th open never came, so nothing was mounted and the rounds are done: a walk with
        // five opens ends at k = 6. No open at all is a fault, as nothing was tried.
        if (opens < k) return k == 1 ? "the walk opened nothing" : "";
    }
}

}  // namespace tesset::testing
