/*
 * Holds one snapshot of the Mac's protection, filled by the static `read` and then judged by const
 * methods that consult nothing but the record and their arguments. The parse functions are public
 * statics that turn text into values, so they can be used without running a tool. A record doesn't
 * refresh itself; newer facts need another `read`.
 */
#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/iso_date.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// The state of the Mac's own protection. A fact that can't be read stays absent; nothing is guessed.
struct SystemProtection {
    std::optional<std::string> definitionsVersion;
    // Comes only from the tool's answer, so it can be absent while `definitionsVersion` holds a
    // bundle's version.
    std::optional<Date> definitionsInstalled;
    // Can be false as well as absent, unlike the background answer.
    std::optional<bool> launchScans;
    std::optional<bool> backgroundScans;  // true or absent, never false
    std::optional<int64_t> backgroundScannerRuns;
    std::optional<std::string> remediatorVersion;
    std::optional<bool> gatekeeper;
    std::optional<bool> systemIntegrity;
    // Oldest first, with one date for each version; the methods below rely on that order.
    std::vector<Date> definitionUpdates;
    std::optional<bool> installsSecurityResponses;
    std::optional<bool> checksForUpdates;
    std::optional<std::string> activeCopyVersion;
    std::optional<Date> activeCopyInstalled;
    std::optional<std::string> softwareUpdateCopyVersion;

    static inline const std::filesystem::path installHistory = "/Library/Receipts/InstallHistory.plist";
    static inline const std::filesystem::path softwareUpdatePreferences = "/Library/Preferences/com.apple.SoftwareUpdate.plist";
    static inline const std::filesystem::path xprotectBundle = "/Library/Apple/System/Library/CoreServices/XProtect.bundle";
    static inline const std::filesystem::path activeXProtectBundle = "/var/protected/xprotect/XProtect.bundle";
    static inline const std::filesystem::path remediator = "/Library/Apple/System/Library/CoreServices/XProtect.app";
    static inline const std::filesystem::path xprotectTool = "/usr/bin/xprotect";
    // Handed to each run separately. `read` makes up to five runs one after another, so the waits
    // can add up.
    static constexpr double toolTimeout = 15;

    // Where `read` looks; the defaults are the fixed locations.
    struct Sources {
        // The qualified names are needed: inside `Sources` a bare `installHistory` would mean the
        // member being initialized.
        std::filesystem::path installHistory = SystemProtection::installHistory;
        std::filesystem::path softwareUpdate = SystemProtection::softwareUpdatePreferences;
        std::filesystem::path activeCopy = SystemProtection::activeXProtectBundle;
        std::filesystem::path softwareUpdateCopy = SystemProtection::xprotectBundle;
        std::filesystem::path remediator = SystemProtection::remediator;
        // Whether the xprotect tool is an executable file (a test passes its own answer).
        std::function<bool()> xprotectIsExecutable;
    };

    static SystemProtection read(const CommandRunning& runner, const std::filesystem::path& installHistory,
                                 const std::filesystem::path& softwareUpdate, const std::filesystem::path& activeCopy,
                                 const std::filesystem::path& softwareUpdateCopy);
    static SystemProtection read(const CommandRunning& runner, const Sources& sources);

    static std::vector<Date> definitionUpdatesFrom(std::string_view installHistory);
    static std::optional<std::string> bundleVersion(const std::filesystem::path& bundle);
    static std::pair<std::optional<std::string>, std::optional<Date>> parseVersion(const std::string& output);
    static std::pair<std::optional<bool>, std::optional<bool>> parseStatus(const std::string& output);
    static std::optional<int64_t> parseRuns(const std::string& output);
    // "yyyy-MM-dd HH:mm:ss Z" with an offset such as "+0000", whatever the process locale.
    static std::optional<Date> parseInstalledDate(std::string_view text);

    std::optional<Date> lastDefinitionUpdate() const;
    bool activeCopyIsBehind() const;
    std::optional<double> usualUpdateInterval() const;  // seconds
    // False when no update date is known, so false doesn't prove the definitions are recent.
    bool definitionsLookOld(Date now) const;

    // Compares every field, so a changed run count alone makes two records differ.
    bool operator==(const SystemProtection&) const = default;
};

}  // namespace tesset
