/*
 * Walks a tree depth first, handing each entry to the callbacks of a TreeWalk, and reports how the
 * walk ended. TreeWalk::run examines the starting folder and passes on to Walker::entry, which
 * calls itself for each child. Every entry is opened relative to its parent's descriptor, so
 * renaming a folder above doesn't lead the walk astray. Troubles go through one function, where
 * the problem callback may skip them. A process-wide hook can inject errors into opening and
 * listing.
 */
#include "platform/tree_walk.h"

#include "platform/file_dates.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

namespace tesset::platform {

namespace {

// Guards `hook`. The flag `hooked` spares walks the lock while no hook is set.
std::mutex hookLock;
std::shared_ptr<const WalkHook> hook;
std::atomic<bool> hooked{false};

// The injected errno for this step, or 0.
int injected(WalkAct act, int folder, const std::string& name) {
    if (!hooked.load(std::memory_order_relaxed)) return 0;
    std::shared_ptr<const WalkHook> current;
    {
        const std::lock_guard lock(hookLock);
        // The shared copy keeps the hook alive if it is replaced meanwhile, and the call is made
        // without the lock, so a hook may itself call setWalkHook.
        current = hook;
    }
    return current ? (*current)(act, folder, name) : 0;
}

// What the walk knows of an open entry: enough to tell where another mount begins below it.
struct Look {
    struct statx sx {};
    bool read(int fd) {
        return ::statx(fd, "", AT_EMPTY_PATH | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_MNT_ID, &sx) == 0;
    }
    // Another file system, a bind mount of the same disk too, begins at this entry below `parent`.
    bool mountedBelow(const Look& parent) const {
        // The mask tells whether the attribute is supported at all; without it, a missing flag
        // proves nothing.
        if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) {
            if (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) return true;
        }
        // A bind mount of the same disk has the same device numbers but another mount id, so the
        // devices are compared only when an id is missing.
        if ((sx.stx_mask & STATX_MNT_ID) && (parent.sx.stx_mask & STATX_MNT_ID))
            return sx.stx_mnt_id != parent.sx.stx_mnt_id;
        return sx.stx_dev_major != parent.sx.stx_dev_major || sx.stx_dev_minor != parent.sx.stx_dev_minor;
    }
};

// on: go on with the next sibling; stopped: a callback asked to stop; ended: a trouble was
// recorded in the result.
enum class Go { on, stopped, ended };

class Walker {
public:
    Walker(const TreeWalk& walk, WalkResult& result) : walk_(walk), result_(result) {}

    Go entry(int parent, const Look& parentLook, const std::string& name, const std::string& relative, int depth) {
        if (int error = injected(WalkAct::open, parent, name)) return trouble(WalkTrouble::unreadable, parent, name, relative, error);
        // O_PATH needs no read permission and doesn't block on a pipe or wake a device; with
        // O_NOFOLLOW a link is opened as itself.
        FileDescriptor fd(openRetrying(parent, name.c_str(), O_PATH | O_NOFOLLOW));
        Look look;
        if (!fd.ok() || !look.read(fd.get())) return trouble(WalkTrouble::unreadable, parent, name, relative, errno);
        if (look.mountedBelow(parentLook)) return trouble(WalkTrouble::mounted, parent, name, relative, EXDEV);
        // The clock is read at entries 2000, 4000 and so on, so a deadline may be overrun by up to
        // 1999 entries.
        if (walk_.deadline && ++count_ % 2000 == 0 && std::chrono::system_clock::now() > *walk_.deadline)
            return trouble(WalkTrouble::outOfTime, parent, name, relative, ETIMEDOUT);
        const struct stat status = statusOf(look.sx);
        const WalkEntry reached{parent, name, relative, fd.get(), status, depth};
        const WalkStep step = walk_.before ? walk_.before(reached) : WalkStep::enter;
        if (step == WalkStep::stop) return Go::stopped;
        if (step != WalkStep::enter || !S_ISDIR(status.st_mode)) return Go::on;

        // With a limit of 2, folders at depths 0 and 1 are listed, and one at depth 2 is a
        // trouble, though `before` has seen it.
        if (depth >= walk_.depthLimit) return trouble(WalkTrouble::tooDeep, parent, name, relative, ELOOP);
        if (int error = injected(WalkAct::list, parent, name)) return trouble(WalkTrouble::unreadable, parent, name, relative, error);
        // "." of the opened folder is that folder, whatever is mounted on its name since.
        FileDescriptor folder(openRetrying(fd.get(), ".", O_RDONLY | O_DIRECTORY));
        if (!folder.ok()) return trouble(WalkTrouble::unreadable, parent, name, relative, errno);
        // Closed before going deeper, so each level of the recursion keeps one descriptor open,
        // not two.
        fd = FileDescriptor();
        std::vector<std::string> names;
        if (!entryNames(folder.get(), names)) return trouble(WalkTrouble::unreadable, parent, name, relative, errno);
        if (walk_.sorted) std::sort(names.begin(), names.end());
        const WalkEntry opened{parent, name, relative, folder.get(), status, depth};
        if (walk_.listed && walk_.listed(opened, names) == WalkStep::stop) return Go::stopped;
        for (const auto& child : names) {
            const Go went = entry(folder.get(), look, child, relative.empty() ? child : relative + "/" + child, depth + 1);
            // A stop or an unskipped trouble unwinds through all levels, and `after` isn't called
            // for the folders left that way.
            if (went != Go::on) return went;
        }
        if (walk_.after && walk_.after(opened) == WalkStep::stop) return Go::stopped;
        return Go::on;
    }

private:
    // Without a problem callback, or with any answer but skip, the trouble is recorded and ends
    // the walk.
    Go trouble(WalkTrouble what, int parent, const std::string& name, const std::string& relative, int error) {
        if (walk_.problem && walk_.problem(WalkProblem{what, parent, name, relative, error}) == WalkStep::skip)
            return Go::on;
        result_.trouble = what;
        result_.error = error;
        result_.at = relative;
        return Go::ended;
    }

    const TreeWalk& walk_;
    WalkResult& result_;
    uint64_t count_ = 0;
};

}  // namespace

WalkResult TreeWalk::run(int folder, const std::string& name) const {
    WalkResult result;
    Look top;
    // This folder is the parent for the first mount check, so a starting entry that is itself a
    // mount point is reported as mounted. A failure here doesn't reach the problem callback.
    if (!top.read(folder)) {
        result.end = WalkResult::End::trouble;
        result.error = errno;
        return result;
    }
    const Go went = Walker(*this, result).entry(folder, top, name, "", 0);
    result.end = went == Go::on ? WalkResult::End::whole : went == Go::stopped ? WalkResult::End::stopped
                                                                               : WalkResult::End::trouble;
    return result;
}

// Returns a new descriptor that the caller must close, or -1 with errno set.
int reopen(const WalkEntry& entry, int flags) {
    // The descriptor's /proc name leads to the opened object itself, never to what its name is now.
    int fd = openRetrying(AT_FDCWD, ("/proc/self/fd/" + std::to_string(entry.fd)).c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Without /proc: by name, then only if it is still the same object.
    fd = openRetrying(entry.parent, entry.name.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) return fd;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_dev != entry.status.st_dev || now.st_ino != entry.status.st_ino) {
        ::close(fd);
        // Set after the close, which could change errno.
        errno = ESTALE;
        return -1;
    }
    return fd;
}

// An empty function removes the hook. Walks already running see the change at their next step.
void setWalkHook(WalkHook with) {
    const std::lock_guard lock(hookLock);
    hook = with ? std::make_shared<const WalkHook>(std::move(with)) : nullptr;
    hooked = static_cast<bool>(hook);
}

}  // namespace tesset::platform
