/*
 * Picks the backup tools out of a list of installed apps by comparing lower-cased names with a
 * fixed list, and returns the matches sorted by name.
 */
#include "core/scan/backup_app.h"

#include "core/foundation/text.h"

#include <algorithm>

namespace tesset {

const std::vector<std::string>& BackupApp::knownNames() {
    static const std::vector<std::string> names = {"IDrive",      "Arq",         "Backblaze", "Carbon Copy Cloner",
                                                   "SuperDuper!", "CrashPlan"};
    return names;
}

std::vector<BackupApp> BackupApp::find(const std::vector<InstalledApp>& apps) {
    static const std::vector<std::string> lowered = [] {
        std::vector<std::string> out;
        for (const auto& name : knownNames()) out.push_back(Text::lowercased(name));
        return out;
    }();
    std::vector<BackupApp> found;
    for (const auto& app : apps) {
        const std::string name = Text::lowercased(app.name);
        const bool known = std::any_of(lowered.begin(), lowered.end(), [&](const std::string& known) {
            // The added space keeps a known name from matching inside a longer word: "Arq 7" is
            // found through "arq ", while "Arquivo" is not.
            return name == known || name.starts_with(known + " ");
        });
        if (known) found.push_back({app.name, app.url});
    }
    // Stable, so apps with equal names, such as two copies in different folders, keep their order
    // from `apps`.
    std::stable_sort(found.begin(), found.end(),
                     [](const BackupApp& a, const BackupApp& b) { return Text::nfc(a.name) < Text::nfc(b.name); });
    return found;
}

}  // namespace tesset
