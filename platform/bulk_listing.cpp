#include "platform/bulk_listing.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace tesset::platform {

namespace {
// The kernel's getdents64 record.
struct RawRecord {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

uint32_t vnodeType(uint16_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return VREG;
        case S_IFDIR: return VDIR;
        case S_IFBLK: return VBLK;
        case S_IFCHR: return VCHR;
        case S_IFLNK: return VLNK;
        case S_IFSOCK: return VSOCK;
        case S_IFIFO: return VFIFO;
        default: return VNON;
    }
}
}  // namespace

ssize_t readFolderBatch(int dirfd, char* buffer, size_t size) {
    const long n = ::syscall(SYS_getdents64, dirfd, buffer, size);
    return n < 0 ? -1 : static_cast<ssize_t>(n);
}

FolderRecord folderRecordAt(const char* record) {
    const auto* raw = reinterpret_cast<const RawRecord*>(record);
    return FolderRecord{std::string_view(raw->name), raw->length};
}

namespace {
constexpr unsigned wantedAttributes = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS |
                                     STATX_MTIME | STATX_BTIME | STATX_CTIME;
constexpr int statxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

void fill(const struct statx& sx, EntryAttributes& out) {
    out = EntryAttributes{};
    out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_TYPE) out.type = vnodeType(sx.stx_mode);
    if (sx.stx_mask & STATX_INO) out.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_MTIME) {
        out.modifiedSeconds = sx.stx_mtime.tv_sec;
        out.hasModified = true;
    }
    if (sx.stx_mask & STATX_BTIME) {
        out.createdSeconds = sx.stx_btime.tv_sec;
        out.hasCreated = true;
    }
    if (sx.stx_mask & STATX_CTIME) {
        out.changedSeconds = sx.stx_ctime.tv_sec;
        out.hasChanged = true;
    }
    out.isMountRoot = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    if (sx.stx_mask & STATX_NLINK) out.linkCount = sx.stx_nlink;
    if (sx.stx_mask & STATX_SIZE) {
        out.size = static_cast<int64_t>(sx.stx_size);
        out.hasSize = true;
    }
    if (sx.stx_mask & STATX_BLOCKS) {
        out.allocated = static_cast<int64_t>(sx.stx_blocks) * 512;
        out.hasAllocated = true;
    }
}

// 0, or the errno of one statx.
int single(int dirfd, const char* name, struct statx& out) {
    return ::statx(dirfd, name, statxFlags, wantedAttributes, &out) == 0 ? 0 : errno;
}

// Fewer names than this cost less one call at a time than a trip through the ring.
constexpr size_t namesWorthARing = 16;

// Cleared for good once the kernel refuses rings (absent, or forbidden here).
std::atomic<bool> ringsAllowed{true};
}  // namespace

bool entryAttributes(int dirfd, const char* name, EntryAttributes& out) {
    struct statx sx;  // filled whole by the kernel on success; not cleared once per entry
    if (single(dirfd, name, sx) != 0) return false;
    fill(sx, out);
    return true;
}

// A submission ring with one kernel worker: the statx calls of a batch run one after another
// in that worker while the caller waits once, so the walk's parallelism stays what its caller
// chose.
struct AttributeBatch::Ring {
    int fd = -1;
    void* rings = MAP_FAILED;
    size_t ringsBytes = 0;
    void* completionRing = MAP_FAILED;  // apart from `rings` only on kernels without one shared map
    size_t completionBytes = 0;
    io_uring_sqe* entries = static_cast<io_uring_sqe*>(MAP_FAILED);
    size_t entriesBytes = 0;
    unsigned* submitHead = nullptr;
    unsigned* submitTail = nullptr;
    unsigned submitMask = 0;
    unsigned* completeHead = nullptr;
    unsigned* completeTail = nullptr;
    unsigned completeMask = 0;
    io_uring_cqe* completions = nullptr;
    struct statx results[capacity];

    ~Ring() {
        if (entries != MAP_FAILED) ::munmap(entries, entriesBytes);
        if (completionRing != MAP_FAILED) ::munmap(completionRing, completionBytes);
        if (rings != MAP_FAILED) ::munmap(rings, ringsBytes);
        if (fd >= 0) ::close(fd);
    }

    static Ring* open() {
        auto ring = std::make_unique<Ring>();
        io_uring_params params{};
        // Completions are handed over only when this thread waits for them: fewer wake-ups.
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        ring->fd = static_cast<int>(::syscall(__NR_io_uring_setup, capacity, &params));
        if (ring->fd < 0 && errno == EINVAL) {
            params = io_uring_params{};
            ring->fd = static_cast<int>(::syscall(__NR_io_uring_setup, capacity, &params));
        }
        if (ring->fd < 0) {
            if (errno == ENOSYS || errno == EPERM || errno == EACCES || errno == EINVAL) ringsAllowed = false;
            return nullptr;
        }
        if (params.sq_entries < capacity || params.cq_entries < capacity) return nullptr;
        const size_t submitBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        const size_t completeBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool shared = params.features & IORING_FEAT_SINGLE_MMAP;
        ring->ringsBytes = shared ? std::max(submitBytes, completeBytes) : submitBytes;
        ring->rings = ::mmap(nullptr, ring->ringsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->fd,
                             IORING_OFF_SQ_RING);
        if (ring->rings == MAP_FAILED) return nullptr;
        char* completeBase = static_cast<char*>(ring->rings);
        if (!shared) {
            ring->completionBytes = completeBytes;
            ring->completionRing = ::mmap(nullptr, completeBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                                          ring->fd, IORING_OFF_CQ_RING);
            if (ring->completionRing == MAP_FAILED) return nullptr;
            completeBase = static_cast<char*>(ring->completionRing);
        }
        ring->entriesBytes = params.sq_entries * sizeof(io_uring_sqe);
        ring->entries = static_cast<io_uring_sqe*>(::mmap(nullptr, ring->entriesBytes, PROT_READ | PROT_WRITE,
                                                          MAP_SHARED | MAP_POPULATE, ring->fd, IORING_OFF_SQES));
        if (ring->entries == MAP_FAILED) return nullptr;
        char* submitBase = static_cast<char*>(ring->rings);
        ring->submitHead = reinterpret_cast<unsigned*>(submitBase + params.sq_off.head);
        ring->submitTail = reinterpret_cast<unsigned*>(submitBase + params.sq_off.tail);
        ring->submitMask = *reinterpret_cast<unsigned*>(submitBase + params.sq_off.ring_mask);
        auto* order = reinterpret_cast<unsigned*>(submitBase + params.sq_off.array);
        for (unsigned i = 0; i < params.sq_entries; ++i) order[i] = i;
        ring->completeHead = reinterpret_cast<unsigned*>(completeBase + params.cq_off.head);
        ring->completeTail = reinterpret_cast<unsigned*>(completeBase + params.cq_off.tail);
        ring->completeMask = *reinterpret_cast<unsigned*>(completeBase + params.cq_off.ring_mask);
        ring->completions = reinterpret_cast<io_uring_cqe*>(completeBase + params.cq_off.cqes);
        // One kernel worker per ring; where the kernel can't limit them, the ring still works.
        unsigned workers[2] = {1, 1};
        (void)::syscall(__NR_io_uring_register, ring->fd, IORING_REGISTER_IOWQ_MAX_WORKERS, workers, 2);
        return ring.release();
    }

    // Runs the batch and waits for all of it; false when the ring failed with calls possibly still
    // in flight (then `results` may still be written to, and the ring must never be freed).
    bool run(int dirfd, const char* const* names, size_t count, int* errors) {
        const unsigned tail = __atomic_load_n(submitTail, __ATOMIC_RELAXED);
        for (size_t i = 0; i < count; ++i) {
            io_uring_sqe& entry = entries[(tail + i) & submitMask];
            std::memset(&entry, 0, sizeof entry);
            entry.opcode = IORING_OP_STATX;
            entry.fd = dirfd;
            entry.addr = reinterpret_cast<uint64_t>(names[i]);
            entry.len = wantedAttributes;
            entry.statx_flags = statxFlags;
            entry.off = reinterpret_cast<uint64_t>(&results[i]);
            entry.user_data = i;
        }
        const unsigned end = tail + static_cast<unsigned>(count);
        __atomic_store_n(submitTail, end, __ATOMIC_RELEASE);
        size_t done = 0;
        int stalls = 0;
        while (true) {
            const size_t before = done;
            unsigned head = __atomic_load_n(completeHead, __ATOMIC_RELAXED);
            const unsigned ready = __atomic_load_n(completeTail, __ATOMIC_ACQUIRE);
            for (; head != ready; ++head) {
                const io_uring_cqe& completion = completions[head & completeMask];
                if (completion.user_data < count)
                    errors[completion.user_data] = completion.res < 0 ? -completion.res : 0;
                ++done;
            }
            __atomic_store_n(completeHead, head, __ATOMIC_RELEASE);
            if (done >= count) return true;
            // A wait that brought nothing (a signal, a partial submission) is tried again, a bounded number of times.
            stalls = done > before ? 0 : stalls + 1;
            if (stalls > 10000) return false;
            const unsigned unsent = end - __atomic_load_n(submitHead, __ATOMIC_ACQUIRE);
            const long entered = ::syscall(__NR_io_uring_enter, fd, unsent, static_cast<unsigned>(count - done),
                                           IORING_ENTER_GETEVENTS, nullptr, 0);
            if (entered < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) return false;
        }
    }
};

AttributeBatch::AttributeBatch(bool mayBatch) : single_(new struct statx[capacity]), mayBatch_(mayBatch) {}

AttributeBatch::~AttributeBatch() { delete ring_; }

void AttributeBatch::read(int dirfd, const char* const* names, size_t count) {
    usedRing_ = false;
    if (mayBatch_ && count >= namesWorthARing && !ringFailed_ && !ring_ && ringsAllowed) {
        ring_ = Ring::open();
        ringFailed_ = ring_ == nullptr;
    }
    if (ring_ && count >= namesWorthARing) {
        if (ring_->run(dirfd, names, count, errors_)) {
            // Anything but a vanished name is asked again directly, so that errors mean what they
            // mean without the ring.
            for (size_t i = 0; i < count; ++i)
                if (errors_[i] != 0 && errors_[i] != ENOENT) errors_[i] = single(dirfd, names[i], ring_->results[i]);
            results_ = ring_->results;
            usedRing_ = true;
            return;
        }
        // Calls may still be in flight and write into the ring's results: it is given up, never freed.
        ring_ = nullptr;
        ringFailed_ = true;
    }
    for (size_t i = 0; i < count; ++i) errors_[i] = single(dirfd, names[i], single_[i]);
    results_ = single_.get();
}

bool AttributeBatch::result(size_t index, EntryAttributes& out) const {
    if (errors_[index] != 0) {
        errno = errors_[index];
        return false;
    }
    fill(results_[index], out);
    return true;
}

}  // namespace tesset::platform
