/*
 * Walks the given roots for personal files, keeps those that are large enough and idle since
 * before a cutoff, and sorts them by size. Name checks come first, then the file's facts are read,
 * and only then is the lastOpened callback asked. One set of keys spans all roots, so overlapping
 * roots don't list a file twice.
 */
#include "core/finders/big_file_finder.h"

#include "core/finders/installer_finder.h"
#include "core/finders/personal_files.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace tesset {

BigFileFinder::BigFileFinder(int64_t minimumBytes, int idleDays, LastOpened lastOpened)
    : minimumBytes(minimumBytes), idleDays(idleDays), lastOpened(std::move(lastOpened)) {}

std::vector<BigFile> BigFileFinder::find(const std::vector<std::filesystem::path>& roots,
                                         const ProtectionPolicy& policy, Date now, const CancelFlag* cancel) const {
    // Computed in double, since 86400 times an int day count would overflow int beyond 24855 days.
    // With now at 10000000 and idleDays 30, the cutoff is 7408000.
    const double cutoff = static_cast<double>(IsoDate::toUnix(now)) + static_cast<double>(idleDays) * -86400.0;
    std::set<std::string> seen;
    std::vector<BigFile> found;
    DuplicateReport tally;
    for (const auto& root : roots) {
        for (const auto& url : PersonalFiles::walk(root, policy, cancel, tally)) {
            if (!seen.insert(ProtectionPolicy::key(url)).second) continue;
            if (InstallerFinder::extensions().count(Text::lowercased(Paths::extension(url.string())))) continue;
            const auto facts = FileFacts::of(url);
            if (!facts || facts->isDataless || facts->size < minimumBytes) continue;
            const std::optional<Date> opened = lastOpened ? lastOpened(url) : std::nullopt;
            // An opening date replaces the modification time even when it is older. Without one,
            // the later of modified and added counts, so an old file that arrived yesterday is
            // idle only since yesterday.
            double idle = facts->modified;
            if (opened) idle = static_cast<double>(IsoDate::toUnix(*opened));
            else if (facts->added) idle = std::max(idle, static_cast<double>(IsoDate::toUnix(*facts->added)));
            if (!(idle < cutoff)) continue;
            // Whole seconds, rounded down: a fraction never moves a file across the whole-second cutoff.
            const Date idleSince = IsoDate::fromUnix(static_cast<int64_t>(std::floor(idle)));
            found.push_back(BigFile{url, *facts, opened, idleSince});
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const BigFile& a, const BigFile& b) { return a.facts.size > b.facts.size; });
    return found;
}

}  // namespace tesset
