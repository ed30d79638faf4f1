#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// An Android virtual device found in the emulator folder.
struct AndroidEmulator {
    std::string name;
    std::filesystem::path folder;            // its data folder (".avd")
    std::optional<std::string> systemImage;  // "system-images/android-34/google_apis/arm64-v8a"
    bool operator==(const AndroidEmulator&) const = default;
};

// Android emulators (offered as avdmanager's command, never moved), unused system images, older
// NDKs, Android Studio's caches and the old build cache.
struct AndroidRule : CleanupRule {
    using RunningEmulators = std::function<std::set<std::string>()>;

    static inline const std::string ruleID = "android";

    Environment environment;
    RunningEmulators runningEmulators;

    explicit AndroidRule(Environment environment = {}, RunningEmulators runningEmulators = runningEmulatorNames);

    // ANDROID_HOME, then ANDROID_SDK_ROOT when absolute, else ~/Library/Android/sdk.
    std::filesystem::path sdkRoot(const std::filesystem::path& home) const;
    // ANDROID_AVD_HOME, ANDROID_USER_HOME/avd when absolute, else ~/.android/avd.
    std::filesystem::path avdHome(const std::filesystem::path& home) const;

    // The wanted keys a key=value file defines (the last line wins); empty when the file can't be
    // read or holds 1,000,000 bytes or more.
    static std::map<std::string, std::string> iniValues(const std::filesystem::path& file,
                                                        const std::set<std::string>& keys);
    // Without surrounding spaces and tabs and without trailing "/".
    static std::string normalized(std::string_view text);
    static std::optional<std::string> systemImage(const std::filesystem::path& emulatorFolder);
    // By name; an ".ini" file wins over an ".avd" folder of the same name.
    static std::vector<AndroidEmulator> emulators(const std::filesystem::path& avdFolder);
    // "system-images/<api>/<tag>/<abi>" of every image folder, in listing order.
    static std::vector<std::string> systemImages(const std::filesystem::path& sdk);
    // The "-avd" names of the emulator processes running now.
    static std::set<std::string> runningEmulatorNames();

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
