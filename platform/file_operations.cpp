#include "platform/file_operations.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tesset::platform::FileOperations {

namespace {

std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

[[noreturn]] void fail(const std::string& what, int code) {
    throw FileOperationError(what + ": " + std::strerror(code) + ".", code);
}

// A file descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

int openRetrying(int dirfd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The names in an open folder (without "." and ".."), read before anything in it changes.
// Returns false with errno set when the folder can't be read.
bool entryNames(int dirfd, std::vector<std::string>& names) {
    int copy = ::dup(dirfd);
    if (copy < 0) return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        int error = errno;
        ::close(copy);
        errno = error;
        return false;
    }
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// Copy failures carry the path inside the tree where they happened.
struct CopyFailure {
    std::filesystem::path at;
    int code;
};

class TreeCopier {
public:
    explicit TreeCopier(dev_t device) : device_(device) {}

    void copyEntry(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                   const std::string& srcName, const std::string& dstName) {
        struct stat st {};
        if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{src, errno};
        switch (st.st_mode & S_IFMT) {
            case S_IFLNK: copyLink(srcDir, src, dstDir, dst, srcName, dstName, st); break;
            case S_IFREG: copyFile(srcDir, src, dstDir, dst, srcName, dstName, st); break;
            case S_IFDIR: copyFolder(srcDir, src, dstDir, dst, srcName, dstName, st); break;
            default:
                if (::mknodat(dstDir, dstName.c_str(), st.st_mode, st.st_rdev) != 0) throw CopyFailure{dst, errno};
                finishNode(dstDir, dst, dstName, st);
        }
    }

    // Folders get their final owner, mode and times only after everything inside is copied, deepest
    // first: a read-only folder could not be filled, and filling a folder changes its times.
    void finishFolders() {
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            Fd fd(openRetrying(AT_FDCWD, it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (!fd.ok()) throw CopyFailure{it->first, errno};
            const struct stat& st = it->second;
            if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) throw CopyFailure{it->first, errno};
            if (::fchmod(fd.get(), st.st_mode & 07777) != 0) throw CopyFailure{it->first, errno};
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(fd.get(), times) != 0) throw CopyFailure{it->first, errno};
        }
    }

private:
    void copyLink(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                  const std::string& srcName, const std::string& dstName, const struct stat& st) {
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        for (;;) {
            ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
            if (n < 0) throw CopyFailure{src, errno};
            if (static_cast<size_t>(n) < target.size()) {
                target[static_cast<size_t>(n)] = '\0';
                break;
            }
            target.resize(target.size() * 2);
        }
        if (::symlinkat(target.data(), dstDir, dstName.c_str()) != 0) throw CopyFailure{dst, errno};
        if (::fchownat(dstDir, dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
            throw CopyFailure{dst, errno};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{dst, errno};
    }

    void copyFile(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                  const std::string& srcName, const std::string& dstName, const struct stat& st) {
        if (st.st_nlink > 1) {
            // A second name of a file already copied becomes a second name of the copy.
            auto known = links_.find({st.st_dev, st.st_ino});
            if (known != links_.end()) {
                if (::linkat(AT_FDCWD, known->second.c_str(), dstDir, dstName.c_str(), 0) != 0)
                    throw CopyFailure{dst, errno};
                return;
            }
            links_.emplace(std::make_pair(st.st_dev, st.st_ino), dst);
        }
        Fd in(openRetrying(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW));
        if (!in.ok()) throw CopyFailure{src, errno};
        Fd out(openRetrying(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (!out.ok()) throw CopyFailure{dst, errno};
        copyData(in.get(), src, out.get(), dst);
        copyAttributes(in.get(), out.get(), dst);
        if (::fchown(out.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) throw CopyFailure{dst, errno};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) throw CopyFailure{dst, errno};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) throw CopyFailure{dst, errno};
    }

    void copyFolder(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                    const std::string& srcName, const std::string& dstName, const struct stat& st) {
        // Another file system mounted inside: its content is not part of this item.
        if (st.st_dev != device_) throw CopyFailure{src, EXDEV};
        Fd in(openRetrying(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!in.ok()) throw CopyFailure{src, errno};
        if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) throw CopyFailure{dst, errno};
        folders_.emplace_back(dst, st);
        Fd out(openRetrying(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!out.ok()) throw CopyFailure{dst, errno};
        copyAttributes(in.get(), out.get(), dst);
        std::vector<std::string> names;
        if (!entryNames(in.get(), names)) throw CopyFailure{src, errno};
        for (const auto& name : names) copyEntry(in.get(), src / name, out.get(), dst / name, name, name);
    }

    void finishNode(int dstDir, const std::filesystem::path& dst, const std::string& dstName, const struct stat& st) {
        if (::fchownat(dstDir, dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
            throw CopyFailure{dst, errno};
        if (::fchmodat(dstDir, dstName.c_str(), st.st_mode & 07777, 0) != 0) throw CopyFailure{dst, errno};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{dst, errno};
    }

    static void copyData(int in, const std::filesystem::path& src, int out, const std::filesystem::path& dst) {
        bool kernelCopy = true;
        std::vector<char> buffer;
        for (;;) {
            if (kernelCopy) {
                ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
                if (n > 0) continue;
                if (n == 0) return;
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                    throw CopyFailure{src, errno};
                kernelCopy = false;  // nothing was copied by the failed call; go on with plain reads
                buffer.resize(size_t{1} << 20);
            }
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw CopyFailure{src, errno};
            }
            if (n == 0) return;
            size_t done = 0;
            while (done < static_cast<size_t>(n)) {
                ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n) - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    throw CopyFailure{dst, errno};
                }
                done += static_cast<size_t>(w);
            }
        }
    }

    // The user's extended attributes must arrive; the system's own namespaces (security labels,
    // access lists the destination may not support) are copied where the destination takes them.
    static void copyAttributes(int in, int out, const std::filesystem::path& dst) {
        ssize_t size = ::flistxattr(in, nullptr, 0);
        if (size <= 0) return;  // none, or the source file system keeps none
        std::vector<char> names(static_cast<size_t>(size));
        size = ::flistxattr(in, names.data(), names.size());
        if (size <= 0) return;
        std::vector<char> value;
        for (size_t at = 0; at < static_cast<size_t>(size);) {
            const char* name = names.data() + at;
            at += std::strlen(name) + 1;
            const bool users = std::strncmp(name, "user.", 5) == 0;
            ssize_t length = ::fgetxattr(in, name, nullptr, 0);
            if (length < 0) continue;
            value.resize(static_cast<size_t>(length));
            length = ::fgetxattr(in, name, value.data(), value.size());
            if (length < 0) continue;
            if (::fsetxattr(out, name, value.data(), static_cast<size_t>(length), 0) != 0 && users)
                throw CopyFailure{dst, errno};
        }
    }

    dev_t device_;
    std::map<std::pair<dev_t, ino_t>, std::filesystem::path> links_;
    std::vector<std::pair<std::filesystem::path, struct stat>> folders_;
};

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 8; ++i) out.push_back(letters[generator() % (sizeof letters - 1)]);
    return out;
}

bool removeInside(int dirfd, const std::filesystem::path& folder);

// Removes one entry of an open folder, a folder with everything in it.
bool removeEntry(int dirfd, const std::filesystem::path& path, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;
        fail("Couldn't remove " + quoted(path), errno);
    }
    if (S_ISDIR(st.st_mode)) {
        Fd inner(openRetrying(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!inner.ok()) fail("Couldn't remove " + quoted(path), errno);
        removeInside(inner.get(), path);
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            fail("Couldn't remove " + quoted(path), errno);
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
        fail("Couldn't remove " + quoted(path), errno);
    }
    return true;
}

bool removeInside(int dirfd, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!entryNames(dirfd, names)) fail("Couldn't remove " + quoted(folder), errno);
    for (const auto& name : names) removeEntry(dirfd, folder / name, name);
    return true;
}

// "a/b/" names the same entry as "a/b".
std::filesystem::path entry(const std::filesystem::path& path) {
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

std::filesystem::path parentOf(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Copies `from` to a new hidden name in `folder` and returns that name; nothing is left on failure.
std::filesystem::path copyBeside(const std::filesystem::path& from, const std::filesystem::path& folder,
                                 const std::string& describe) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) fail(describe, errno);
    Fd srcDir(openRetrying(AT_FDCWD, parentOf(from).c_str(), O_RDONLY | O_DIRECTORY));
    if (!srcDir.ok()) fail(describe, errno);
    Fd dstDir(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dstDir.ok()) fail(describe, errno);
    const std::string srcName = from.filename().string();
    for (int attempt = 0;; ++attempt) {
        const std::string name = ".tesset-copy-" + randomSuffix();
        TreeCopier copier(st.st_dev);
        try {
            copier.copyEntry(srcDir.get(), from, dstDir.get(), folder / name, srcName, name);
            copier.finishFolders();
            return folder / name;
        } catch (const CopyFailure& failure) {
            const bool nameTaken = failure.code == EEXIST && failure.at == folder / name;
            if (!nameTaken) {
                try {
                    removeEntry(dstDir.get(), folder / name, name);
                } catch (const FileOperationError&) {
                    // The copy's own error is the one to report.
                }
            }
            if (nameTaken && attempt < 100) continue;
            std::string where = failure.at == from ? "" : " (at " + quoted(failure.at) + ")";
            throw FileOperationError(describe + ": " + std::strerror(failure.code) + where + ".", failure.code);
        }
    }
}

void syncFolder(const std::filesystem::path& folder) {
    Fd fd(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.ok()) ::fsync(fd.get());
}

}  // namespace

void move(const std::filesystem::path& fromPath, const std::filesystem::path& toPath) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't move " + quoted(from) + " to " + quoted(to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EXDEV) fail(describe, errno);

    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) fail(describe, EEXIST);
    const auto folder = parentOf(to);
    const auto temporary = copyBeside(from, folder, describe);
    auto discard = [&] {
        try {
            removeTree(temporary);
        } catch (const FileOperationError&) {
        }
    };
    {
        // Everything of the copy reaches the disk before the original goes.
        Fd fd(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
        if (!fd.ok() || ::syncfs(fd.get()) != 0) {
            int error = errno;
            discard();
            fail(describe, error);
        }
    }
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        discard();
        fail(describe, error);
    }
    syncFolder(folder);
    try {
        removeTree(from);
    } catch (const FileOperationError& error) {
        throw FileOperationError("Copied " + quoted(from) + " to " + quoted(to) +
                                     ", but couldn't remove the original: " + error.what(),
                                 error.code());
    }
    syncFolder(parentOf(from));
}

void copy(const std::filesystem::path& fromPath, const std::filesystem::path& toPath) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't copy " + quoted(from) + " to " + quoted(to);
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) fail(describe, EEXIST);
    const auto folder = parentOf(to);
    const auto temporary = copyBeside(from, folder, describe);
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        try {
            removeTree(temporary);
        } catch (const FileOperationError&) {
        }
        fail(describe, error);
    }
}

void swap(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("Couldn't swap " + quoted(a) + " and " + quoted(b), errno);
}

bool removeTree(const std::filesystem::path& treePath) {
    const auto path = entry(treePath);
    Fd parent(openRetrying(AT_FDCWD, parentOf(path).c_str(), O_RDONLY | O_DIRECTORY));
    if (!parent.ok()) {
        if (errno == ENOENT) return false;
        fail("Couldn't remove " + quoted(path), errno);
    }
    return removeEntry(parent.get(), path, path.filename().string());
}

}  // namespace tesset::platform::FileOperations
