/*
 * Offers Xcode's build cache, archives and device-support folders for cleanup. The preference
 * function supplies Xcode's settings, derivedDataFolders turns them into folders plus at most one
 * warning, and candidates passes each folder to FolderOffers with its texts and tier. The build
 * cache is offered as safe, while archives and device support are left as a decision for the user.
 */
#include "core/devrules/xcode_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/foundation/file_system.h"
#include "platform/app_preferences.h"

namespace tesset {

XcodeRule::XcodeRule(Preference preference_) : preference(std::move(preference_)) {
    // An empty function falls back to Xcode's real settings, because derivedDataFolders calls
    // preference without testing it.
    if (!preference) preference = xcodePreference;
}

std::optional<std::string> XcodeRule::xcodePreference(const std::string& key) {
    return platform::appPreferenceString("com.apple.dt.Xcode", key);
}

const std::vector<std::string>& XcodeRule::platforms() {
    static const std::vector<std::string> names{"iOS", "watchOS", "tvOS", "visionOS", "macOS"};
    return names;
}

XcodeRule::DerivedData XcodeRule::derivedDataFolders(const std::filesystem::path& home) const {
    DerivedData result{{home / "Library/Developer/Xcode/DerivedData"}, std::nullopt};
    std::optional<std::string> value = preference("IDEDerivedDataPathOverride");
    // Read only when the first key is absent. A first value that is present but blank still counts
    // as set, and then just the default folder is returned.
    if (!value) value = preference("IDECustomDerivedDataLocation");
    if (!value) return result;
    const auto first = value->find_first_not_of(" \t");
    if (first == std::string::npos) return result;
    // The end is searched only after a non-blank character was found, so find_last_not_of can't
    // fail here. " /Volumes/DD " has first = 1 and last = 11, which gives 11 characters.
    const std::string trimmed = value->substr(first, value->find_last_not_of(" \t") - first + 1);
    std::string path = trimmed;
    // Only "~" alone or "~/…" is this user's home; "~name" is somebody else's, so no folder of ours.
    if (trimmed == "~" || trimmed.starts_with("~/")) path = home.native() + trimmed.substr(1);
    // An absolute location is added to the default folder and doesn't replace it, so what was
    // built before the setting changed is still found.
    if (path.starts_with("/")) {
        result.folders.emplace_back(path);
        return result;
    }
    // A relative value with a slash, such as "build/DD", names no single place, so it yields a
    // warning and no folder. A bare name like "DD" passes without one.
    if (trimmed.find('/') != std::string::npos)
        result.warning = "Xcode keeps DerivedData inside each project (" + trimmed +
                         "); Mivane only finds them when that's a single folder name.";
    return result;
}

RuleOutput XcodeRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    const DerivedData derived = derivedDataFolders(context.home);
    for (const auto& folder : derived.folders)
        offers.offer(output, folder,
                     {"xcode.derived-data", "Xcode build cache", Ecosystem::xcode, Tier::safe,
                      "Build products and the index Xcode keeps for your projects.",
                      "Xcode rebuilds it the next time you build. The first build and indexing take longer."});
    const std::filesystem::path xcode = context.home / "Library/Developer/Xcode";
    offers.offer(output, xcode / "Archives",
                 {"xcode.archives", "Xcode archives", Ecosystem::xcode, Tier::decision,
                  "Archived app builds and their debug symbols, which you need to read crash reports for those "
                  "versions.",
                  "It doesn't. Only archiving those exact versions again recreates them.",
                  {"Keep these for any version people still use."}});
    for (const std::string& platform : platforms()) {
        // Each child of a platform's folder becomes its own offer, so the user can drop one OS
        // version and keep another. The folder's name goes into the title.
        for (const auto& folder : FileSystem::children(xcode / (platform + " DeviceSupport")))
            offers.offer(output, folder,
                         {"xcode.device-support", platform + " device support \u00b7 " + folder.filename().string(),
                          Ecosystem::xcode, Tier::decision,
                          "Debug symbols Xcode copied from a device running this version.",
                          "Xcode copies them again the next time you connect a device running this version. That "
                          "can take several minutes."});
    }
    if (derived.warning) output.warnings.push_back(*derived.warning);
    return output;
}

}  // namespace tesset
