#include "core/foundation/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tesset {

std::unique_ptr<RunLock> RunLock::acquire(const std::filesystem::path& url) {
    std::error_code ignored;
    std::filesystem::create_directories(url.parent_path(), ignored);
    // O_CLOEXEC: a child tool must not keep the lock alive after we are gone.
    int fd;
    do {
        fd = ::open(url.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

RunLock::~RunLock() {
    ::flock(descriptor_, LOCK_UN);
    ::close(descriptor_);
}

}  // namespace tesset
