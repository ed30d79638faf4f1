/*
 * Offers archived device backups that can be given up because the device's current backup has no
 * known problem. Each name in the backups folder has to yield an archive date, be a folder and
 * pass the check of the current backup before it becomes an item. Without permission to look, the
 * result is empty and carries no warning.
 */
#include "core/scan/device_backups_rule.h"

#include "core/foundation/file_system.h"
#include "core/foundation/folder_access.h"
#include "core/scan/backup_status.h"
#include "core/foundation/device_backups.h"

#include <sys/stat.h>

namespace tesset {

DeviceBackupsRule::DeviceBackupsRule(LookCheck canLook_) : canLook(std::move(canLook_)) {
    if (!canLook) {
        canLook = [](const std::filesystem::path& home) { return FullDiskAccess::isGranted(home).value_or(false); };
    }
}

RuleOutput DeviceBackupsRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    if (!canLook(context.home)) return output;
    const std::filesystem::path backups = context.home / DeviceBackups::folder;
    for (const std::string& name : FileSystem::childNames(backups)) {
        const auto date = DeviceBackups::archivedDate(name);
        if (!date) continue;
        // Joining an empty name ends the path in a slash, marking it as a folder; the status call
        // below uses the path without it.
        const std::filesystem::path archive = backups / name / "";
        const auto info = FileSystem::status(backups / name);
        if (!info || !S_ISDIR(info->st_mode)) continue;
        // Any problem reported here keeps the archive out of the results, since it may be the
        // device's only usable copy.
        if (DeviceBackups::currentBackupProblem(archive)) continue;
        const std::string d = BackupStatus::day(*date);
        CleanupItem item(ruleID, "iPhone or iPad backup from " + d, context.policy.display(archive), archive,
                         Ecosystem::devices, Tier::decision, CleanupAction::moveToTrash(),
                         "An archived copy of a device's backup, from " + d +
                             ". That device's current backup stays, and so does anything in iCloud.",
                         "It can't be made again. The device restores from its current backup, or from iCloud if "
                         "you use it.");
        item.waitsFor = std::vector<std::string>{};
        item.comeback = Comeback::gone;
        output.items.push_back(std::move(item));
    }
    return output;
}

}  // namespace tesset
