#include "core/finders/declutter.h"

#include "core/finders/big_file_finder.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"

namespace tesset::Declutter {

CleanupItem frame(const std::string& ruleID, const std::filesystem::path& url, const ProtectionPolicy& policy,
                  std::string whatYouLose, std::string howItComesBack, PersonalFileCheck check,
                  std::optional<Comeback> comeback) {
    BulkWalk walk;
    walk.clonesAware = true;
    CleanupItem item(ruleID, Paths::lastComponent(url.string()), policy.display(url), url, Ecosystem::files,
                     Tier::decision, CleanupAction::moveToTrash(), std::move(whatYouLose), std::move(howItComesBack),
                     {}, std::nullopt, walk.run(url), std::move(check));
    item.fingerprint = Fingerprint::of(url);
    item.comeback = comeback;
    return item;
}

CleanupItem item(const BigFile& file, const ProtectionPolicy& policy, Date now) {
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

}  // namespace tesset::Declutter
