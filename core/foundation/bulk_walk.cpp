#include "core/foundation/bulk_walk.h"

#include "core/foundation/clone_private_size.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/paths.h"
#include "core/foundation/size_cache.h"
#include "platform/bulk_listing.h"
#include "platform/clone_private.h"
#include "platform/processors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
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

int64_t BulkWalk::FolderQueue::addFiles(int64_t count) {
    return files.fetch_add(count, std::memory_order_relaxed) + count;
}

// Asked only while a folder of the walk is being listed: the walk ends when that one is done.
void BulkWalk::FolderQueue::requestStop() { stopRequested.store(true, std::memory_order_relaxed); }

bool BulkWalk::FolderQueue::isStopRequested() const { return stopRequested.load(std::memory_order_relaxed); }

// MARK: worker

BulkWalk::Worker::Worker(const BulkWalk& settings, uint64_t device, FolderQueue& queue)
    : settings(settings), device(device), queue(queue) {}

// Every folder of a walk lies on the one file system of its start, so one worker asks once.
bool BulkWalk::Worker::volumeKeepsClones(int fd) {
    if (!keepsClones_) keepsClones_ = platform::supportsClones(fd);
    return *keepsClones_;
}

void BulkWalk::Worker::reportFiles() {
    const int64_t total = queue.addFiles(uncounted);
    uncounted = 0;
    if (settings.progress) settings.progress(total);
}

void BulkWalk::Worker::take(const Folder& folder, char* buffer, std::vector<Folder>& found) {
    if (passed(settings.deadline)) {
        stopping = true;
        queue.requestStop();
    } else {
        list(folder, buffer, found);
    }
    if (uncounted >= filesPerProgress) reportFiles();
}

void BulkWalk::Worker::end() {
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
    const bool privateSizes = settings.clonesAware && volumeKeepsClones(fd);
    bool entryFailed = false;
    platform::EntryAttributes attributes;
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
            if (!platform::entryAttributes(fd, raw.name.data(), attributes)) {
                // Listed, so noted, whatever it turned out to be.
                if (settings.notesGitEntries && (raw.name == ".git" || raw.name == "HEAD"))
                    gitEntries.push_back(GitEntry{folder.path, false, raw.name == "HEAD"});
                // Gone since the listing: nothing to count. Anything else makes the folder's
                // listing incomplete, counted once.
                if (errno != ENOENT && !entryFailed) {
                    entryFailed = true;
                    report.unreadableEntries += 1;
                    report.complete = false;
                }
                continue;
            }
            Entry entry(raw.name, attributes);
            if (privateSizes && entry.type == platform::VREG && entry.allocated > 0)
                entry.privateBytes = platform::clonePrivateBytesAt(fd, raw.name.data());
            record(entry, prefix, found);
        }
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
    if (settings.notesGitEntries && (entry.name == ".git" || entry.name == "HEAD"))
        gitEntries.push_back(GitEntry{listing_->path, entry.name == ".git" && entry.type == platform::VREG,
                                      entry.name == "HEAD"});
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

// MARK: crew

// One walk in a crew: its queue, and the worker of each crew thread that took one of its folders.
struct BulkWalk::Crew::Walking {
    Walking(const BulkWalk& settings, uint64_t device, size_t threads)
        : settings(settings), device(device), workers(threads) {}

    const BulkWalk& settings;
    uint64_t device;
    FolderQueue queue;
    std::vector<std::unique_ptr<Worker>> workers;  // slot i belongs to crew thread i until the walk ends
    bool ended = false;
    std::exception_ptr failure;  // the first failure of a worker (no memory): the walk stops and its caller gets it
};

BulkWalk::Crew::Crew(int workerCount) {
    const int width = std::clamp(workerCount, 1, 6);
    threads_.reserve(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i) {
        try {
            threads_.emplace_back([this, i] { serve(static_cast<size_t>(i)); });
        } catch (const std::exception&) {
            break;  // a process or memory limit: the walks make do with the threads there are
        }
    }
}

BulkWalk::Crew::~Crew() {
    {
        std::lock_guard guard(lock_);
        closing_ = true;
    }
    work_.notify_all();
    for (auto& thread : threads_) thread.join();
}

BulkWalk::Crew::Walking* BulkWalk::Crew::nextWalking() {
    for (Walking* walking : walks_)
        if (!walking->queue.pending.empty() && !walking->queue.isStopRequested()) return walking;
    return nullptr;
}

void BulkWalk::Crew::serve(size_t index, Walking* only) {
    // Made when first needed, so that a failure to make it is the walk's, handed to its caller.
    std::unique_ptr<char[]> buffer;
    std::vector<Folder> found;
    std::unique_lock guard(lock_);
    for (;;) {
        Walking* walking = nullptr;
        if (only) {
            if (only->ended) return;
            walking = only;
        } else {
            work_.wait(guard, [&] { return (walking = nextWalking()) != nullptr || closing_; });
            if (!walking) return;
        }
        FolderQueue& queue = walking->queue;
        std::optional<Folder> folder(std::move(queue.pending.back()));
        queue.pending.pop_back();
        ++queue.busy;
        guard.unlock();
        std::exception_ptr failure;
        try {
            if (!buffer) buffer.reset(new char[bufferBytes]);
            std::unique_ptr<Worker>& worker = walking->workers[index];
            if (!worker) worker = std::make_unique<Worker>(walking->settings, walking->device, queue);
            worker->take(*folder, buffer.get(), found);
        } catch (...) {
            failure = std::current_exception();
            found.clear();
        }
        folder.reset();  // may close the folder it opened from, outside the lock
        const size_t more = found.size();
        guard.lock();
        if (failure) {
            if (!walking->failure) walking->failure = failure;
            queue.requestStop();
        }
        try {
            for (auto& next : found) queue.pending.push_back(std::move(next));
        } catch (...) {
            // No room to queue them: what wasn't queued is closed, and the walk stops with the failure.
            if (!walking->failure) walking->failure = std::current_exception();
            queue.requestStop();
        }
        found.clear();
        --queue.busy;
        if (queue.busy == 0 && (queue.pending.empty() || queue.isStopRequested())) {
            walking->ended = true;
            walks_.erase(std::find(walks_.begin(), walks_.end(), walking));
            ended_.notify_all();
        } else {
            // This thread takes one of them itself; one more thread wakes for each of the others,
            // so that none wakes only to find nothing left.
            for (size_t i = 1; i < std::min(more, threads_.size()); ++i) work_.notify_one();
        }
    }
}

BulkWalk::Part BulkWalk::Crew::walk(const BulkWalk& settings, uint64_t device, Folder start) {
    Walking walking(settings, device, std::max<size_t>(threads_.size(), 1));
    walking.queue.pending.push_back(std::move(start));
    if (threads_.empty()) {
        // No crew thread could start: this thread walks alone, as the only worker of its walk.
        {
            std::lock_guard guard(lock_);
            walks_.push_back(&walking);
        }
        serve(0, &walking);
    } else {
        std::unique_lock guard(lock_);
        walks_.push_back(&walking);
        work_.notify_one();
        ended_.wait(guard, [&] { return walking.ended; });
    }
    // What a stop left unlisted closes the folders it held open.
    walking.queue.pending.clear();
    if (walking.failure) std::rethrow_exception(walking.failure);
    std::vector<Part> parts;
    for (auto& worker : walking.workers) {
        if (!worker) continue;
        worker->end();
        parts.push_back(Part{std::move(worker->report), std::move(worker->links), std::move(worker->gitEntries)});
    }
    Part part = merge(parts);
    if (walking.queue.isStopRequested()) {
        part.report.complete = false;
        part.stopped = true;
    }
    return part;
}

// MARK: walk

BulkWalk::Part BulkWalk::merge(const std::vector<Part>& parts) {
    Part merged;
    for (const auto& part : parts) {
        merged.report.add(part.report);
        merged.gitEntries.insert(merged.gitEntries.end(), part.gitEntries.begin(), part.gitEntries.end());
        merged.stopped = merged.stopped || part.stopped;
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
    return walkFrom(url, nullptr, workerCount);
}

BulkWalk::Part BulkWalk::runPart(const std::filesystem::path& url, Crew& crew) const {
    return walkFrom(url, &crew, crew.size());
}

BulkWalk::Part BulkWalk::walkFrom(const std::filesystem::path& url, Crew* crew, int workerCount) const {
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

    Folder root{SizeCache::canonicalPath(start), allocated, nullptr, 0};
    const auto device = static_cast<uint64_t>(st.st_dev);
    if (crew) {
        part = crew->walk(*this, device, std::move(root));
    } else {
        Crew own(workerCount);
        part = own.walk(*this, device, std::move(root));
    }
    report.newestChange = SizeReport::later(report.newestChange, wholeSeconds(st.st_mtim.tv_sec));
    return part;
}

}  // namespace tesset
