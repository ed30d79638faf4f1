#include "core/foundation/bulk_walk.h"

#include "core/foundation/clone_private_size.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/size_cache.h"
#include "platform/bulk_listing.h"
#include "platform/clone_private.h"
#include "platform/processors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace tesset {

namespace {
using Clock = std::chrono::system_clock;

bool passed(const WalkDeadline& deadline) { return deadline && Clock::now() >= *deadline; }

Date wholeSeconds(int64_t seconds) { return Date(std::chrono::seconds(seconds)); }
}  // namespace

int BulkWalk::workers() {
    static const int count = std::clamp(platform::activeProcessorCount(), 1, 6);
    return count;
}

BulkWalk::Entry::Entry(std::string_view name, const platform::EntryAttributes& attributes)
    : name(name), device(attributes.device), type(attributes.type), fileID(attributes.inode) {
    if (attributes.hasModified) modified = static_cast<double>(attributes.modifiedSeconds);
    isMountPoint = attributes.isMountRoot;
    linkCount = attributes.linkCount;
    if (type == platform::VDIR) {
        directoryAllocated = attributes.allocated;
        hasDirectoryAllocated = attributes.hasAllocated;
        return;
    }
    logical = attributes.size;
    hasLogical = attributes.hasSize;
    allocated = attributes.allocated;
    hasAllocated = attributes.hasAllocated;
}

// MARK: queue

std::optional<BulkWalk::Folder> BulkWalk::FolderQueue::next() {
    std::unique_lock guard(lock);
    condition.wait(guard, [&] { return !pending.empty() || busy == 0 || stopRequested; });
    if (stopRequested || pending.empty()) {
        condition.notify_all();
        return std::nullopt;
    }
    Folder folder = std::move(pending.back());
    pending.pop_back();
    ++busy;
    return folder;
}

void BulkWalk::FolderQueue::finish(std::vector<Folder>& found) {
    bool wake = !found.empty();
    {
        std::lock_guard guard(lock);
        for (auto& folder : found) pending.push_back(std::move(folder));
        --busy;
        wake = wake || busy == 0;
    }
    found.clear();
    // Waiters wait for a pending folder or for the walk's end; a folder without subfolders brings neither.
    if (wake) condition.notify_all();
}

int64_t BulkWalk::FolderQueue::addFiles(int64_t count) {
    std::lock_guard guard(lock);
    files += count;
    return files;
}

void BulkWalk::FolderQueue::requestStop() {
    {
        std::lock_guard guard(lock);
        stopRequested = true;
    }
    condition.notify_all();
}

bool BulkWalk::FolderQueue::isStopRequested() {
    std::lock_guard guard(lock);
    return stopRequested;
}

// MARK: worker

BulkWalk::Worker::Worker(const BulkWalk& settings, uint64_t device, FolderQueue& queue)
    : settings(settings), device(device), queue(queue) {}

void BulkWalk::Worker::reportFiles() {
    const int64_t total = queue.addFiles(uncounted);
    uncounted = 0;
    if (settings.progress) settings.progress(total);
}

void BulkWalk::Worker::work() {
    std::unique_ptr<char[]> buffer(new char[bufferBytes]);
    std::vector<Folder> found;
    while (auto folder = queue.next()) {
        if (passed(settings.deadline)) {
            stopping = true;
            queue.requestStop();
        } else {
            list(*folder, buffer.get(), found);
        }
        if (uncounted >= filesPerProgress) reportFiles();
        queue.finish(found);
    }
    if (uncounted > 0) reportFiles();
    if (std::isfinite(newest)) report.newestChange = wholeSeconds(static_cast<int64_t>(newest));
}

BulkWalk::OpenFolder::~OpenFolder() {
    ::close(fd);
    kept->fetch_sub(1, std::memory_order_relaxed);
}

int BulkWalk::Worker::open(const Folder& folder) {
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
    if (!folder.from) return ::open(folder.path.c_str(), flags);
    // Usually one name inside the parent; past the kept folders, one step per name.
    const char* rest = folder.path.c_str() + folder.fromAt;
    int at = folder.from->fd;
    int owned = -1;
    std::string step;
    while (true) {
        const char* slash = std::strchr(rest, '/');
        const char* name = rest;
        if (slash) {
            step.assign(rest, slash);
            name = step.c_str();
        }
        const int next = ::openat(at, name, flags);
        if (owned >= 0) ::close(owned);
        if (next < 0 || !slash) return next;
        at = owned = next;
        rest = slash + 1;
    }
}

void BulkWalk::Worker::list(const Folder& folder, char* buffer, std::vector<Folder>& found) {
    report.directoryCount += 1;
    report.allocatedBytes += folder.allocated;
    report.freeableBytes += folder.allocated;
    const int fd = open(folder);
    if (fd < 0) {
        report.unreadableEntries += 1;
        report.complete = false;
        return;
    }
    folder_ = fd;
    listing_ = &folder;
    subfoldersPlaced_ = false;
    keptOpen_ = false;
    std::string prefix = folder.path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    const bool privateSizes = settings.clonesAware && platform::supportsClones(fd);
    bool entryFailed = false;
    platform::EntryAttributes attributes;
    const char* names[platform::AttributeBatch::capacity];
    std::string_view views[platform::AttributeBatch::capacity];
    size_t count = 0;
    // The attributes of the names gathered so far, read in one batch, then recorded in order.
    auto recordGathered = [&] {
        attributes_.read(fd, names, count);
        for (size_t i = 0; i < count && !stopping; ++i) {
            if (!attributes_.result(i, attributes)) {
                // Gone since the listing: nothing to count. Anything else makes the folder's
                // listing incomplete, counted once.
                if (errno != ENOENT && !entryFailed) {
                    entryFailed = true;
                    report.unreadableEntries += 1;
                    report.complete = false;
                }
                continue;
            }
            Entry entry(views[i], attributes);
            if (privateSizes && entry.type == platform::VREG && entry.allocated > 0)
                entry.privateBytes = platform::clonePrivateBytesAt(fd, names[i]);
            record(entry, prefix, found);
        }
        count = 0;
    };
    while (!stopping) {
        const ssize_t used = platform::readFolderBatch(fd, buffer, bufferBytes);
        if (used == 0) break;
        if (used < 0) {
            report.unreadableEntries += 1;
            report.complete = false;
            break;
        }
        // Names point into `buffer`: all of them are recorded before it is filled again.
        for (ssize_t at = 0; at < used && !stopping;) {
            const platform::FolderRecord raw = platform::folderRecordAt(buffer + at);
            at += static_cast<ssize_t>(raw.length);
            if (platform::isDotEntry(raw.name)) continue;
            names[count] = raw.name.data();
            views[count] = raw.name;
            if (++count == platform::AttributeBatch::capacity) recordGathered();
        }
        if (count > 0 && !stopping) recordGathered();
        count = 0;
    }
    listing_ = nullptr;
    folder_ = -1;
    // A folder kept open belongs to the subfolders found in it now; the last of them to open closes it.
    subfoldersFrom_.reset();
    if (!keptOpen_) ::close(fd);
}

void BulkWalk::Worker::placeSubfolders(size_t nameAt) {
    subfoldersPlaced_ = true;
    // Hold the folder open for its subfolders while few are held; otherwise they open from
    // where this one did, one more step away.
    if (queue.foldersKept.fetch_add(1, std::memory_order_relaxed) < openFoldersKept) {
        subfoldersFrom_ = std::make_shared<const OpenFolder>(folder_, &queue.foldersKept);
        subfoldersFromAt_ = nameAt;
        keptOpen_ = true;
        return;
    }
    queue.foldersKept.fetch_sub(1, std::memory_order_relaxed);
    subfoldersFrom_ = listing_->from;
    subfoldersFromAt_ = listing_->fromAt;
}

void BulkWalk::Worker::record(const Entry& entry, const std::string& prefix, std::vector<Folder>& found) {
    if (++visited % entriesPerCheck == 0) {
        if (uncounted > 0) reportFiles();
        if (queue.isStopRequested() || passed(settings.deadline)) {
            stopping = true;
            queue.requestStop();
            return;
        }
    }
    if (entry.device != device || entry.isMountPoint) {
        report.otherVolumeEntries += 1;
        return;
    }
    // Only a name inside the open folder is looked up again, never a full path.
    auto lstatHere = [&](struct stat& st) {
        const std::string name(entry.name);
        return folder_ >= 0 && ::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (entry.type == platform::VDIR) {
        std::string path = prefix;
        path += entry.name;
        if (!settings.skipping.isEmpty() && settings.skipping.skips(path)) return;
        newest = std::max(newest, entry.modified);
        int64_t allocated = entry.directoryAllocated;
        if (!entry.hasDirectoryAllocated) {
            struct stat st {};
            allocated = lstatHere(st) ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
        }
        if (!subfoldersPlaced_) placeSubfolders(prefix.size());
        found.push_back(Folder{std::move(path), allocated, subfoldersFrom_, subfoldersFromAt_});
        return;
    }
    int64_t logical = entry.logical;
    int64_t allocated = entry.allocated;
    if (!entry.hasLogical || !entry.hasAllocated) {
        struct stat st {};
        if (lstatHere(st)) {
            if (!entry.hasLogical) logical = st.st_size;
            if (!entry.hasAllocated) allocated = static_cast<int64_t>(st.st_blocks) * 512;
        }
    }
    newest = std::max(newest, entry.modified);
    report.fileCount += 1;
    uncounted += 1;
    if (CredentialNames::matches(entry.name, logical)) report.credentialNamedFiles += 1;
    int64_t freeable = allocated;
    if (settings.clonesAware && entry.type == platform::VREG && allocated >= 1 && entry.privateBytes)
        freeable = std::min(allocated, *entry.privateBytes);
    if (entry.type == platform::VREG && entry.linkCount >= 2) {
        auto [it, inserted] = links.try_emplace(DiskUsage::LinkKey{entry.device, entry.fileID},
                                                Link{1, entry.linkCount, allocated, logical, freeable});
        if (!inserted) it->second.seen += 1;
        return;
    }
    report.allocatedBytes += allocated;
    report.apparentBytes += logical;
    report.freeableBytes += freeable;
}

// MARK: walk

BulkWalk::Part BulkWalk::merge(const std::vector<Part>& parts) {
    Part merged;
    for (const auto& part : parts) {
        merged.report.add(part.report);
        for (const auto& [key, link] : part.links) {
            auto [it, inserted] = merged.links.try_emplace(key, link);
            if (!inserted) it->second.seen += link.seen;
        }
    }
    return merged;
}

SizeReport BulkWalk::settle(const Part& part) {
    SizeReport report = part.report;
    for (const auto& [key, link] : part.links) {
        report.allocatedBytes += link.allocated;
        report.apparentBytes += link.logical;
        if (link.seen >= link.total) report.freeableBytes += link.freeable;
    }
    return report;
}

SizeReport BulkWalk::run(const std::filesystem::path& url) const { return run(url, workers()); }

SizeReport BulkWalk::run(const std::filesystem::path& url, int workerCount) const {
    return settle(runPart(url, workerCount));
}

BulkWalk::Part BulkWalk::runPart(const std::filesystem::path& url) const { return runPart(url, workers()); }

BulkWalk::Part BulkWalk::runPart(const std::filesystem::path& url, int workerCount) const {
    Part part;
    SizeReport& report = part.report;
    // lstat of "name/" would follow a final link.
    std::string start = url.native();
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    struct stat st {};
    if (::lstat(start.c_str(), &st) != 0) {
        report.unreadableEntries = 1;
        report.complete = false;
        return part;
    }
    const int64_t allocated = static_cast<int64_t>(st.st_blocks) * 512;
    const bool regular = S_ISREG(st.st_mode);
    if (!S_ISDIR(st.st_mode)) {
        report.fileCount = 1;
        report.newestChange = wholeSeconds(st.st_mtim.tv_sec);
        int64_t freeable = allocated;
        if (clonesAware && regular && allocated > 0)
            if (auto privateBytes = ClonePrivateSize::bytes(start.c_str())) freeable = std::min(allocated, *privateBytes);
        if (CredentialNames::matches(Paths::lastComponent(start), st.st_size)) report.credentialNamedFiles = 1;
        if (regular && st.st_nlink >= 2) {
            // Another link may live outside what was measured.
            part.links.try_emplace(DiskUsage::LinkKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)},
                                   Worker::Link{1, static_cast<int64_t>(st.st_nlink), allocated, st.st_size, freeable});
            return part;
        }
        report.allocatedBytes = allocated;
        report.apparentBytes = st.st_size;
        report.freeableBytes = freeable;
        return part;
    }

    FolderQueue queue;
    queue.pending.push_back(Folder{SizeCache::canonicalPath(start), allocated, nullptr, 0});
    LockedBox<std::vector<Part>> finished;
    const int width = std::clamp(workerCount, 1, 6);
    ParallelWork::run(width, width, [&](int) {
        Worker worker(*this, static_cast<uint64_t>(st.st_dev), queue);
        worker.work();
        finished.withLock([&](std::vector<Part>& list) {
            list.push_back(Part{std::move(worker.report), std::move(worker.links)});
        });
    });
    part = finished.withLock([](std::vector<Part>& list) { return merge(list); });
    if (queue.isStopRequested()) report.complete = false;
    report.newestChange = SizeReport::later(report.newestChange, wholeSeconds(st.st_mtim.tv_sec));
    return part;
}

}  // namespace tesset
