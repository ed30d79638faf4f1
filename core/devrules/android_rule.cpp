/*
 * Decides which Android folders are offered for cleanup and whether each is kept, left to the user
 * or counted as safe. It first collects the emulators and the names of those running, then goes
 * through emulators, system images, NDKs, Android Studio caches and the old build cache, adding
 * everything to one output through one FolderOffers. The emulator list serves twice: for the
 * emulators' own items and for finding the images in use. What must stay is still listed, as a
 * protected item whose action is to keep it.
 */
#include "core/devrules/android_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/rule_text.h"
#include "core/devrules/shell_word.h"
#include "core/devrules/version_number.h"
#include "core/foundation/file_system.h"

#include <sys/stat.h>

namespace tesset {

RuleOutput AndroidRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    const std::filesystem::path& home = context.home;
    const std::filesystem::path sdk = sdkRoot(home);
    const std::vector<AndroidEmulator> all = emulators(avdHome(home));
    // Asked once, so every emulator is judged against the same set of names. The member is public
    // and may have been emptied since construction, hence the check; nothing counts as running
    // then.
    const std::set<std::string> running = runningEmulators ? runningEmulators() : std::set<std::string>{};
    auto displayName = [](std::string name) {
        for (char& c : name)
            if (c == '_') c = ' ';
        return name;
    };

    // Emulators are removed by avdmanager only: the folder carries a URL for measuring, never a move.
    const std::filesystem::path avdmanager = sdk / "cmdline-tools/latest/bin/avdmanager";
    // Without avdmanager there is no command to hand to the user, so every emulator then becomes a
    // protected item, running or not.
    const bool haveTool = FileSystem::status(avdmanager).has_value();
    for (const AndroidEmulator& emulator : all) {
        const bool isRunning = running.contains(emulator.name);
        // Leaves out only the emulator's own item. The emulator remains in "all", so its system
        // image still counts as used further down.
        if (!offers.admit(emulator.folder)) continue;
        const std::string title = "Emulator \u00b7 " + displayName(emulator.name);
        if (!isRunning && haveTool) {
            CleanupItem item = offers.item(
                emulator.folder,
                {"android.emulator", title, Ecosystem::android, Tier::decision,
                 "An Android emulator, with the apps and data on it. They go for good. Its system image stays until "
                 "you remove that too.",
                 "Make a new one in Android Studio's Device Manager."});
            // The command takes the real name, not the one in the title: "Pixel_7" is shown as
            // "Pixel 7" but must reach avdmanager with its underscore. Path and name both go
            // through shellWord() because the text is meant for a shell.
            item.action = CleanupAction::runYourself(shellWord(avdmanager.native()) + " delete avd -n " +
                                                     shellWord(emulator.name));
            item.comeback = Comeback::gone;
            output.items.push_back(std::move(item));
        } else {
            CleanupItem item = offers.item(
                emulator.folder,
                {"android.emulator", title, Ecosystem::android, Tier::protected_,
                 "An Android emulator with the apps and data on it. Delete one in Android Studio's Device Manager if "
                 "you no longer need it. Mivane doesn't remove emulators itself.",
                 "", isRunning ? std::vector<std::string>{"Running now."} : std::vector<std::string>{}});
            // Overrides the action and comeback the item came with: nothing is removed, so there
            // is nothing to get back.
            item.action = CleanupAction::keep();
            item.comeback = std::nullopt;
            output.items.push_back(std::move(item));
        }
    }

    // An emulator whose image is unknown might use any of them, so a single one keeps every image.
    // The first such name, in name order, is remembered for the explanation.
    std::optional<std::string> unreadable;
    for (const AndroidEmulator& emulator : all)
        if (!emulator.systemImage && !unreadable) unreadable = emulator.name;
    for (const std::string& identity : systemImages(sdk)) {
        const std::filesystem::path folder = sdk / identity;
        std::string label;
        bool first = true;
        {
            std::string_view rest = identity;
            bool skippedRoot = false;
            while (!rest.empty()) {
                auto slash = rest.find('/');
                std::string_view piece = rest.substr(0, slash);
                // The last piece has no slash after it, so the rest must be emptied explicitly.
                // npos + 1 wraps round to 0, and substr(0) would return the same piece forever.
                rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
                if (piece.empty()) continue;
                if (!skippedRoot) {
                    skippedRoot = true;
                    continue;
                }
                label += (first ? "" : " \u00b7 ") + std::string(piece);
                first = false;
            }
        }
        std::vector<std::string> users;
        // Comparing the text is enough because normalized() and systemImages() give the same form.
        // An emulator with no known image equals none of them.
        for (const AndroidEmulator& emulator : all)
            if (emulator.systemImage == identity) users.push_back(displayName(emulator.name));
        // Known users come first because they explain more; the unreadable emulator is named only
        // for an image nobody is known to use. An image is offered only if no reason is set.
        std::optional<std::string> reason;
        if (!users.empty())
            reason = "Used by " + RuleText::list(users) + ", so it stays.";
        else if (unreadable)
            reason = "Mivane couldn't read which system image " + *unreadable + " uses, so every image stays.";
        if (!offers.admit(folder)) continue;
        const std::string title = "System image \u00b7 " + label;
        if (reason) {
            CleanupItem item = offers.item(folder, {"android.system-image", title, Ecosystem::android,
                                                    Tier::protected_, *reason, ""});
            item.action = CleanupAction::keep();
            item.comeback = std::nullopt;
            output.items.push_back(std::move(item));
        } else {
            output.items.push_back(offers.item(
                folder, {"android.system-image", title, Ecosystem::android, Tier::decision,
                         "An Android system image no emulator uses.",
                         "Download it again in Android Studio \u203a SDK Manager (needs network) if you make an "
                         "emulator with it."}));
        }
    }

    std::vector<std::filesystem::path> ndks;
    for (const auto& entry : FileSystem::children(sdk / "ndk")) {
        auto status = FileSystem::status(entry);
        if (status && S_ISDIR(status->st_mode)) ndks.push_back(entry);
    }
    // A lone NDK is not offered, whatever its age. With "25.2.1" and "26.1.0" installed, the older
    // one is offered and its text names the one that stays.
    if (ndks.size() >= 2) {
        std::vector<std::string> names;
        for (const auto& ndk : ndks) names.push_back(ndk.filename().string());
        const std::string newest = *VersionNumber::newest(names);
        for (const auto& ndk : ndks) {
            const std::string name = ndk.filename().string();
            // Folder names are unique within "ndk", so this leaves out exactly one entry.
            if (name == newest) continue;
            offers.offer(output, ndk,
                         {"android.ndk", "Android NDK " + name, Ecosystem::android, Tier::decision,
                          "An older NDK for building native (C and C++) code. NDK " + newest + " stays.",
                          "Android Studio downloads it again when a project asks for this version (needs network)."});
        }
    }
    // Handled apart from the versions above: it sits outside "ndk", so it neither counts towards
    // the two NDKs needed there nor takes part in the comparison.
    offers.offer(output, sdk / "ndk-bundle",
                 {"android.ndk", "Android NDK (old ndk-bundle)", Ecosystem::android, Tier::decision,
                  "The old single-version NDK folder that newer Android Studio versions no longer use.",
                  "Install an NDK version in Android Studio \u203a SDK Manager if a project still needs it (needs "
                  "network)."});
    for (const auto& entry : FileSystem::children(home / "Library/Caches/Google")) {
        const std::string name = entry.filename().string();
        // "AndroidStudio" has 13 characters, so the substr(13) below leaves the version:
        // "AndroidStudio2024.1" is shown as "2024.1". This check also guarantees the name is long
        // enough, as substr() throws when it starts past the end.
        if (!name.starts_with("AndroidStudio")) continue;
        offers.offer(output, entry,
                     {"android.studio-cache", "Android Studio caches \u00b7 " + name.substr(13), Ecosystem::android,
                      Tier::safe, "Indexes and caches Android Studio keeps for this version.",
                      "Android Studio rebuilds them when it opens. Indexing takes a while the first time."});
    }
    offers.offer(output, home / ".android/build-cache",
                 {"android.build-cache", "Android build cache (old)", Ecosystem::android, Tier::safe,
                  "A build cache older Android Gradle plugin versions used.", "Current Android builds don't use it."});
    return output;
}

}  // namespace tesset
