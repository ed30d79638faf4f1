/*
 * Lists the device software files kept in a few folders under the iTunes library, one item per
 * file. The table supplies both the folder to search and the device name used in the item's text,
 * so a new kind of device needs only a new row.
 */
#include "core/scan/device_updates_rule.h"

#include "core/foundation/file_system.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

namespace tesset {

const std::vector<DeviceUpdatesRule::Folder>& DeviceUpdatesRule::folders() {
    static const std::vector<Folder> table{
        {"iPhone Software Updates", "iPhone"},
        {"iPad Software Updates", "iPad"},
        {"iPod Software Updates", "iPod"},
    };
    return table;
}

RuleOutput DeviceUpdatesRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    for (const Folder& row : folders()) {
        const std::filesystem::path folder = context.home / "Library/iTunes" / row.folder;
        const std::string& n = row.device;
        for (const std::string& name : FileSystem::childNames(folder)) {
            // The ending is compared in lower case, so "Restore.IPSW" is accepted as well.
            if (!Text::asciiLowercased(name).ends_with(".ipsw")) continue;
            const std::filesystem::path file = folder / name;
            const auto info = FileSystem::status(file);
            // A folder that happens to end in ".ipsw", or a file whose status can't be read, is
            // passed over.
            if (!info || !S_ISREG(info->st_mode)) continue;
            CleanupItem item(ruleID, n + " software update", context.policy.display(file), file, Ecosystem::devices,
                             Tier::safe, CleanupAction::moveToTrash(),
                             "An update Finder downloaded to update or restore an " + n + " (" + name +
                                 "). It isn't a backup; your backups are elsewhere.",
                             "Finder downloads the update again if it updates or restores a device.");
            item.waitsFor = std::vector<std::string>{};
            item.comeback = Comebacks::usual(ruleID);
            output.items.push_back(std::move(item));
        }
    }
    return output;
}

}  // namespace tesset
