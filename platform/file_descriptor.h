#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace tesset::platform {

// An open file descriptor, closed when it goes; negative when the open failed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// `openat` relative to `dirfd`, close-on-exec, again when a signal interrupts it; negative with errno
// set when it fails.
int openRetrying(int dirfd, const char* name, int flags, mode_t mode = 0);

// Adds the names in an open folder (without "." and "..") to `names`, in the file system's order;
// the folder's own descriptor stays open and unmoved. False with errno set when it can't be read.
bool entryNames(int folder, std::vector<std::string>& names);

// The path that names `name` inside the open folder itself, whatever the folder's path has become.
std::string pathInside(int folder, const std::string& name);
// The path a person knows for `path`: one made by pathInside names its folder's path as it is now
// instead; any other comes back as it is.
std::string shownPath(const std::string& path);

}  // namespace tesset::platform
