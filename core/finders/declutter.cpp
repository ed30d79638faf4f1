/*
 * Turns the finders' results into cleanup items that move a file to the Trash, with wording on
 * what is lost and how it comes back. Each builder fills a PersonalFileCheck from facts the finder
 * gathered, then passes it to frame, which walks the path and takes a fingerprint. Groups yield
 * one item per extra and none for the keeper, whose path goes into the check.
 */
#include "core/finders/declutter.h"

#include "core/finders/big_file_finder.h"
#include "core/finders/duplicate_report.h"
#include "core/finders/installer_finder.h"
#include "core/finders/similar_media.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/records/run_naming.h"

namespace tesset::Declutter {

// The check holds facts from the earlier scan, while the walk and the fingerprint look at url now,
// so the two can differ if the file changed in between.
CleanupItem frame(const std::string& ruleID, const std::filesystem::path& url, const ProtectionPolicy& policy,
                  std::string whatYouLose, std::string howItComesBack, PersonalFileCheck check,
                  std::optional<Comeback> comeback) {
    BulkWalk walk;
    // Must be set before walk.run, which is called among the constructor arguments below.
    walk.clonesAware = true;
    CleanupItem item(ruleID, Paths::lastComponent(url.string()), policy.display(url), url, Ecosystem::files,
                     Tier::decision, CleanupAction::moveToTrash(), std::move(whatYouLose), std::move(howItComesBack),
                     {}, std::nullopt, walk.run(url), std::move(check));
    item.fingerprint = Fingerprint::of(url);
    item.comeback = comeback;
    return item;
}

CleanupItem item(const BigFile& file, const ProtectionPolicy& policy, Date now) {
    // idleSince is the opening date when there is one, otherwise the later of modified and added,
    // so the sentence has to branch on lastOpened to describe the right event.
    const std::string when = DisplayTexts::relative(file.idleSince, now);
    std::string lose = file.lastOpened ? "A big file you last opened " + when + "."
                                       : "A big file that arrived " + when + " and hasn't been opened since.";
    PersonalFileCheck check;
    check.size = file.facts.size;
    check.modified = file.facts.modified;
    return frame("files.big", file.url, policy, std::move(lose),
                 "Put it back from the Trash. Mivane can't tell whether you have another copy, so check first.",
                 std::move(check), Comeback::gone);
}

CleanupItem item(const InstallerFile& installer, const ProtectionPolicy& policy) {
    PersonalFileCheck check;
    check.size = installer.facts.size;
    check.modified = installer.facts.modified;
    return frame("files.installer", installer.url, policy, title(installer.kind) + ". " + installer.status,
                 "Download it again from the developer if you need it.", std::move(check), std::nullopt);
}

std::vector<CleanupItem> items(const DuplicateGroup& group, const ProtectionPolicy& policy) {
    std::vector<CleanupItem> made;
    // An empty group has no keeper to refer to, so it is turned away before keeper() is called.
    if (group.copies.empty()) return made;
    const FileFacts& keeper = group.keeper();
    // Skips index 0, which must be the keeper, so that no item is made for the file that stays.
    // Three copies give two items.
    for (size_t i = 1; i < group.copies.size(); ++i) {
        const FileFacts& copy = group.copies[i];
        PersonalFileCheck check;
        check.size = copy.size;
        check.modified = copy.modified;
        check.contentHash = group.contentHash;
        // The check takes the keeper's full path, while the sentence shown to the user takes the
        // policy's display form.
        check.keeper = keeper.url.string();
        made.push_back(frame(std::string(RunNaming::duplicateRule), copy.url, policy,
                             "An identical copy of " + policy.display(keeper.url) + ", which stays.",
                             "Copy the one that stays, or put this one back from the Trash.", std::move(check),
                             std::nullopt));
    }
    return made;
}

std::vector<CleanupItem> itemsForSimilar(const SimilarGroup& group, const ProtectionPolicy& policy) {
    std::vector<CleanupItem> made;
    if (group.members.empty()) return made;
    const SimilarMedia& keeper = group.keeper();
    for (const SimilarMedia& member : group.extras()) {
        PersonalFileCheck check;
        check.size = member.facts.size;
        check.modified = member.facts.modified;
        check.keeper = keeper.url().string();
        // Look-alikes needn't share their bytes, so no content hash is set; the keeper's size and
        // modification time are recorded instead.
        check.keeperSize = keeper.facts.size;
        check.keeperModified = keeper.facts.modified;
        // The std::string wrapper is needed because two C strings can't be added. A 1000 × 750
        // photo beside a 4000 × 3000 keeper shows both sizes, so the user can see which one has
        // more pixels.
        const std::string lose = std::string("A ") + (member.isVideo ? "video" : "photo") + " that looks like " +
                                 policy.display(keeper.url()) + " (" + std::to_string(keeper.width) + " × " +
                                 std::to_string(keeper.height) + "), which stays. This one is " +
                                 std::to_string(member.width) + " × " + std::to_string(member.height) + ".";
        made.push_back(frame(std::string(RunNaming::similarRule), member.url(), policy, lose,
                             "Put it back from the Trash. It isn't an identical copy, so check them side by side first.",
                             std::move(check), Comeback::gone));
    }
    return made;
}

}  // namespace tesset::Declutter
