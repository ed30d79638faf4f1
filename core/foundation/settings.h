#pragma once
#include "core/foundation/protection_policy.h"
#include "platform/mounted_volumes.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Trash reminder, low-space and notification choices.
struct ReminderSettings {
    bool trashReminder = true;
    int trashReminderDays = 7;              // 1...90
    int64_t lowSpaceBytes = 20'000'000'000;  // 1 GB ... 500 GB
    bool notifications = false;
    bool notifyAfterScheduledRuns = true;
    bool lowSpaceAlert = false;

    bool needsBackgroundAgent() const { return notifications && (trashReminder || lowSpaceAlert); }
    void clamp();
    bool operator==(const ReminderSettings&) const = default;
};

// The holding area's choices.
struct HoldingSettings {
    bool enabled = false;
    int days = 7;  // 1...30
    bool autoPutBack = true;
    bool waitForBackup = false;

    static constexpr std::array<int, 4> dayChoices{3, 7, 14, 30};
    void clamp();
    bool operator==(const HoldingSettings&) const = default;
};

enum class Audience { everyday, developer };
inline constexpr std::array<Audience, 2> allAudiences{Audience::everyday, Audience::developer};
std::string toString(Audience audience);
std::optional<Audience> parseAudience(std::string_view raw);
std::string title(Audience audience);
// `developer` when developer tools are installed or the home folder holds a typical tool folder.
Audience guessAudience(const std::filesystem::path& home, bool developerToolsInstalled);

// The user's settings, stored as settings.json in the support directory.
struct TessetSettings {
    TessetSettings() = default;
    // The three lists as given, everything else at its default.
    TessetSettings(std::optional<std::vector<std::string>> projectFolders, std::vector<std::string> protectedFolders,
                   std::optional<std::vector<std::string>> cleanupFolders)
        : projectFolders(std::move(projectFolders)),
          protectedFolders(std::move(protectedFolders)),
          cleanupFolders(std::move(cleanupFolders)) {}

    std::optional<std::vector<std::string>> projectFolders;  // none: the default project folders
    std::vector<std::string> protectedFolders;
    std::optional<std::vector<std::string>> cleanupFolders;  // none: the default cleanup folders
    int64_t duplicateMinimumBytes = 1'000'000;
    ReminderSettings reminders;
    std::optional<Audience> audience;
    HoldingSettings holding;
    bool declutterEverywhere = false;

    static const std::vector<std::string>& defaultCleanupFolderNames();  // Downloads, Desktop, Documents, Movies

    // The protection policy of a run: the user's protected, project and cleanup folders.
    ProtectionPolicy policy(const std::filesystem::path& home) const;
    std::vector<std::filesystem::path> projectRoots(const std::filesystem::path& home) const;
    std::vector<std::filesystem::path> cleanupRoots(const std::filesystem::path& home) const;
    // The home folder, its standard folders, the shared folder, then `drives` (or the attached drives).
    static std::vector<std::filesystem::path> everywhereRoots(
        const std::filesystem::path& home, const std::filesystem::path& sharedFolder,
        const std::optional<std::vector<std::filesystem::path>>& drives);
    // Writable local browsable volumes other than the home folder's.
    static std::vector<std::filesystem::path> attachedDrives(const std::filesystem::path& home);
    static std::vector<std::filesystem::path> attachedDrives(const std::filesystem::path& home,
                                                             const std::vector<platform::MountedVolume>& volumes);

    bool operator==(const TessetSettings&) const = default;
};

// Every field; the three optional ones only when present.
nlohmann::json toJson(const TessetSettings& settings);
// Every key optional, unknown keys ignored, numbers clamped; absent when a value has the wrong
// type or the audience is unknown.
std::optional<TessetSettings> settingsFromJson(const nlohmann::json& json);

}  // namespace tesset
