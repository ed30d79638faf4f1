/*
 * Works on open descriptors: each public function opens its paths through openFile and then reads
 * or changes the file through the descriptor, so a rename of the path meanwhile doesn't switch
 * files between those steps. clone makes the new file and shares the data, while copyDetails and
 * copyFlags carry over what surrounds the data. No state is kept between calls.
 */
#include "platform/file_cloning.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tesset::platform::FileCloning {

namespace {

// O_NONBLOCK keeps the open from waiting at a fifo, and O_NOFOLLOW makes it fail when the last
// component is a link.
int openFile(const std::filesystem::path& path, int flags) {
    return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// The zero-separated attribute names of an open file; empty when it has none or they can't be read.
std::vector<std::string> attributeNames(int fd) {
    std::vector<std::string> names;
    // The size is asked first and the list read second; when the list outgrows the buffer four
    // times running, the result is empty, as for a file without attributes.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) return names;
        std::vector<char> list(static_cast<size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew in between
        if (got <= 0) return names;
        // "user.a" and "user.b" with their zeros fill 14 bytes: `at` goes 0, 7, 14 and the loop
        // ends.
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            const char* name = list.data() + at;
            const size_t length = ::strnlen(name, static_cast<size_t>(got) - at);
            if (length > 0) names.emplace_back(name, length);
            at += length + 1;
        }
        return names;
    }
    return names;
}

}  // namespace

int clone(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor source(openFile(from, O_RDONLY));
    if (source.get() < 0) return errno;
    struct stat st {};
    if (::fstat(source.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    FileDescriptor target(openFile(to, O_WRONLY | O_CREAT | O_EXCL));
    if (target.get() < 0) return errno;
    if (::fchmod(target.get(), 0600) != 0 || ::ioctl(target.get(), FICLONE, source.get()) != 0) {
        // unlink may overwrite errno, so the code of the failed step is kept first.
        const int code = errno;
        ::unlink(to.c_str());
        return code;
    }
    return 0;
}

// Nothing is rolled back: after a failure `to` keeps the details already set.
int copyDetails(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor source(openFile(from, O_RDONLY));
    if (source.get() < 0) return errno;
    FileDescriptor target(openFile(to, O_RDONLY));
    if (target.get() < 0) return errno;
    struct stat st {}, made {};
    if (::fstat(source.get(), &st) != 0 || ::fstat(target.get(), &made) != 0) return errno;
    if (!S_ISREG(made.st_mode)) return EINVAL;
    // The owner first: changing it clears the set-id bits that the mode then sets again.
    if ((st.st_uid != made.st_uid || st.st_gid != made.st_gid) && ::fchown(target.get(), st.st_uid, st.st_gid) != 0 &&
        errno != EPERM)
        return errno;
    if (::fchmod(target.get(), st.st_mode & 07777) != 0) return errno;
    std::vector<char> value;
    for (const std::string& name : attributeNames(source.get())) {
        ssize_t length = ::fgetxattr(source.get(), name.c_str(), nullptr, 0);
        // An attribute that vanished or can't be read is left out without failing the copy.
        if (length < 0) continue;
        value.resize(static_cast<size_t>(length));
        length = ::fgetxattr(source.get(), name.c_str(), value.data(), value.size());
        if (length < 0) continue;
        if (::fsetxattr(target.get(), name.c_str(), value.data(), static_cast<size_t>(length), 0) != 0 &&
            name.starts_with("user."))
            return errno;
    }
    return 0;
}

void removeAttributes(const std::filesystem::path& path) {
    FileDescriptor file(openFile(path, O_RDONLY));
    if (file.get() < 0) return;
    for (const std::string& name : attributeNames(file.get())) ::fremovexattr(file.get(), name.c_str());
}

// Call this after the data and the details are in place: once the immutable flag is set, the
// system refuses further changes to `to`.
bool copyFlags(const std::filesystem::path& from, const std::filesystem::path& to) {
    FileDescriptor source(openFile(from, O_RDONLY));
    if (source.get() < 0) return false;
    int flags = 0;
    if (::ioctl(source.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    // Here `to` isn't even opened, so flags it already has stay.
    if (flags == 0) return true;
    FileDescriptor target(openFile(to, O_RDONLY));
    return target.get() >= 0 && ::ioctl(target.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace tesset::platform::FileCloning
