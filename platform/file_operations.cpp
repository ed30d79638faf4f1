#include "platform/file_operations.h"

#include "platform/file_descriptor.h"
#include "platform/item_identity.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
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

[[noreturn]] void failRemoving(const std::filesystem::path& at, int code) {
    throw FileOperationError("Couldn't remove " + quoted(at) + ": " + std::strerror(code) + ".", code, {}, at);
}

using Fd = FileDescriptor;

int openRetrying(int dirfd, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Copy failures carry the path inside the tree where they happened.
struct CopyFailure {
    std::filesystem::path at;
    int code;
    bool notRemovable = false;  // a folder of the source that couldn't be emptied afterwards
};

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// What the copier saw of one entry of the source.
struct Seen {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    std::vector<std::string> names;  // a folder's entries, sorted
};

std::string inside(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

bool sortedNames(int dirfd, std::vector<std::string>& names) {
    if (!entryNames(dirfd, names)) return false;
    std::sort(names.begin(), names.end());
    return true;
}

bool readLink(int dirfd, const std::string& name, off_t sizeHint, std::string& out) {
    std::vector<char> target(static_cast<size_t>(sizeHint > 0 ? sizeHint : 255) + 1);
    for (;;) {
        ssize_t n = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < target.size()) {
            out.assign(target.data(), static_cast<size_t>(n));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// The data regions of a file of `size` bytes, holes left out (the whole file where holes can't be asked for).
template <typename Each>
bool forEachDataRegion(int fd, off_t size, Each each) {
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true;  // a hole up to the end
            if (errno != EINVAL && errno != EOPNOTSUPP) return false;
            return each(pos, size - pos);
        }
        if (data >= size) return true;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (!each(data, hole - data)) return false;
        pos = hole;
    }
    return true;
}

class TreeCopier {
public:
    // `removable`: every folder of the source must be enterable and writable, or the copy stops.
    TreeCopier(dev_t device, bool removable) : device_(device), removable_(removable) {}

    void copyEntry(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                   const std::string& srcName, const std::string& dstName, const std::string& rel) {
        struct stat st {};
        if (::fstatat(srcDir, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{src, errno};
        Seen& seen = seen_[rel];
        seen.type = st.st_mode & S_IFMT;
        seen.device = st.st_dev;
        seen.inode = st.st_ino;
        seen.size = st.st_size;
        seen.modified = st.st_mtim;
        seen.changed = st.st_ctim;
        switch (st.st_mode & S_IFMT) {
            case S_IFLNK: copyLink(srcDir, src, dstDir, dst, srcName, dstName, st); break;
            case S_IFREG: copyFile(srcDir, src, dstDir, dst, srcName, dstName, st); break;
            case S_IFDIR: copyFolder(srcDir, src, dstDir, dst, srcName, dstName, st, rel); break;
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

    // Puts the copied files' data on disk: first every file's writing is started, then each is
    // waited for, so the disk sees one batch rather than one flush per file. The names and folders
    // reach the disk with their folder's sync. Returns errno, or 0.
    int syncData() const {
        for (const auto& file : written_) {
            Fd fd(openRetrying(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW));
            if (fd.ok()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        for (const auto& file : written_) {
            Fd fd(openRetrying(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW));
            if (!fd.ok() || ::fdatasync(fd.get()) != 0) return errno;
        }
        for (const auto& [folder, st] : folders_) {
            Fd fd(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (!fd.ok() || ::fsync(fd.get()) != 0) return errno;
        }
        return 0;
    }

    // The first entry (its path inside the tree, "" for the top) where the tree at `name` in
    // `srcDir` differs from what was copied, or where the copy at `copyName` in `copyDir` differs
    // from it (data included); absent when all agrees. Without a copy (copyDir < 0) only the source
    // is compared. `renamed`: the top entry was renamed since, which moves its change time.
    std::optional<std::string> differs(int srcDir, const std::string& name, int copyDir, const std::string& copyName,
                                       bool renamed) {
        return differsAt(srcDir, name, copyDir, copyName, "", renamed);
    }

    // Whether the top entry copied was this object.
    bool copiedTop(uint64_t device, uint64_t inode) const {
        auto it = seen_.find("");
        return it != seen_.end() && it->second.device == device && it->second.inode == inode;
    }

private:
    std::optional<std::string> differsAt(int srcDir, const std::string& name, int copyDir,
                                         const std::string& copyName, const std::string& rel, bool renamed) {
        auto it = seen_.find(rel);
        struct stat st {};
        if (it == seen_.end() || ::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return rel;
        const Seen& seen = it->second;
        if ((st.st_mode & S_IFMT) != seen.type || st.st_dev != seen.device || st.st_ino != seen.inode) return rel;
        const bool folder = seen.type == S_IFDIR;
        if (!folder && (st.st_size != seen.size || !sameTime(st.st_mtim, seen.modified) ||
                        (!sameTime(st.st_ctim, seen.changed) && !(rel.empty() && renamed))))
            return rel;
        struct stat cst {};
        if (copyDir >= 0) {
            if (::fstatat(copyDir, copyName.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) return rel;
            if ((cst.st_mode & S_IFMT) != seen.type) return rel;
            if (seen.type == S_IFREG && (cst.st_size != seen.size || !sameData(srcDir, name, copyDir, copyName)))
                return rel;
            if (seen.type == S_IFLNK) {
                std::string a, b;
                if (!readLink(srcDir, name, st.st_size, a) || !readLink(copyDir, copyName, cst.st_size, b) || a != b)
                    return rel;
            }
        }
        if (!folder) return std::nullopt;

        Fd in(openRetrying(srcDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        std::vector<std::string> names;
        if (!in.ok() || !sortedNames(in.get(), names) || names != seen.names) return rel;
        Fd copy;
        if (copyDir >= 0) {
            copy = Fd(openRetrying(copyDir, copyName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            std::vector<std::string> copied;
            if (!copy.ok() || !sortedNames(copy.get(), copied) || copied != seen.names) return rel;
        }
        for (const auto& entry : names)
            if (auto at = differsAt(in.get(), entry, copy.get(), entry, inside(rel, entry), false)) return at;
        return std::nullopt;
    }

    // Whether the copy holds the source's bytes wherever the source holds data.
    bool sameData(int srcDir, const std::string& name, int copyDir, const std::string& copyName) {
        Fd a(openRetrying(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW));
        Fd b(openRetrying(copyDir, copyName.c_str(), O_RDONLY | O_NOFOLLOW));
        struct stat st {};
        if (!a.ok() || !b.ok() || ::fstat(a.get(), &st) != 0) return false;
        char* x = left();
        char* y = right();
        return forEachDataRegion(a.get(), st.st_size, [&](off_t at, off_t length) {
            while (length > 0) {
                const size_t want = static_cast<size_t>(std::min<off_t>(length, static_cast<off_t>(bufferSize)));
                const ssize_t n = ::pread(a.get(), x, want, at);
                if (n <= 0) return n == 0;
                const ssize_t m = ::pread(b.get(), y, static_cast<size_t>(n), at);
                if (m != n || std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
                at += n;
                length -= n;
            }
            return true;
        });
    }

    void copyLink(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                  const std::string& srcName, const std::string& dstName, const struct stat& st) {
        std::string target;
        if (!readLink(srcDir, srcName, st.st_size, target)) throw CopyFailure{src, errno};
        if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0) throw CopyFailure{dst, errno};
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
        copyData(in.get(), src, out.get(), dst, st.st_size);
        written_.push_back(dst);
        copyAttributes(in.get(), out.get(), dst);
        if (::fchown(out.get(), st.st_uid, st.st_gid) != 0 && errno != EPERM) throw CopyFailure{dst, errno};
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) throw CopyFailure{dst, errno};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) throw CopyFailure{dst, errno};
    }

    void copyFolder(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                    const std::string& srcName, const std::string& dstName, const struct stat& st,
                    const std::string& rel) {
        // Another file system mounted inside: its content is not part of this item.
        if (st.st_dev != device_) throw CopyFailure{src, EXDEV};
        // Removing the original later must not stop at a folder that can't be emptied.
        if (removable_ && ::faccessat(srcDir, srcName.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
            throw CopyFailure{src, errno, true};
        Fd in(openRetrying(srcDir, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!in.ok()) throw CopyFailure{src, errno};
        if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) throw CopyFailure{dst, errno};
        folders_.emplace_back(dst, st);
        Fd out(openRetrying(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!out.ok()) throw CopyFailure{dst, errno};
        copyAttributes(in.get(), out.get(), dst);
        std::vector<std::string> names;
        if (!sortedNames(in.get(), names)) throw CopyFailure{src, errno};
        seen_[rel].names = names;
        for (const auto& name : names)
            copyEntry(in.get(), src / name, out.get(), dst / name, name, name, inside(rel, name));
    }

    void finishNode(int dstDir, const std::filesystem::path& dst, const std::string& dstName, const struct stat& st) {
        if (::fchownat(dstDir, dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
            throw CopyFailure{dst, errno};
        if (::fchmodat(dstDir, dstName.c_str(), st.st_mode & 07777, 0) != 0) throw CopyFailure{dst, errno};
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{dst, errno};
    }

    // Copies the data regions only, so holes stay holes, then sets the length (a file may end in a hole).
    void copyData(int in, const std::filesystem::path& src, int out, const std::filesystem::path& dst, off_t size) {
        const bool done = forEachDataRegion(in, size, [&](off_t at, off_t length) {
            off_t inAt = at, outAt = at;
            while (length > 0) {
                if (kernelCopy_) {
                    ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, static_cast<size_t>(length), 0);
                    if (n > 0) {
                        length -= n;
                        continue;
                    }
                    if (n == 0) return true;  // the source got shorter; the check afterwards sees it
                    if (errno == EINTR) continue;
                    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                        throw CopyFailure{src, errno};
                    kernelCopy_ = false;  // nothing was copied by the failed call; go on with plain reads
                }
                char* buffer = left();
                const size_t want = static_cast<size_t>(std::min<off_t>(length, static_cast<off_t>(bufferSize)));
                ssize_t n = ::pread(in, buffer, want, inAt);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw CopyFailure{src, errno};
                }
                if (n == 0) return true;
                size_t written = 0;
                while (written < static_cast<size_t>(n)) {
                    ssize_t w = ::pwrite(out, buffer + written, static_cast<size_t>(n) - written, outAt);
                    if (w < 0) {
                        if (errno == EINTR) continue;
                        throw CopyFailure{dst, errno};
                    }
                    written += static_cast<size_t>(w);
                    outAt += w;
                }
                inAt += n;
                length -= n;
            }
            return true;
        });
        if (!done) throw CopyFailure{src, errno};
        if (::ftruncate(out, size) != 0) throw CopyFailure{dst, errno};
    }

    // Buffers made once per tree and never cleared: only what is read into them is looked at.
    static constexpr size_t bufferSize = size_t{1} << 20;
    char* left() {
        if (!left_) left_.reset(new char[bufferSize]);
        return left_.get();
    }
    char* right() {
        if (!right_) right_.reset(new char[bufferSize]);
        return right_.get();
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
    bool removable_;
    std::map<std::pair<dev_t, ino_t>, std::filesystem::path> links_;
    std::vector<std::pair<std::filesystem::path, struct stat>> folders_;
    std::unordered_map<std::string, Seen> seen_;
    std::vector<std::filesystem::path> written_;
    bool kernelCopy_ = true;
    std::unique_ptr<char[]> left_, right_;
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
        failRemoving(path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
        Fd inner(openRetrying(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!inner.ok()) failRemoving(path, errno);
        // Another file system mounted inside is not part of the tree.
        struct stat outer {};
        if (::fstat(dirfd, &outer) != 0 || outer.st_dev != st.st_dev) failRemoving(path, EXDEV);
        removeInside(inner.get(), path);
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failRemoving(path, errno);
    } else if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
        failRemoving(path, errno);
    }
    return true;
}

bool removeInside(int dirfd, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!entryNames(dirfd, names)) failRemoving(folder, errno);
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

// Copies the entry `srcName` of the open folder `srcDir` (shown as `from`) to the new name `name` in
// `folder` with `copier`; nothing is left there on failure.
void copyAs(TreeCopier& copier, int srcDir, const std::string& srcName, const std::filesystem::path& from,
            const std::filesystem::path& folder, const std::string& name, const std::string& describe) {
    Fd dstDir(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dstDir.ok()) fail(describe, errno);
    try {
        copier.copyEntry(srcDir, from, dstDir.get(), folder / name, srcName, name, "");
        copier.finishFolders();
    } catch (const CopyFailure& failure) {
        // A name taken by something else is not ours to remove.
        if (!(failure.code == EEXIST && failure.at == folder / name)) {
            try {
                removeEntry(dstDir.get(), folder / name, name);
            } catch (const FileOperationError&) {
                // The copy's own error is the one to report.
            }
        }
        if (failure.notRemovable)
            throw FileOperationError(describe + ": the folder " + quoted(failure.at) +
                                         " in it can't be entered and changed, so the original couldn't be removed "
                                         "after copying. Nothing was moved.",
                                     failure.code);
        std::string where = failure.at == from ? "" : " (at " + quoted(failure.at) + ")";
        throw FileOperationError(describe + ": " + std::strerror(failure.code) + where + ".", failure.code);
    }
}

bool renameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void removeQuietly(const std::filesystem::path& path) {
    try {
        removeTree(path);
    } catch (const FileOperationError&) {
    }
}

// The first difference between the entry `name` of `dir` and what `copier` copied (and the copy at `copy`).
std::optional<std::string> difference(TreeCopier& copier, int dir, const std::string& name,
                                      const std::optional<std::filesystem::path>& copy, bool renamed) {
    Fd copyDir;
    if (copy) {
        copyDir = Fd(openRetrying(AT_FDCWD, parentOf(*copy).c_str(), O_RDONLY | O_DIRECTORY));
        if (!copyDir.ok()) return "";
    }
    return copier.differs(dir, name, copyDir.get(), copy ? copy->filename().string() : std::string(), renamed);
}

bool isOneName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether the entry `name` of `dir` is the object `expected` (any object when none is expected).
bool isExpected(int dir, const std::string& name, const std::optional<ItemIdentity>& expected) {
    if (!expected) return true;
    const auto now = itemIdentityAt(dir, name);
    return now && now->isSameObject(*expected);
}

std::string notTheItemSentence(const std::string& describe) {
    return describe + ": it isn't the item that was checked any more, so nothing was moved.";
}

std::string changedSentence(const std::string& describe, const std::filesystem::path& from, const std::string& at) {
    const std::string where = at.empty() ? "" : " (at " + quoted(from / at) + ")";
    return describe + ": something in it changed while it was being copied" + where + ", so it stays where it was.";
}

}  // namespace

Temporaries temporaries(const std::filesystem::path& fromPath, const std::filesystem::path& toPath,
                        const std::string& token) {
    const auto from = entry(fromPath), to = entry(toPath);
    return {parentOf(to) / (std::string(copyPrefix) + token), parentOf(from) / (std::string(removingPrefix) + token)};
}

void move(const std::filesystem::path& from, const std::filesystem::path& to) { move(from, to, MoveSteps{}); }

void move(const std::filesystem::path& fromPath, const std::filesystem::path& to, const MoveSteps& steps) {
    const auto from = entry(fromPath);
    Fd folder(openRetrying(AT_FDCWD, parentOf(from).c_str(), O_RDONLY | O_DIRECTORY));
    if (!folder.ok()) fail("Couldn't move " + quoted(from) + " to " + quoted(entry(to)), errno);
    move(Entry{folder.get(), from.filename().string(), from, std::nullopt}, to, steps);
}

void move(const Entry& from, const std::filesystem::path& toPath, const MoveSteps& steps) {
    const auto to = entry(toPath);
    const std::string describe = "Couldn't move " + quoted(from.shownAs) + " to " + quoted(to);
    if (!isOneName(from.name)) fail(describe, EINVAL);
    const int dir = from.folder;
    const char* name = from.name.c_str();
    if (!isExpected(dir, from.name, from.identity)) throw FileOperationError(notTheItemSentence(describe), ESTALE);
    if (::renameat2(dir, name, AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        // Another object may have taken the name between the look and the rename: it goes back.
        if (from.identity) {
            const auto arrived = itemIdentity(to);
            if (!arrived || !arrived->isSameObject(*from.identity)) {
                if (::renameat2(AT_FDCWD, to.c_str(), dir, name, RENAME_NOREPLACE) != 0)
                    throw FileOperationError(describe + ": another item took its place meanwhile and was moved "
                                                 "instead; it is at " + quoted(to) + ".",
                                             ESTALE, to);
                throw FileOperationError(notTheItemSentence(describe), ESTALE);
            }
        }
        return;
    }
    if (errno != EXDEV) fail(describe, errno);

    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) fail(describe, EEXIST);
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) fail(describe, errno);
    // The original leaves its folder by a rename there; without that right it never could.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) fail(describe, errno);
    const auto token = steps.token.empty() ? randomSuffix() : steps.token;
    const auto copyPath = parentOf(to) / (std::string(copyPrefix) + token);
    const std::string removing = std::string(removingPrefix) + token;
    const auto removingShown = parentOf(from.shownAs) / removing;
    const auto toFolder = parentOf(to);

    TreeCopier copier(st.st_dev, true);
    copyAs(copier, dir, from.name, from.shownAs, toFolder, copyPath.filename().string(), describe);
    // What was copied must be the item that was checked, or the copy goes and nothing moves.
    if (from.identity && !copier.copiedTop(from.identity->device, from.identity->inode)) {
        removeQuietly(copyPath);
        throw FileOperationError(notTheItemSentence(describe), ESTALE);
    }
    // Everything of the copy reaches the disk before the original goes: its data now, its names
    // with the sync of the destination folder once it has landed.
    if (int error = copier.syncData()) {
        removeQuietly(copyPath);
        fail(describe, error);
    }
    if (steps.beforeLanding) {
        try {
            steps.beforeLanding(copyPath);
        } catch (...) {
            removeQuietly(copyPath);
            throw;
        }
    }
    if (!renameNew(copyPath, to)) {
        int error = errno;
        removeQuietly(copyPath);
        fail(describe, error);
    }
    {
        Fd fd(openRetrying(AT_FDCWD, toFolder.c_str(), O_RDONLY | O_DIRECTORY));
        if (!fd.ok() || ::fsync(fd.get()) != 0) {
            int error = errno;
            removeQuietly(to);
            fail(describe, error);
        }
    }

    // The copy must hold what the source holds, and the source what was copied: a file written
    // into it meanwhile would otherwise be removed with it.
    if (auto at = difference(copier, dir, from.name, to, false)) {
        removeQuietly(to);
        throw FileOperationError(changedSentence(describe, from.shownAs, *at), EAGAIN);
    }
    // One rename takes the original out of reach of writers by path; a process killed from here
    // on leaves only the removing temporary beside it, and the complete copy at `to`.
    if (::renameat2(dir, name, dir, removing.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        removeQuietly(to);
        fail(describe, error);
    }
    if (auto at = difference(copier, dir, removing, std::nullopt, true)) {
        if (::renameat2(dir, removing.c_str(), dir, name, RENAME_NOREPLACE) == 0) {
            removeQuietly(to);
            throw FileOperationError(changedSentence(describe, from.shownAs, *at), EAGAIN);
        }
        throw FileOperationError("Copied " + quoted(from.shownAs) + " to " + quoted(to) +
                                     ", but something in the original changed meanwhile and another item took "
                                     "its place; the original is at " + quoted(removingShown) + ".",
                                 EAGAIN, to);
    }
    try {
        removeTreeIn(dir, removing, removingShown);
    } catch (const FileOperationError& error) {
        // What is left stays under the removing name: back at `from` it would pass for the whole
        // original while the complete copy lies at `to`.
        throw FileOperationError("Copied " + quoted(from.shownAs) + " to " + quoted(to) +
                                     ", but couldn't remove all of the original (what is left of it is at " +
                                     quoted(removingShown) + "): " + error.what(),
                                 error.code(), to);
    }
}

void copy(const std::filesystem::path& fromPath, const std::filesystem::path& toPath) {
    const auto from = entry(fromPath), to = entry(toPath);
    const std::string describe = "Couldn't copy " + quoted(from) + " to " + quoted(to);
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) fail(describe, EEXIST);
    if (::lstat(from.c_str(), &st) != 0) fail(describe, errno);
    const auto folder = parentOf(to);
    Fd sourceFolder(openRetrying(AT_FDCWD, parentOf(from).c_str(), O_RDONLY | O_DIRECTORY));
    if (!sourceFolder.ok()) fail(describe, errno);
    std::filesystem::path temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = folder / (std::string(copyPrefix) + randomSuffix());
        TreeCopier copier(st.st_dev, false);
        try {
            copyAs(copier, sourceFolder.get(), from.filename().string(), from, folder, temporary.filename().string(),
                   describe);
            break;
        } catch (const FileOperationError& error) {
            if (error.code() != EEXIST || attempt >= 100) throw;
            struct stat taken {};
            if (::lstat(temporary.c_str(), &taken) != 0) throw;  // EEXIST inside the tree, not the name
        }
    }
    if (!renameNew(temporary, to)) {
        int error = errno;
        removeQuietly(temporary);
        fail(describe, error);
    }
}

void swap(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        fail("Couldn't swap " + quoted(a) + " and " + quoted(b), errno);
}

void swapChecked(const std::filesystem::path& a, const std::filesystem::path& b,
                 const std::optional<ItemIdentity>& expected) {
    swap(a, b);
    const auto arrived = itemIdentity(a);
    if (!expected || (arrived && arrived->isSameObject(*expected))) return;
    swap(a, b);
    throw FileOperationError("Couldn't swap " + quoted(a) + " and " + quoted(b) +
                                 ": it isn't the item that was checked any more, so nothing changed.",
                             ESTALE);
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

bool removeTreeIn(int folder, const std::string& name, const std::filesystem::path& shownAs) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        failRemoving(shownAs, EINVAL);
    return removeEntry(folder, shownAs, name);
}

}  // namespace tesset::platform::FileOperations
