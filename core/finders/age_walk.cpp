/*
 * Walks the given roots on several threads and leaves flat folder and file lists in the index. A
 * worker takes one pending folder from the shared Store, lists it into a Listing of its own
 * without holding the lock, then hands it back to be folded in, which also queues the child
 * folders. The Store's busy count tells an idle worker whether more folders may still turn up, so
 * a folder taken with next() has to go back through finished(). Totals cover direct contents only
 * when the walk ends; AgeIndex::finish() carries them up the tree afterwards.
 */
#include "core/finders/age_walk.h"

#include "core/finders/old_files_finder.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"
#include "platform/bulk_listing.h"
#include "platform/package_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tesset {

namespace {

bool credentialLike(const std::string& name) {
    if (auto ascii = CredentialNames::asciiLowercased(name)) return CredentialNames::matchesASCII(*ascii);
    return CredentialNames::matchesUnicode(name);
}

// A missing date becomes -infinity, so it loses to a real one in std::max without a test of its
// own.
double seconds(int64_t value, bool present) { return present ? static_cast<double>(value) : AgeIndex::noDate; }

}  // namespace

// Roots take the first slots of the folder list before a worker starts. They are appended to
// index.roots while folders and files are replaced outright, so the index should come in without
// roots: the slot numbers count from 0 in this walk's own list.
void AgeWalk::run(const std::vector<std::filesystem::path>& roots, AgeIndex& index,
                  const std::filesystem::path& home) const {
    Store store;
    for (const auto& root : roots) {
        struct stat st {};
        // lstat doesn't follow links, so a root that is itself a link is passed over, like one
        // that is gone or is a plain file.
        if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const std::string path = SizeCache::canonicalPath(root);
        AgeIndex::Folder record;
        record.name = path;
        record.parent = -1;
        record.flags = AgeIndex::root;
        record.bytes = static_cast<int64_t>(st.st_blocks) * 512;
        record.modified = static_cast<double>(st.st_mtim.tv_sec);
        const auto at = static_cast<int32_t>(store.folders.size());
        store.folders.push_back(std::move(record));
        store.pending.push_back({at, path, static_cast<uint64_t>(st.st_dev)});
        index.roots.push_back({path, OldFilesFinder::kind(root, home), at});
    }
    const int workers = BulkWalk::workers();
    ParallelWork::run(workers, workers, [&](int) { Worker(*this, store).work(); });
    index.folders = std::move(store.folders);
    index.files = std::move(store.files);
    index.unreadableFolders = store.unreadable;
    if (store.outgrown) index.stopped = true;
}

// Hands out the newest pending folder, or sleeps while other workers may still add some. The walk
// is over once it is stopped, or once the queue is empty with busy at 0, as no taken folder is
// left that could bring children.
std::optional<AgeWalk::Pending> AgeWalk::Store::next() {
    std::unique_lock guard(lock);
    while (true) {
        if (!pending.empty() || busy == 0) {
            if (stopped || pending.empty()) break;
            Pending taken = std::move(pending.back());
            pending.pop_back();
            busy += 1;
            return taken;
        }
        if (stopped) break;
        condition.wait(guard);
    }
    condition.notify_all();
    return std::nullopt;
}

int64_t AgeWalk::Store::finished(const Pending& taken, Listing& listing) {
    std::lock_guard guard(lock);
    AgeIndex::Folder& folder = folders[static_cast<size_t>(taken.index)];
    // Both sums are checked before anything is appended, so the int32 casts below can't overflow:
    // with 2,147,483,000 folders stored, 647 more fit and 648 are refused as a whole.
    const bool fits = static_cast<int64_t>(folders.size() + listing.folders.size()) <= largestCount &&
                      static_cast<int64_t>(files.size() + listing.files.size()) <= largestCount;
    if (!fits) {
        // Past what 32-bit indexes address: stop as a cancelled walk does, keeping what was listed.
        outgrown = true;
        stopped = true;
        // Only the records are dropped; the listing's bytes, counts, dates and flags are still
        // folded into the folder below.
        listing.folders.clear();
        listing.folderNames.clear();
        listing.files.clear();
    }
    // Children are appended under one lock, which makes them one contiguous run: with 10 folders
    // stored and 3 listed, firstChild is 10 and the children take slots 10 to 12.
    folder.firstChild = static_cast<int32_t>(folders.size());
    folder.childCount = static_cast<int32_t>(listing.folders.size());
    const std::string prefix = !taken.path.empty() && taken.path.back() == '/' ? taken.path : taken.path + "/";
    for (size_t i = 0; i < listing.folders.size(); ++i) {
        pending.push_back({static_cast<int32_t>(folders.size()), prefix + listing.folderNames[i], taken.device});
        folders.push_back(std::move(listing.folders[i]));
    }
    // The push_back calls may have moved the vector's storage and left `folder` dangling, so the
    // record is looked up again.
    AgeIndex::Folder& same = folders[static_cast<size_t>(taken.index)];
    same.firstFile = static_cast<int32_t>(files.size());
    same.fileRecords = static_cast<int32_t>(listing.files.size());
    for (auto& file : listing.files) files.push_back(std::move(file));
    same.bytes += listing.bytes;
    same.files += listing.fileCount;
    same.used = std::max(same.used, listing.used);
    same.modified = std::max(same.modified, listing.modified);
    same.flags |= listing.flags;
    if (listing.flags & AgeIndex::unreadable) unreadable += 1;
    // Lowered only after the children are queued, within the same lock; otherwise next() could see
    // an empty queue with busy at 0 and send workers home early.
    busy -= 1;
    listed += 1;
    condition.notify_all();
    return listed;
}

void AgeWalk::Store::stop() {
    std::lock_guard guard(lock);
    stopped = true;
    condition.notify_all();
}

void AgeWalk::Worker::work() {
    const auto buffer = std::make_unique<char[]>(bufferBytes);
    while (auto taken = store_.next()) {
        Listing listing;
        if (walk_.cancel && walk_.cancel->isCancelled()) store_.stop();
        else list(taken->path, taken->device, taken->index, buffer.get(), listing);
        // Called after a cancel too, with an empty listing, because next() raised busy for this
        // folder.
        const int64_t listed = store_.finished(*taken, listing);
        // Runs outside the store's lock, so the callback may be entered by two workers at once.
        if (listed % foldersPerProgress == 0 && walk_.progress) walk_.progress(listed);
    }
}

void AgeWalk::Worker::list(const std::string& path, uint64_t device, int32_t parent, char* buffer, Listing& listing) {
    // O_NOFOLLOW refuses a folder that was swapped for a link since its parent was listed; it then
    // counts as unreadable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        listing.flags |= AgeIndex::unreadable;
        return;
    }
    const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
    platform::EntryAttributes attributes;
    while (true) {
        const ssize_t used = platform::readFolderBatch(fd, buffer, bufferBytes);
        if (used == 0) break;
        if (used < 0) {
            listing.flags |= AgeIndex::unreadable;
            ::close(fd);
            return;
        }
        for (ssize_t at = 0; at < used;) {
            const platform::FolderRecord raw = platform::folderRecordAt(buffer + at);
            at += static_cast<ssize_t>(raw.length);
            if (platform::isDotEntry(raw.name)) continue;
            // Gone since it was listed: nothing to record.
            if (!platform::entryAttributes(fd, raw.name.data(), attributes)) continue;
            Entry entry;
            entry.name = std::string(raw.name);
            entry.device = attributes.device;
            entry.type = attributes.type;
            entry.created = seconds(attributes.createdSeconds, attributes.hasCreated);
            entry.modified = seconds(attributes.modifiedSeconds, attributes.hasModified);
            entry.added = seconds(attributes.changedSeconds, attributes.hasChanged);
            entry.isMountPoint = attributes.isMountRoot;
            entry.allocated = attributes.allocated;
            entry.hasAllocated = attributes.hasAllocated && attributes.type != platform::VDIR;
            entry.hasDirectoryAllocated = attributes.hasAllocated && attributes.type == platform::VDIR;
            record(std::move(entry), prefix, device, parent, listing);
        }
    }
    ::close(fd);
    // Waits until the whole folder is read, as a companion may be listed before or after its
    // partner. If "._Film.mov" has a later used date than a recorded "Film.mov", the film takes
    // that date.
    if (listing.companions.empty()) return;
    for (auto& file : listing.files)
        if (auto at = listing.companions.find(file.name); at != listing.companions.end())
            file.used = std::max(file.used, at->second);
    for (size_t i = 0; i < listing.folders.size(); ++i)
        if (auto at = listing.companions.find(listing.folderNames[i]); at != listing.companions.end())
            listing.folders[i].used = std::max(listing.folders[i].used, at->second);
}

void AgeWalk::Worker::record(Entry entry, const std::string& prefix, uint64_t device, int32_t parent,
                             Listing& listing) {
    if (entry.device != device || entry.isMountPoint || entry.name.empty()) return;
    const std::string path = prefix + entry.name;
    const bool isFolder = entry.type == platform::VDIR;
    // One lstat fills in what the batch attributes lacked. It replaces the size even if only the
    // date was missing; if it fails, the date stays -infinity and the size stays as it was.
    if (!std::isfinite(entry.modified) || (isFolder && !entry.hasDirectoryAllocated) ||
        (!isFolder && !entry.hasAllocated)) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!std::isfinite(entry.modified)) entry.modified = static_cast<double>(st.st_mtim.tv_sec);
            entry.allocated = static_cast<int64_t>(st.st_blocks) * 512;
        }
    }
    const double used = std::max({entry.created, entry.modified, entry.added});
    // Set for a .git of any type, since worktrees and submodules have a plain file there, and
    // before the skip test, so skipping .git itself doesn't lose the mark.
    if (entry.name == ".git") listing.flags |= AgeIndex::holdsGit;

    if (isFolder) {
        if (walk_.skipping.skips(path)) return;
        AgeIndex::Folder folder;
        folder.name = entry.name;
        folder.parent = parent;
        if (entry.name.front() == '.') folder.flags |= AgeIndex::hidden;
        if (credentialLike(entry.name)) folder.flags |= AgeIndex::credentials | AgeIndex::credentialNamed;
        if (isPackage(entry.name)) folder.flags |= AgeIndex::package;
        folder.bytes = entry.allocated;
        folder.used = used;
        folder.modified = entry.modified;
        listing.folders.push_back(std::move(folder));
        listing.folderNames.push_back(entry.name);
        return;
    }
    const bool companion = entry.name.size() > 2 && entry.name.compare(0, 2, "._") == 0;
    if (companion) {
        auto [at, fresh] = listing.companions.emplace(entry.name.substr(2), used);
        if (!fresh) at->second = std::max(at->second, used);
    }
    listing.bytes += entry.allocated;
    // A companion adds bytes but no count: "Film.mov" with "._Film.mov" is one file with the bytes
    // of both.
    if (entry.name.compare(0, 2, "._") != 0) listing.fileCount += 1;
    listing.used = std::max(listing.used, used);
    listing.modified = std::max(listing.modified, entry.modified);
    // A credential-like file marks its folder and gets no record, though its bytes are already
    // counted. If the extension is the only hint, this holds up to and including largestKeyBytes;
    // a bigger file goes on as an ordinary one.
    if (credentialLike(entry.name) &&
        (entry.allocated < CredentialNames::largestKeyBytes + 1 || !CredentialNames::onlyItsExtensionSaysKey(entry.name))) {
        listing.flags |= AgeIndex::credentials;
        return;
    }
    if (entry.type == platform::VREG && entry.allocated >= recordedBytes)
        listing.files.push_back({entry.name, parent, entry.allocated, used, entry.modified, AgeIndex::noDate});
}

// "Tool.APP" is looked up as "app"; ".app" and "Tool." have no usable extension and are refused.
// Answers are kept per worker, so the cache needs no lock.
bool AgeWalk::Worker::isPackage(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
    const std::string extension = Text::asciiLowercased(name.substr(dot + 1));
    if (auto at = packages_.find(extension); at != packages_.end()) return at->second;
    // The platform's type lookup knows no more than the table here.
    const bool answer = packageExtensions().count(extension) > 0;
    packages_.emplace(extension, answer);
    return answer;
}

const std::set<std::string>& AgeWalk::Worker::packageExtensions() { return platform::packageFolderExtensions(); }

}  // namespace tesset
