/*
 * Sorts the bytes of cleared items into three groups by how long the room will last, then puts the
 * result into words. An item's place is tested before its comeback, so each item lands in exactly
 * one group. What is still in the Trash travels beside the groups and is left out of their total.
 */
#include "core/space/free_space_split.h"

#include "core/devrules/rule_text.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/protection_policy.h"
#include "core/scan/cleanup_item.h"

namespace tesset {

FreeSpaceSplit FreeSpaceSplit::of(const std::vector<CleanupItem>& items, const std::filesystem::path& home,
                                  int64_t stillInTrash) {
    // The closing slash keeps a neighbour such as Library/CachesOld from matching.
    const std::string caches = ProtectionPolicy::key(home / "Library/Caches") + "/";
    const std::string logs = ProtectionPolicy::key(home / "Library/Logs") + "/";
    FreeSpaceSplit split;
    for (const auto& item : items) {
        const int64_t bytes = item.size ? item.size->freeableBytes : 0;
        // An item without a URL gets an empty key, which matches neither folder, so its comeback
        // decides.
        const std::string key = item.url ? ProtectionPolicy::key(*item.url) : std::string();
        if (key.starts_with(caches) || key.starts_with(logs)) {
            split.macOSMayClear += bytes;
        } else if (item.comeback == Comeback::byItself || item.comeback == Comeback::rebuild ||
                   item.comeback == Comeback::download) {
            split.comesBack += bytes;
        } else {
            split.staysFree += bytes;
        }
    }
    split.stillInTrash = stillInTrash;
    return split;
}

std::string FreeSpaceSplit::sentence() const {
    std::vector<std::string> clauses;
    if (staysFree > 0) clauses.push_back(ByteFormat::string(staysFree) + " stays free");
    if (comesBack > 0) clauses.push_back(ByteFormat::string(comesBack) + " can come back as you use your apps");
    if (macOSMayClear > 0)
        clauses.push_back(ByteFormat::string(macOSMayClear) + " macOS may clear itself when it needs room");
    std::string text;
    if (clauses.size() == 1) text = clauses.front() + ".";
    // With 3 GB staying and 1 GB coming back, the sentence opens with the 4 GB total; a single
    // clause needs none.
    if (clauses.size() > 1) text = "Of " + ByteFormat::string(total()) + ": " + RuleText::list(clauses) + ".";
    if (stillInTrash > 0) {
        if (!text.empty()) text += " ";
        text += ByteFormat::string(stillInTrash) +
                " you moved earlier is still in the Trash, taking up space until it's emptied.";
    }
    return text;
}

}  // namespace tesset
