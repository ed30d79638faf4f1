#include "core/foundation/run_lock.h"

#include "platform/file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

bool lockNow(int fd) {
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Whether the path still names the open file: one removed or replaced since it was opened is a lock
// nobody else would ever see.
bool namesTheSameFile(int fd, const std::filesystem::path& url) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(url.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

constexpr int attempts = 100;

}  // namespace

std::unique_ptr<RunLock> RunLock::acquire(const std::filesystem::path& url) {
    std::error_code ignored;
    std::filesystem::create_directories(url.parent_path(), ignored);
    // The folder is locked too: a holder whose file was removed would otherwise let the next one in
    // on a new file. O_CLOEXEC everywhere: a child tool must not keep the lock alive after we are gone.
    const auto folderPath = url.parent_path().empty() ? std::filesystem::path(".") : url.parent_path();
    const int folder = platform::openRetrying(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return nullptr;
    if (!lockNow(folder)) {
        ::close(folder);
        return nullptr;
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = platform::openRetrying(AT_FDCWD, url.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) break;
        if (!lockNow(fd)) {
            ::close(fd);
            break;
        }
        if (namesTheSameFile(fd, url)) return std::unique_ptr<RunLock>(new RunLock(fd, folder));
        ::close(fd);
    }
    ::close(folder);
    return nullptr;
}

RunLock::~RunLock() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
    ::close(folder_);
}

}  // namespace tesset
