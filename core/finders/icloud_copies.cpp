/*
 * Finds local copies of iCloud files that can be dropped from this disk, and drops those handed
 * back to it. The finder walks a folder tree and the evictor works through a list of copies; both
 * put each file's signals through the same reasonToKeep, where an empty result means the copy may
 * go. The evictor reads the signals again just before and just after each eviction, so it doesn't
 * lean on what the finder saw earlier. What went, what stayed and why is gathered in an
 * ICloudRemoval, which can word itself as a sentence.
 */
#include "core/finders/icloud_copies.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/records/action_log.h"
#include "platform/package_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tesset {

namespace {

// The keep-downloaded mark, as a user attribute here.
constexpr const char* pinAttribute = "user.com.apple.fileprovider.pinned#PX";

// Up to largestKeyBytes, any match counts. Above that size a match resting on the extension alone
// is dropped, so a large file that merely shares a key's extension isn't held back.
bool namedLikeKey(const std::string& name, int64_t size) {
    const auto lowered = CredentialNames::asciiLowercased(name);
    const bool matches = lowered ? CredentialNames::matchesASCII(*lowered) : CredentialNames::matchesUnicode(name);
    if (!matches) return false;
    return size <= CredentialNames::largestKeyBytes || !CredentialNames::onlyItsExtensionSaysKey(name);
}

}  // namespace

// Uses lstat, so a link is described as a link and fails the regular-file test instead of standing
// for its target.
ICloudSignals ICloudSignals::of(const std::filesystem::path& url) {
    ICloudSignals signals;
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return signals;
    signals.isRegularFile = S_ISREG(st.st_mode);
    signals.linkCount = static_cast<int64_t>(st.st_nlink);
    signals.size = st.st_size;
    // st_blocks counts 512-byte units, so 8 blocks are 4096 bytes on disk, whatever length st_size
    // gives.
    signals.allocated = static_cast<int64_t>(st.st_blocks) * 512;
    // No cloud placeholders and no iCloud values on this system: the seven flags stay absent.
    signals.isPinned = hasPin(url);
    return signals;
}

// The mark is looked for on the path, then on each folder above it, so pinning a folder covers
// what lies beneath. "Mobile Documents" is itself checked before the climb ends there; elsewhere
// the climb stops short of the root.
bool ICloudSignals::hasPin(const std::filesystem::path& url) {
    std::string path = url.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    while (path.size() >= 2) {
        // With no buffer the call only returns the value's length, so a mark with an empty value
        // (0) still counts.
        if (::lgetxattr(path.c_str(), pinAttribute, nullptr, 0) >= 0) return true;
        if (Paths::lastComponent(path) == "Mobile Documents") return false;
        const std::string parent = Paths::parent(path);
        if (parent.size() <= 1 || parent == path) return false;
        path = parent;
    }
    return false;
}

// The first test that holds gives the reason, so their order decides the wording shown and the
// tally it falls under. Most optional flags must hold the one acceptable value, so an absent flag
// keeps the file; isExcludedFromSync alone passes when absent.
std::optional<std::string> ICloudSignals::reasonToKeep(const std::string& name) const {
    if (!isRegularFile) return "Not a plain file";
    if (isPinned) return "You chose to keep it downloaded";
    if (isDataless || allocated == 0) return "Already only in iCloud";
    if (namedLikeKey(name, size)) return "Named like a key";
    // ICloudSignals::of leaves this flag absent, so signals read that way get no further than
    // here.
    if (isUbiquitous != true) return "macOS doesn't say it's in iCloud";
    if (isExcludedFromSync == true) return "Not synced";
    if (isUploaded != true || isUploading != false) return "Not confirmed as uploaded";
    if (isCurrent != true) return "macOS doesn't say this is the latest version";
    if (hasConflicts != false) return "It has a conflict to resolve, or macOS doesn't say";
    if (isShared != false) return "Shared with others, or macOS doesn't say";
    if (linkCount != 1) return "It has another name on this disk";
    return std::nullopt;
}

int64_t ICloudCopyReport::bytes() const {
    int64_t sum = 0;
    for (const auto& copy : copies) sum += copy.bytes;
    return sum;
}

ICloudCopyReport ICloudCopyFinder::find(const std::filesystem::path& home,
                                        const std::optional<std::filesystem::path>& folder,
                                        const CancelFlag* cancel) const {
    ICloudCopyReport report;
    const std::filesystem::path root = folder ? *folder : home / ICloudCopies::relativeFolder;
    struct stat top {};
    // A link to a folder isn't followed and is reported as a missing folder.
    if (::lstat(root.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) {
        report.folderMissing = true;
        return report;
    }
    NoCloudDownloads::during([&] {
        // Depth first, names in byte order; hidden entries and package contents are not looked at.
        std::vector<std::string> pending{root.string()};
        bool stopped = false;
        while (!pending.empty() && !stopped) {
            const std::string path = std::move(pending.back());
            pending.pop_back();
            // A folder swapped for a link since it was listed is refused; one that can't be opened
            // is passed over and the walk goes on.
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            DIR* dir = ::fdopendir(fd);
            // On success the stream owns the descriptor and closedir releases it; on failure it
            // must be closed here.
            if (!dir) {
                ::close(fd);
                continue;
            }
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                names.emplace_back(entry->d_name);
            }
            std::sort(names.begin(), names.end());
            std::vector<std::string> folders;
            for (const std::string& name : names) {
                // The break leaves only this folder's loop, so the directory is still closed, and
                // `stopped` then ends the walk. Copies found so far are still returned.
                if (cancel && cancel->isCancelled()) {
                    stopped = true;
                    break;
                }
                const std::string child = path + "/" + name;
                struct stat st {};
                if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISDIR(st.st_mode)) {
                    // When isPackage gives no answer, the folder is walked like a plain one.
                    if (!platform::isPackage(child).value_or(false)) folders.push_back(child);
                    continue;
                }
                if (!S_ISREG(st.st_mode)) continue;
                report.filesLookedAt += 1;
                // Compares space on disk, not length: a long file with few blocks has little to
                // free. It counts as looked at but gets no entry in `kept`.
                if (static_cast<int64_t>(st.st_blocks) * 512 < minimumBytes) continue;
                const ICloudSignals read = signals(child);
                if (auto reason = read.reasonToKeep(name))
                    report.kept[*reason] += 1;
                else
                    report.copies.push_back(ICloudCopy{child, read.allocated});
            }
            ::closedir(dir);
            // Pushed in reverse so the first folder is walked first.
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) pending.push_back(std::move(*it));
        }
    });
    // Copies of equal size stay in walk order.
    std::stable_sort(report.copies.begin(), report.copies.end(),
                     [](const ICloudCopy& a, const ICloudCopy& b) { return a.bytes > b.bytes; });
    return report;
}

std::string ICloudRemoval::sentence() const {
    std::string text;
    const size_t n = removed.size();
    if (n >= 1) {
        text = "Freed " + (freedBytes == 0 ? std::string("0 KB") : ByteFormat::string(freedBytes)) + " on this Mac. " +
               (n == 1 ? std::string("This file is") : "These " + std::to_string(n) + " files are") +
               " still in iCloud and download again when opened.";
    } else {
        text = "No local copies were removed.";
    }
    if (const size_t k = kept.size(); k >= 1) {
        text += " " + std::to_string(k) + " stayed, as macOS no longer said " + (k == 1 ? "it was" : "they were") +
                " safe.";
    }
    return text;
}

ICloudRemoval ICloudEvictor::run(const std::vector<ICloudCopy>& copies, const ActionLog* log) const {
    ICloudRemoval removal;
    NoCloudDownloads::during([&] {
        for (const ICloudCopy& copy : copies) {
            const std::string path = copy.url.string();
            // Kept for the comparison after the eviction as well as for the check.
            const ICloudSignals before = signals(copy.url);
            if (auto reason = before.reasonToKeep(Paths::lastComponent(path))) {
                removal.kept[path] = *reason;
                continue;
            }
            // Failures are caught file by file, so one refusal doesn't end the run.
            try {
                evict(copy.url);
            } catch (const std::exception& error) {
                removal.kept[path] = error.what();
                continue;
            } catch (...) {
                removal.kept[path] = "macOS couldn't remove the local copy.";
                continue;
            }
            const ICloudSignals after = signals(copy.url);
            // Returning without an exception isn't taken as proof. Going from 1,048,576 allocated
            // bytes to 4,096 counts as removed and adds 1,044,480 to freedBytes.
            if (after.isDataless || after.allocated < before.allocated) {
                removal.removed.push_back(copy);
                removal.freedBytes += before.allocated - after.allocated;
            } else {
                removal.kept[path] = "macOS kept it on this Mac.";
            }
        }
    });
    // A run that removed nothing leaves no log entry.
    if (!removal.removed.empty() && log) {
        const auto now = std::chrono::system_clock::now();
        const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
        LogEntry entry;
        entry.date = std::chrono::time_point_cast<std::chrono::seconds>(now);
        entry.runID = "icloud-" + std::to_string(seconds);
        entry.kind = LogEntry::Kind::removedLocalCopies;
        const size_t n = removal.removed.size();
        entry.title = "Removed the local copies of " + std::to_string(n) + " iCloud file" + (n == 1 ? "" : "s");
        entry.bytes = removal.freedBytes;
        entry.message = "Still in iCloud.";
        try {
            log->append({entry});
        } catch (...) {
            // The run's result stands without its log line.
        }
    }
    return removal;
}

}  // namespace tesset
