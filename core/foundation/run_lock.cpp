#include "core/foundation/run_lock.h"

#include "platform/file_descriptor.h"

#include <optional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

// 0 when locked, else the errno (EWOULDBLOCK: another holder has it).
int lockNow(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Whether the path, its last component not followed, still names the open file or folder: one
// removed, renamed away or replaced since it was opened is a lock nobody else would ever see.
bool namesTheSame(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

constexpr int attempts = 100;

RunLock::Attempt cannotMake(const std::filesystem::path& url, const std::string& reason) {
    return {nullptr, "Mivane couldn't make its run lock \"" + url.string() + "\" (" + reason + ")"};
}

}  // namespace

RunLock::Attempt RunLock::attempt(const std::filesystem::path& url) {
    std::error_code ignored;
    std::filesystem::create_directories(url.parent_path(), ignored);
    // The folder is locked too: a holder whose file was removed would otherwise let the next one in
    // on a new file. O_CLOEXEC everywhere: a child tool must not keep the lock alive after we are gone.
    const auto folderPath = url.parent_path().empty() ? std::filesystem::path(".") : url.parent_path();
    const std::string name = url.filename().string();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int folder = platform::openRetrying(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (folder < 0) {
            const int error = errno;
            struct stat st {};
            if (::lstat(folderPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return cannotMake(url, "its folder is a link");
            return cannotMake(url, std::strerror(error));
        }
        int file = -1;
        // Closing drops what was locked.
        auto giveUp = [&](std::optional<std::string> why) {
            if (file >= 0) ::close(file);
            ::close(folder);
            return why ? cannotMake(url, *why) : Attempt{};
        };
        if (const int error = lockNow(folder))
            return giveUp(error == EWOULDBLOCK ? std::nullopt : std::optional<std::string>(std::strerror(error)));
        // Renamed away or replaced between the open and the lock: the folder at the path is the one to lock.
        if (!namesTheSame(folder, folderPath)) {
            giveUp(std::nullopt);
            continue;
        }
        file = platform::openRetrying(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
        if (file < 0) return giveUp(std::strerror(errno));
        if (const int error = lockNow(file))
            return giveUp(error == EWOULDBLOCK ? std::nullopt : std::optional<std::string>(std::strerror(error)));
        if (namesTheSame(file, url) && namesTheSame(folder, folderPath))
            return {std::unique_ptr<RunLock>(new RunLock(file, folder)), std::nullopt};
        giveUp(std::nullopt);
    }
    return cannotMake(url, "it kept being replaced");
}

RunLock::~RunLock() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    ::close(folder_);
}

}  // namespace tesset
