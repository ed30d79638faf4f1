// Copying a tree entry by entry, links not followed, and telling afterwards what differs from the copy.
#include "platform/tree_copier.h"

#include "platform/extended_attributes.h"
#include "platform/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tesset::platform::FileOperations {

namespace {

using Fd = FileDescriptor;

// Compares to the nanosecond, so two changes within one second still count as different.
bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the copy `cst` of `name` carries the owner, mode and modification time that were copied,
// and every extended attribute the source has.
bool sameMetadata(int srcDir, const std::string& name, const Seen& seen, int copyDir, const std::string& copyName,
                  const struct stat& cst) {
    // Owner and time are held against what was recorded at copy time, while the attributes further
    // down are read from the source now. A folder's time agrees only once finishFolders has run.
    if (cst.st_uid != seen.owner || cst.st_gid != seen.group || !sameTime(cst.st_mtim, seen.modified)) return false;
    // copyLink sets no mode on a link, so there is none to compare. The mask 07777 takes in the
    // set-id and sticky bits as well as the nine permission bits.
    if (seen.type != S_IFLNK && (cst.st_mode & 07777) != seen.permissions) return false;
    const auto source = ExtendedAttributes::at(srcDir, name);
    const auto copy = ExtendedAttributes::at(copyDir, copyName);
    // Attributes that can't be read on either side count as a difference, not as none.
    if (!source || !copy) return false;
    // The file system may give the copy more of its own (a label); none of the source's may be missing.
    for (const auto& [attribute, value] : *source) {
        auto held = copy->find(attribute);
        if (held == copy->end() || held->second != value) return false;
    }
    return true;
}

// Builds the keys of seen_: inside("", "a") is "a" and inside("a", "b") is "a/b". Copying and
// comparing must both go through it, or entries would not be found again.
std::string inside(const std::string& rel, const std::string& name) { return rel.empty() ? name : rel + "/" + name; }

// Sorted, so that two listings of the same names are equal whatever order the folders yield them
// in.
bool sortedNames(int dirfd, std::vector<std::string>& names) {
    if (!entryNames(dirfd, names)) return false;
    std::sort(names.begin(), names.end());
    return true;
}

// Reads a link's whole target into `out`; on failure returns false with errno from readlinkat.
bool readLink(int dirfd, const std::string& name, off_t sizeHint, std::string& out) {
    // One byte more than the expected length, since readlinkat cuts a long target short without an
    // error. With a hint of 10 the buffer has 11 bytes: an answer of 10 is complete, an answer of
    // 11 may be cut and is read again. A size of 0 starts with 256 bytes.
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
    // In a file of 12288 bytes with a hole from 4096 to 8192, `each` gets (0, 4096), then (8192,
    // 4096), and the loop ends at pos 12288. An empty file calls it not at all. The seeks move the
    // descriptor's offset, so `each` has to read by position.
    off_t pos = 0;
    while (pos < size) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return true;  // a hole up to the end
            if (errno != EINVAL && errno != EOPNOTSUPP) return false;
            // The file system can't tell data from holes, so the rest is handed over as one
            // region.
            return each(pos, size - pos);
        }
        // Data at or past `size` was added after the size was taken and is left out; the next line
        // cuts a region that runs past it.
        if (data >= size) return true;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (!each(data, hole - data)) return false;
        pos = hole;
    }
    return true;
}

}  // namespace

// Copies one entry and all below it by running a TreeWalk with three callbacks: `before` copies
// everything but folders, `listed` makes a folder and pushes it on `into`, `after` pops it. An
// entry's destination is therefore the back of `into`, or dstDir for the top. Folders are left
// with mode 0700 until finishFolders is called. Failures leave as CopyFailure, and what was copied
// by then stays in place.
void TreeCopier::copyEntry(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                           const std::string& srcName, const std::string& dstName, const std::string& rel) {
    // The copied folders the walk is in, deepest last.
    struct Into {
        Fd fd;
        std::filesystem::path path;
    };
    std::vector<Into> into;
    // Joining an empty path would add a trailing slash to `src`, so the top is returned as it is.
    auto from = [&](const std::string& relative) { return relative.empty() ? src : src / relative; };
    TreeWalk walk;
    // differsAt compares the recorded names with a sorted listing, so they must be recorded
    // sorted.
    walk.sorted = true;
    walk.before = [&](const WalkEntry& entry) {
        const bool top = entry.depth == 0;
        copyOne(entry, from(entry.relative), top ? dstDir : into.back().fd.get(),
                top ? dst : into.back().path / entry.name, top ? dstName : entry.name, inside(rel, entry.relative));
        return WalkStep::enter;
    };
    walk.listed = [&](const WalkEntry& entry, const std::vector<std::string>& names) {
        const bool top = entry.depth == 0;
        const std::filesystem::path to = top ? dst : into.back().path / entry.name;
        Fd out = copyFolder(entry.fd, from(entry.relative), top ? dstDir : into.back().fd.get(), to,
                            top ? dstName : entry.name, entry.status);
        // copyOne has already made this record in `before`; only the names are added here.
        seen_[inside(rel, entry.relative)].names = names;
        into.push_back({std::move(out), to});
        return WalkStep::enter;
    };
    walk.after = [&](const WalkEntry&) {
        into.pop_back();
        return WalkStep::enter;
    };
    // Another file system mounted inside, a bind mount of the same disk too: its content is not part
    // of this item (EXDEV). A folder that can't be read stops the copy, as does a vanished entry.
    walk.problem = [&](const WalkProblem& problem) -> WalkStep { throw CopyFailure{from(problem.relative), problem.error}; };
    // The problem callback throws for trouble met inside the walk, so a trouble result is left for
    // the case where srcDir itself can't be examined.
    const auto result = walk.run(srcDir, srcName);
    if (result.end == WalkResult::End::trouble) throw CopyFailure{from(result.at), result.error};
}

void TreeCopier::copyOne(const WalkEntry& entry, const std::filesystem::path& src, int dstDir,
                         const std::filesystem::path& dst, const std::string& dstName, const std::string& rel) {
    const struct stat& st = entry.status;
    if (removable_) {
        // In a sticky folder only the owner of an entry or of the folder may take it out.
        struct stat folder {};
        // The effective user is the one whose right to remove counts; root may remove from any
        // sticky folder.
        const uid_t user = ::geteuid();
        if (user != 0 && ::fstat(entry.parent, &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != user &&
            st.st_uid != user)
            throw CopyFailure{src, EPERM, CopyFailure::Unremovable::shared};
    }
    // Recorded from the status the walk took before any copying, so a change made to the entry
    // during the copy shows up in differs.
    Seen& seen = seen_[rel];
    seen.type = st.st_mode & S_IFMT;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
    seen.changed = st.st_ctim;
    seen.owner = st.st_uid;
    seen.group = st.st_gid;
    seen.permissions = st.st_mode & 07777;
    switch (st.st_mode & S_IFMT) {
        case S_IFLNK: copyLink(entry.parent, src, dstDir, dst, entry.name, dstName, st); break;
        case S_IFREG: copyFile(entry, src, dstDir, dst, dstName, st); break;
        case S_IFDIR:
            // Removing the original later must not stop at a folder that can't be emptied.
            if (st.st_dev != device_) throw CopyFailure{src, EXDEV};
            // The walk holds the folder by a path-only descriptor, and its /proc name reaches that
            // very folder even if it was renamed. AT_EACCESS asks for the effective user rather
            // than the real one. Emptying a folder takes all three rights: listing, writing and
            // entering.
            if (removable_ && ::faccessat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(entry.fd)).c_str(),
                                          R_OK | W_OK | X_OK, AT_EACCESS) != 0)
                throw CopyFailure{src, errno, CopyFailure::Unremovable::folder};
            break;  // made when the walk has listed it
        default:
            // Pipes, sockets and devices are made anew, not read. The process's umask may take
            // bits from the mode here, and finishNode puts them back.
            if (::mknodat(dstDir, dstName.c_str(), st.st_mode, st.st_rdev) != 0) throw CopyFailure{dst, errno};
            finishNode(entry.parent, entry.name, dstDir, dst, dstName, st);
    }
}

void TreeCopier::finishFolders() {
    // folders_ holds each parent before its children, so going backwards finishes "a/b" before
    // "a". The folders are opened by path, and a parent already given a mode without search
    // permission would bar the way to its children.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        Fd fd(openRetrying(AT_FDCWD, it->first.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd.ok()) throw CopyFailure{it->first, errno};
        const struct stat& st = it->second;
        if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) throw CopyFailure{it->first, errno};
        if (::fchmod(fd.get(), st.st_mode & 07777) != 0) throw CopyFailure{it->first, errno};
        // Times go last, after the steps that need the folder open to its maker.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(fd.get(), times) != 0) throw CopyFailure{it->first, errno};
    }
}

// Returns at the first failure with its errno, leaving the later files and folders unsynced.
int TreeCopier::syncData() const {
    for (const auto& file : written_) {
        Fd fd(openRetrying(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW));
        // A head start only: length 0 means up to the end of the file, and the call doesn't wait.
        // Its failures are passed over because fdatasync below waits for the data and reports
        // errors.
        if (fd.ok()) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    for (const auto& file : written_) {
        Fd fd(openRetrying(AT_FDCWD, file.c_str(), O_RDONLY | O_NOFOLLOW));
        if (!fd.ok() || ::fdatasync(fd.get()) != 0) return errno;
    }
    // Syncing a folder puts the names in it on disk. The folder that holds the top copy is not in
    // this list, so the top's own name is not covered here.
    for (const auto& [folder, st] : folders_) {
        Fd fd(openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!fd.ok() || ::fsync(fd.get()) != 0) return errno;
    }
    return 0;
}

// Begins at the key "", so it finds only a tree that was copied with an empty `rel`. When a copy
// is given, call it after finishFolders, as folder modes and times are compared too.
std::optional<std::string> TreeCopier::differs(int srcDir, const std::string& name, int copyDir,
                                               const std::string& copyName, bool renamed) {
    return differsAt(srcDir, name, copyDir, copyName, "", renamed);
}

// Device and inode together name the object, so a renamed source is still recognised. False when
// nothing was copied under the key "".
bool TreeCopier::copiedTop(uint64_t device, uint64_t inode) const {
    auto it = seen_.find("");
    return it != seen_.end() && it->second.device == device && it->second.inode == inode;
}

// Checks one entry in steps, cheapest first: the source against its record, then the copy against
// the record and the source, then, for a folder, its names and each child by recursion. An entry
// that can't be examined counts as different, so an absent result means every check was made and
// passed.
std::optional<std::string> TreeCopier::differsAt(int srcDir, const std::string& name, int copyDir,
                                                 const std::string& copyName, const std::string& rel, bool renamed) {
    auto it = seen_.find(rel);
    struct stat st {};
    if (it == seen_.end() || ::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return rel;
    const Seen& seen = it->second;
    // The inode is compared as well, so a file replaced by another of the same name, size and time
    // is noticed.
    if ((st.st_mode & S_IFMT) != seen.type || st.st_dev != seen.device || st.st_ino != seen.inode) return rel;
    const bool folder = seen.type == S_IFDIR;
    // The change time catches what the others miss, such as new content with the old modification
    // time put back, or a change of mode. Folders skip this test; their names and children are
    // compared below instead.
    if (!folder && (st.st_size != seen.size || !sameTime(st.st_mtim, seen.modified) ||
                    (!sameTime(st.st_ctim, seen.changed) && !(rel.empty() && renamed))))
        return rel;
    struct stat cst {};
    if (copyDir >= 0) {
        if (::fstatat(copyDir, copyName.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) return rel;
        if ((cst.st_mode & S_IFMT) != seen.type) return rel;
        // The size comes first because sameData reads only up to the source's length and would not
        // notice extra bytes at the end of the copy.
        if (seen.type == S_IFREG && (cst.st_size != seen.size || !sameData(srcDir, name, copyDir, copyName)))
            return rel;
        if (seen.type == S_IFLNK) {
            std::string a, b;
            if (!readLink(srcDir, name, st.st_size, a) || !readLink(copyDir, copyName, cst.st_size, b) || a != b)
                return rel;
        }
        if (!sameMetadata(srcDir, name, seen, copyDir, copyName, cst)) return rel;
    }
    if (!folder) return std::nullopt;

    Fd in(openRetrying(srcDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    std::vector<std::string> names;
    // Names added or removed since the copy show here. Once the lists agree, each child has a name
    // that was recorded when the folder was copied.
    if (!in.ok() || !sortedNames(in.get(), names) || names != seen.names) return rel;
    // Not opened when there is no copy. Its get() is handed to the children as copyDir, so it must
    // be negative then for them to leave the copy out as well.
    Fd copy;
    if (copyDir >= 0) {
        copy = Fd(openRetrying(copyDir, copyName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        std::vector<std::string> copied;
        if (!copy.ok() || !sortedNames(copy.get(), copied) || copied != seen.names) return rel;
    }
    // Only the top entry can have been renamed by the caller, so the children are held to their
    // change times.
    for (const auto& entry : names)
        if (auto at = differsAt(in.get(), entry, copy.get(), entry, inside(rel, entry), false)) return at;
    return std::nullopt;
}

bool TreeCopier::sameData(int srcDir, const std::string& name, int copyDir, const std::string& copyName) {
    Fd a(openRetrying(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW));
    Fd b(openRetrying(copyDir, copyName.c_str(), O_RDONLY | O_NOFOLLOW));
    struct stat st {};
    // A file that can't be opened or examined counts as not the same.
    if (!a.ok() || !b.ok() || ::fstat(a.get(), &st) != 0) return false;
    char* x = left();
    char* y = right();
    return forEachDataRegion(a.get(), st.st_size, [&](off_t at, off_t length) {
        while (length > 0) {
            // A region of 2.5 MiB is compared in steps of 1, 1 and 0.5 MiB.
            const size_t want = static_cast<size_t>(std::min<off_t>(length, static_cast<off_t>(bufferSize)));
            const ssize_t n = ::pread(a.get(), x, want, at);
            if (n <= 0) return n == 0;
            // Asks the copy for just the bytes the source gave, so a short read of the source is
            // no difference. A copy that ends early or fails to read gives another count and is
            // one.
            const ssize_t m = ::pread(b.get(), y, static_cast<size_t>(n), at);
            if (m != n || std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
            at += n;
            length -= n;
        }
        return true;
    });
}

// Copies the link itself and never touches its target: each call either works on the name without
// following it or, like symlinkat, stores the target as plain text. No mode is set.
void TreeCopier::copyLink(int srcDir, const std::filesystem::path& src, int dstDir, const std::filesystem::path& dst,
                          const std::string& srcName, const std::string& dstName, const struct stat& st) {
    std::string target;
    if (!readLink(srcDir, srcName, st.st_size, target)) throw CopyFailure{src, errno};
    if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0) throw CopyFailure{dst, errno};
    if (::fchownat(dstDir, dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        throw CopyFailure{dst, errno};
    copyAttributesAt(srcDir, srcName, dstDir, dstName, dst);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{dst, errno};
}

void TreeCopier::copyFile(const WalkEntry& entry, const std::filesystem::path& src, int dstDir,
                          const std::filesystem::path& dst, const std::string& dstName, const struct stat& st) {
    if (st.st_nlink > 1) {
        // A second name of a file already copied becomes a second name of the copy.
        auto known = links_.find({st.st_dev, st.st_ino});
        // The first name was finished completely, and both names share one inode, so owner,
        // attributes, mode and times are already right. For the same reason the new name isn't
        // added to written_.
        if (known != links_.end()) {
            if (::linkat(AT_FDCWD, known->second.c_str(), dstDir, dstName.c_str(), 0) != 0)
                throw CopyFailure{dst, errno};
            return;
        }
        // Only files with several names are remembered, by device and inode, as an inode number is
        // unique only within its device.
        links_.emplace(std::make_pair(st.st_dev, st.st_ino), dst);
    }
    // The walk's descriptor gives no access to content, so the same object is opened again for
    // reading.
    Fd in(reopen(entry, O_RDONLY));
    if (!in.ok()) throw CopyFailure{src, errno};
    checkRemovable(in.get(), src);
    // O_EXCL makes an existing destination a failure rather than overwriting it. Mode 0600 keeps
    // other users out until the final owner and mode are set.
    Fd out(openRetrying(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!out.ok()) throw CopyFailure{dst, errno};
    copyData(in.get(), src, out.get(), dst, st.st_size);
    written_.push_back(dst);
    // The owner first: a change of owner takes a file's capabilities away. The attributes next, while
    // the copy is still writable for its maker; the mode and times last.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) throw CopyFailure{dst, errno};
    copyAttributes(in.get(), out.get(), dst);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) throw CopyFailure{dst, errno};
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) throw CopyFailure{dst, errno};
}

FileDescriptor TreeCopier::copyFolder(int in, const std::filesystem::path& src, int dstDir,
                                      const std::filesystem::path& dst, const std::string& dstName,
                                      const struct stat& st) {
    checkRemovable(in, src);
    // 0700 lets the copier fill the folder even if the original is read-only; the real mode waits
    // in folders_ for finishFolders.
    if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0) throw CopyFailure{dst, errno};
    // Added before anything inside is copied, which gives folders_ the parent-first order that
    // finishFolders reverses.
    folders_.emplace_back(dst, st);
    Fd out(openRetrying(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!out.ok()) throw CopyFailure{dst, errno};
    copyAttributes(in, out.get(), dst);
    return out;
}

// Needs a descriptor opened for reading. On a path-only one the ioctl fails, and that would pass
// for an entry without flags.
void TreeCopier::checkRemovable(int fd, const std::filesystem::path& src) const {
    if (!removable_) return;
    int flags = 0;
    // A file system that keeps no flags has none that could stop the removal.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
        throw CopyFailure{src, EPERM, CopyFailure::Unremovable::locked};
}

// Completes a pipe, socket or device by name, since opening one could block or act on the device.
// The mode follows the owner because a change of owner can clear set-id bits.
void TreeCopier::finishNode(int srcDir, const std::string& srcName, int dstDir, const std::filesystem::path& dst,
                            const std::string& dstName, const struct stat& st) {
    if (::fchownat(dstDir, dstName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        throw CopyFailure{dst, errno};
    copyAttributesAt(srcDir, srcName, dstDir, dstName, dst);
    if (::fchmodat(dstDir, dstName.c_str(), st.st_mode & 07777, 0) != 0) throw CopyFailure{dst, errno};
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(dstDir, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw CopyFailure{dst, errno};
}

// Copies each data region at the same offset in both files, inside the kernel where that works and
// through the buffer otherwise. `out` must be new and empty, since the holes are simply not
// written.
void TreeCopier::copyData(int in, const std::filesystem::path& src, int out, const std::filesystem::path& dst,
                          off_t size) {
    const bool done = forEachDataRegion(in, size, [&](off_t at, off_t length) {
        // copy_file_range moves both offsets on by what it copied, so when the plain reads take
        // over in the middle of a region they continue at the right place.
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
                // These errors mean that the kernel can't copy between this pair of files; others,
                // such as a full disk, end the copy.
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                    throw CopyFailure{src, errno};
                // Remembered for the rest of the tree, so later files don't repeat the failing
                // call.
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
            // pwrite may take less than it was given, so the rest is offered again until the whole
            // block is out.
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
    // The callback above returns true or throws, so false can only come from a failed seek, whose
    // errno is still set.
    if (!done) throw CopyFailure{src, errno};
    // With 1 MiB of data followed by a hole up to 10 MiB, writing stops at 1 MiB and this sets the
    // length to 10.
    if (::ftruncate(out, size) != 0) throw CopyFailure{dst, errno};
}

// Made on first use. Copying and comparing share this buffer, so they can't run at the same time
// on one copier.
char* TreeCopier::left() {
    if (!left_) left_.reset(new char[bufferSize]);
    return left_.get();
}

// Used only in comparing, so a copier that never compares file data doesn't allocate it.
char* TreeCopier::right() {
    if (!right_) right_.reset(new char[bufferSize]);
    return right_.get();
}

void TreeCopier::copyAttributes(int in, int out, const std::filesystem::path& dst) {
    // Every one arrives, or the copy fails and the original stays where it is.
    const auto attributes = ExtendedAttributes::of(in);
    // Reading leaves its error in errno, while apply returns its own; both end up as the code of
    // the failure.
    if (!attributes) throw CopyFailure{dst, errno};
    if (const int error = ExtendedAttributes::apply(out, *attributes)) throw CopyFailure{dst, error};
}

void TreeCopier::copyAttributesAt(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName,
                                  const std::filesystem::path& dst) {
    const auto attributes = ExtendedAttributes::at(srcDir, srcName);
    if (!attributes) throw CopyFailure{dst, errno};
    if (const int error = ExtendedAttributes::applyAt(dstDir, dstName, *attributes)) throw CopyFailure{dst, error};
}

}  // namespace tesset::platform::FileOperations
