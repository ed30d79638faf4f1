/*
 * Measures the space a file or folder tree takes, either through BulkWalk or with an fts walk on
 * the calling thread. The fts walk keeps its byte sums in locals and writes them to the report at
 * the end, while counts and the newest change go in as entries are met. Files with several hard
 * links are tallied by device and inode, and their freeable bytes are settled after the loop, once
 * it is known how many of their names were seen. A walk cut short still returns what it had
 * summed, marked incomplete.
 */
#include "core/foundation/disk_usage.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/clone_private_size.h"
#include "core/foundation/credential_names.h"
#include "core/foundation/paths.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_map>

namespace tesset {

SizeReport DiskUsage::measure(const std::filesystem::path& url, WalkDeadline deadline, const FolderSkip& skipping,
                              WalkProgress progress) const {
    return BulkWalk{clonesAware, deadline, skipping, std::move(progress)}.run(url);
}

std::string DiskUsage::skipKey(const std::filesystem::path& url) {
    return Text::foldKey(SizeCache::canonicalPath(url));
}

SizeReport DiskUsage::measureWithFTS(const std::filesystem::path& url, WalkDeadline deadline) const {
    SizeReport report;
    std::string path = url.native();
    char* const roots[] = {path.data(), nullptr};
    // Links are measured as themselves, the process's working directory stays put so that fts_path
    // remains usable, and folders on other volumes aren't entered.
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!walk) {
        report.unreadableEntries = 1;
        report.complete = false;
        return report;
    }
    int64_t allocatedSum = 0;
    int64_t apparentSum = 0;
    int64_t freeableSum = 0;
    std::optional<dev_t> device;
    int64_t entries = 0;
    std::unordered_map<LinkKey, LinkTally, LinkKeyHash> tallies;
    const auto unreadable = [&] {
        report.unreadableEntries += 1;
        report.complete = false;
    };
    for (;;) {
        // fts_read returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        FTSENT* entry = ::fts_read(walk);
        if (!entry) {
            if (errno != 0) report.complete = false;
            break;
        }
        // The clock is read once per entriesPerCheck entries to keep the loop cheap, so a walk can
        // run slightly past its deadline.
        if (++entries % BulkWalk::entriesPerCheck == 0 && deadline &&
            std::chrono::system_clock::now() >= *deadline) {
            report.complete = false;
            break;
        }
        switch (entry->fts_info) {
            case FTS_DNR:
            case FTS_ERR:
            case FTS_NS:
            case FTS_NSOK: unreadable(); continue;
            case FTS_DC:
            case FTS_DOT:
            // FTS_DP is a folder's second visit, after its contents; counting it would add the
            // folder twice.
            case FTS_DP: continue;
            default: break;
        }
        const struct stat* st = entry->fts_statp;
        if (!st) {
            unreadable();
            continue;
        }
        // The first entry with a stat, normally the root, fixes the volume that the rest must
        // share.
        if (!device) device = st->st_dev;
        if (st->st_dev != *device) {
            report.otherVolumeEntries += 1;
            if (entry->fts_info == FTS_D) ::fts_set(walk, entry, FTS_SKIP);
            continue;
        }
        report.newestChange = SizeReport::later(report.newestChange, Date(std::chrono::seconds(st->st_mtim.tv_sec)));
        // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks
        // are 4096 bytes.
        const int64_t allocated = static_cast<int64_t>(st->st_blocks) * 512;
        if (entry->fts_info == FTS_D) {
            report.directoryCount += 1;
            allocatedSum += allocated;
            freeableSum += allocated;
            continue;
        }
        report.fileCount += 1;
        // Declared outside the condition because name may be a view into it.
        std::string rootName;
        if (entry->fts_level == FTS_ROOTLEVEL) rootName = Paths::lastComponent(entry->fts_path);
        const std::string_view name = entry->fts_level == FTS_ROOTLEVEL
                                          ? std::string_view(rootName)
                                          : std::string_view(entry->fts_name, entry->fts_namelen);
        if (CredentialNames::matches(name, st->st_size)) report.credentialNamedFiles += 1;
        const int64_t apparent = st->st_size;
        const bool regular = S_ISREG(st->st_mode);
        // Without a known private size the whole allocation counts as freeable; with 8192 bytes
        // allocated and 4096 private, 4096 do.
        int64_t freeable = allocated;
        if (clonesAware && regular && allocated > 0)
            if (auto privateBytes = ClonePrivateSize::bytes(entry->fts_path))
                freeable = std::min(allocated, *privateBytes);
        // The first name seen adds the file's sizes; later names only raise the tally, so shared
        // blocks are summed once.
        if (regular && st->st_nlink >= 2) {
            auto [it, inserted] = tallies.try_emplace(
                LinkKey{static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)},
                LinkTally{1, static_cast<int64_t>(st->st_nlink), freeable});
            if (inserted) {
                allocatedSum += allocated;
                apparentSum += apparent;
            } else {
                it->second.seen += 1;
            }
            continue;
        }
        allocatedSum += allocated;
        apparentSum += apparent;
        freeableSum += freeable;
    }
    // Space comes back only when the last link goes: with three links and two seen nothing is
    // added, with all three the freeable bytes are added once.
    for (const auto& [key, tally] : tallies)
        if (tally.seen >= tally.total) freeableSum += tally.freeable;
    ::fts_close(walk);
    report.allocatedBytes = allocatedSum;
    report.apparentBytes = apparentSum;
    report.freeableBytes = freeableSum;
    return report;
}

}  // namespace tesset
