#pragma once
// The one walk of a tree on the disk. Each entry is opened relative to its open parent without
// following a link (O_PATH | O_NOFOLLOW), and judged on that opened descriptor: another mount begins
// where the kernel marks a mount root, or the mount id (else the device) differs from the parent's.
// A mounted file system is never entered, a link never followed, and a folder that can't be opened
// or listed is told to the visitor as such, never walked as empty. Removing, copying, digesting,
// loosening, the compressor's walk and the tree probe are visitors of it.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset::platform {

// One entry the walk reached. `fd` is the entry itself: an O_PATH descriptor in `before`; for a folder
// in `listed` and `after`, the folder open for reading.
struct WalkEntry {
    int parent;
    const std::string& name;
    const std::string& relative;  // below the top, "" for the top
    int fd;
    const struct stat& status;    // of the opened entry, a link's own
    int depth;                    // 0 for the top

    bool isFolder() const { return S_ISDIR(status.st_mode); }
    bool isFile() const { return S_ISREG(status.st_mode); }
    bool isLink() const { return S_ISLNK(status.st_mode); }
};

// enter: go into a folder (for other entries the same as next); skip: don't enter it; stop: end the walk.
enum class WalkStep { enter, skip, stop };

// unreadable: the entry couldn't be opened (or vanished: ENOENT), or a folder couldn't be entered or
// listed; mounted: another file system begins at the entry (not entered, never visited); tooDeep: a
// folder deeper than the limit; outOfTime: the deadline passed.
enum class WalkTrouble { unreadable, mounted, tooDeep, outOfTime };

struct WalkProblem {
    WalkTrouble trouble;
    int parent;                   // the open folder holding the entry
    const std::string& name;
    const std::string& relative;
    int error;                    // errno; EXDEV for a mount, ELOOP too deep, ETIMEDOUT out of time
};

struct WalkResult {
    enum class End { whole, stopped, trouble } end = End::whole;
    // With End::trouble: what ended the walk and where.
    WalkTrouble trouble = WalkTrouble::unreadable;
    int error = 0;
    std::string at;
    bool whole() const { return end == End::whole; }
};

struct TreeWalk {
    // Before an entry's content; a folder is entered only when this answers enter. Absent: enter all.
    std::function<WalkStep(const WalkEntry&)> before;
    // A folder's names, in the order they will be visited, before any of them.
    std::function<WalkStep(const WalkEntry&, const std::vector<std::string>& names)> listed;
    // After the content of a folder that was entered (it is still open as `fd`).
    std::function<WalkStep(const WalkEntry&)> after;
    // What couldn't be walked: skip goes on without it, stop (or no handler) ends the walk with it.
    std::function<WalkStep(const WalkProblem&)> problem;

    bool sorted = false;    // names in byte order, else in the file system's
    int depthLimit = 1000;  // folders below the top; no deeper than the descriptors allow
    // Read every 2,000 entries, so a small tree always finishes.
    std::optional<std::chrono::system_clock::time_point> deadline;

    // Walks the entry `name` of the open folder `folder`, itself included.
    WalkResult run(int folder, const std::string& name) const;
};

// Opens the entry the walk has open as `entry.fd` for reading or writing (`flags`), the same object
// whatever its name leads to now. Negative with errno set when it can't.
int reopen(const WalkEntry& entry, int flags);

// For tests: called before each open and each listing a walk makes (a listing names the folder by
// its parent and name); an errno it returns fails that step as if the system had. Empty clears it.
enum class WalkAct { open, list };
using WalkHook = std::function<int(WalkAct, int folder, const std::string& name)>;
void setWalkHook(WalkHook hook);

}  // namespace tesset::platform
