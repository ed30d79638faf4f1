/*
 * Changes one inode flag by reading the current set, altering it and writing it back through a
 * single descriptor.
 */
#include "tests/support/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tesset::testing {

bool setAttribute(const std::filesystem::path& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        // SETFLAGS replaces the whole set, so the other flags must be carried over from the read.
        flags = on ? (flags | flag) : (flags & ~flag);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

bool setImmutable(const std::filesystem::path& path, bool on) { return setAttribute(path, FS_IMMUTABLE_FL, on); }

}  // namespace tesset::testing
