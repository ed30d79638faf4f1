/*
 * Decides which folders one rule run may offer and builds their items. `offer` goes through
 * `admit`, which tests for a real folder, then for a broad place, then for a repeat, and only then
 * builds the item. The keys in `seen_` last as long as the object, so one instance has to serve
 * the whole run.
 */
#include "core/devrules/folder_offers.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tesset {

namespace {

// Links are resolved first so that the target is judged. The mask says whether the file system
// reports the mount-root attribute at all; if it doesn't, or the bit is clear, device numbers
// decide: a folder on another device than its parent is a mount point, and one with its parent's
// inode is its own parent.
bool isVolumeRoot(const std::filesystem::path& folder) {
    const std::string resolved = Paths::resolvingLinks(folder.native());
    if (resolved == "/") return true;
    struct statx info {};
    if (::statx(AT_FDCWD, resolved.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    struct stat self {}, parent {};
    if (::lstat(resolved.c_str(), &self) != 0) return false;
    if (::stat(Paths::parent(resolved).c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev || (self.st_ino == parent.st_ino);
}

// The direction matters: `key` is the candidate and `place` the thing to protect. With a home of
// /home/ana, the candidate /home is broad, while /home/ana/x is not by this test.
bool holdsOrIs(std::string_view place, std::string_view key) {
    return place == key || ProtectionPolicy::isInsideKey(place, key);
}

}  // namespace

bool FolderOffers::isBroadPlace(const ProtectionPolicy& policy, const std::filesystem::path& folder) {
    const std::string key = ProtectionPolicy::key(folder);
    if (key == "/" || holdsOrIs(policy.homeKey(), key)) return true;
    for (const auto* areas : {&policy.hardAreas(), &policy.defaultAreas(), &policy.userAreas()})
        for (const auto& area : *areas)
            if (holdsOrIs(area.key, key)) return true;
    for (const auto& structural : policy.structuralKeys())
        if (holdsOrIs(structural, key)) return true;
    return isVolumeRoot(folder);
}

bool FolderOffers::admit(const std::filesystem::path& folder) {
    if (!FileSystem::isFolder(folder)) return false;
    if (isBroadPlace(context_.policy, folder)) return false;
    // Marking comes last, so a refused folder leaves no key behind.
    return seen_.insert(ProtectionPolicy::key(folder)).second;
}

CleanupItem FolderOffers::item(const std::filesystem::path& folder, const FolderOffer& what) const {
    CleanupItem item(what.ruleID, what.title, context_.policy.display(folder), folder / "", what.ecosystem, what.tier,
                     CleanupAction::moveToTrash(), what.whatYouLose, what.howItComesBack, what.notes);
    item.comeback = Comebacks::usual(what.ruleID);
    return item;
}

bool FolderOffers::offer(RuleOutput& output, const std::filesystem::path& folder, const FolderOffer& what) {
    if (!admit(folder)) return false;
    output.items.push_back(item(folder, what));
    return true;
}

}  // namespace tesset
