/*
 * Works out the folders a run deals with from the user's choices, and carries those choices to and
 * from JSON. policy() gathers roots through projectRoots() and cleanupRoots(), which prefer a
 * stored list over the defaults, then filters both lists before building the final policy.
 * Decoding starts from default values and overlays what Reader finds; a WrongType thrown at any
 * depth is caught in settingsFromJson(), so one known key of the wrong type discards the whole
 * result. Ranges are enforced while decoding, not while encoding or computing roots.
 */
#include "core/foundation/settings.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/default_project_roots.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace tesset {

void ReminderSettings::clamp() {
    trashReminderDays = std::clamp(trashReminderDays, 1, 90);
    // The type is spelled out because std::clamp needs one type for all its arguments, and the
    // first literal fits an int while the second doesn't.
    lowSpaceBytes = std::clamp<int64_t>(lowSpaceBytes, 1'000'000'000, 500'000'000'000);
}

void HoldingSettings::clamp() { days = std::clamp(days, 1, 30); }

// These words are what toJson() stores and parseAudience() matches exactly, so changing one side
// alone makes saved settings undecodable.
std::string toString(Audience audience) { return audience == Audience::developer ? "developer" : "everyday"; }

std::optional<Audience> parseAudience(std::string_view raw) {
    if (raw == "everyday") return Audience::everyday;
    if (raw == "developer") return Audience::developer;
    return std::nullopt;
}

std::string title(Audience audience) {
    return audience == Audience::developer ? "I write software" : "Everyday use";
}

namespace {

std::optional<dev_t> deviceNoFollow(const std::filesystem::path& path) {
    const auto st = FileSystem::status(path);
    if (!st) return std::nullopt;
    return st->st_dev;
}

std::optional<dev_t> device(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

std::vector<std::filesystem::path> folderURLs(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

}  // namespace

Audience guessAudience(const std::filesystem::path& home, bool developerToolsInstalled) {
    if (developerToolsInstalled) return Audience::developer;
    for (const char* name : {".npm", ".gradle", ".cargo", "go/pkg", ".docker", ".pyenv", ".nvm",
                             "Library/Developer/Xcode", "Library/Android/sdk"}) {
        if (FileSystem::isFolder(home / name)) return Audience::developer;
    }
    return Audience::everyday;
}

const std::vector<std::string>& TessetSettings::defaultCleanupFolderNames() {
    static const std::vector<std::string> names{"Downloads", "Desktop", "Documents", "Movies"};
    return names;
}

ProtectionPolicy TessetSettings::policy(const std::filesystem::path& home) const {
    const auto neverTouch = folderURLs(protectedFolders);
    // The settings file may have been edited by hand: each root passes the test it passed when chosen.
    const ProtectionPolicy plain(home, neverTouch, {}, {}, ProtectionPolicy::defaultSystemPrefixes(), std::nullopt);
    // Works on its own copy, so a dropped root disappears from the policy but stays in the
    // settings.
    auto passing = [&](std::vector<std::filesystem::path> roots) {
        // True drops the root. One with a problem that exists on disk goes; the same root while
        // absent stays, unless pathProblem() objects to the path itself.
        std::erase_if(roots, [&](const std::filesystem::path& root) {
            if (!plain.cleanupFolderProblem(root)) return false;
            // A folder not there now (a drive not plugged in) holds nothing to move; it stays listed.
            return ProtectionPolicy::pathProblem(root) || FileSystem::status(root);
        });
        return roots;
    };
    return ProtectionPolicy(home, neverTouch, passing(projectRoots(home)), passing(cleanupRoots(home)),
                            ProtectionPolicy::defaultSystemPrefixes(), std::nullopt);
}

std::vector<std::filesystem::path> TessetSettings::projectRoots(const std::filesystem::path& home) const {
    // A stored empty list counts as a choice and gives no roots; only an absent one brings the
    // defaults.
    if (!projectFolders) return DefaultProjectRoots::defaultProjectRoots(home);
    return folderURLs(*projectFolders);
}

std::vector<std::filesystem::path> TessetSettings::cleanupRoots(const std::filesystem::path& home) const {
    // Wins over a stored cleanup list, which is then ignored. Passing no drives makes
    // everywhereRoots() look up the attached ones.
    if (declutterEverywhere) return everywhereRoots(home, "/Users/Shared", std::nullopt);
    if (cleanupFolders) return folderURLs(*cleanupFolders);
    std::vector<std::filesystem::path> roots;
    for (const auto& name : defaultCleanupFolderNames()) {
        const std::filesystem::path url = home / name;
        // A link to a folder counts; the unresolved path is kept.
        if (FileSystem::isFolder(Paths::resolvingLinks(url))) roots.push_back(url);
    }
    return roots;
}

std::vector<std::filesystem::path> TessetSettings::everywhereRoots(
    const std::filesystem::path& home, const std::filesystem::path& sharedFolder,
    const std::optional<std::vector<std::filesystem::path>>& drives) {
    // Home goes in unchecked, and the folders after it lie inside it, so the roots overlap and
    // callers can't treat them as disjoint.
    std::vector<std::filesystem::path> roots{home};
    for (const char* name : {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures", "Public"}) {
        if (FileSystem::isFolder(home / name)) roots.push_back(home / name);
    }
    if (FileSystem::isFolder(sharedFolder)) roots.push_back(sharedFolder);
    // An empty list counts as given: no drives are added and the mounted volumes aren't read.
    const auto attached = drives ? *drives : attachedDrives(home);
    roots.insert(roots.end(), attached.begin(), attached.end());
    return roots;
}

std::vector<std::filesystem::path> TessetSettings::attachedDrives(const std::filesystem::path& home) {
    return attachedDrives(home, platform::mountedVolumes());
}

std::vector<std::filesystem::path> TessetSettings::attachedDrives(
    const std::filesystem::path& home, const std::vector<platform::MountedVolume>& volumes) {
    // Read once for comparison with the volumes. If just one of the two devices is unknown they
    // differ, and the volume is kept.
    const auto homeDevice = deviceNoFollow(home);
    std::vector<std::filesystem::path> drives;
    for (const auto& volume : volumes) {
        if (volume.isHidden || !volume.valuesReadable || volume.isRootFileSystem || !volume.isLocal ||
            volume.isBrowsable == false || volume.isReadOnly) {
            continue;
        }
        const std::string path = volume.path.string();
        if (path.starts_with("/System/Volumes")) continue;
        // Two unknown devices count as the same volume.
        if (device(volume.path) == homeDevice) continue;
        drives.push_back(volume.path);
    }
    return drives;
}

// MARK: JSON

nlohmann::json toJson(const TessetSettings& s) {
    nlohmann::json json = nlohmann::json::object();
    // Left out when absent rather than written as an empty list, which would read back as a choice
    // of no folders.
    if (s.projectFolders) json["projectFolders"] = *s.projectFolders;
    json["protectedFolders"] = s.protectedFolders;
    if (s.cleanupFolders) json["cleanupFolders"] = *s.cleanupFolders;
    json["duplicateMinimumBytes"] = s.duplicateMinimumBytes;
    // A braced list becomes a JSON object only while every element is a pair starting with a
    // string; one stray element would make it an array.
    json["reminders"] = {
        {"trashReminder", s.reminders.trashReminder},
        {"trashReminderDays", s.reminders.trashReminderDays},
        {"lowSpaceBytes", s.reminders.lowSpaceBytes},
        {"notifications", s.reminders.notifications},
        {"notifyAfterScheduledRuns", s.reminders.notifyAfterScheduledRuns},
        {"lowSpaceAlert", s.reminders.lowSpaceAlert},
    };
    if (s.audience) json["audience"] = toString(*s.audience);
    json["holding"] = {
        {"enabled", s.holding.enabled},
        {"days", s.holding.days},
        {"autoPutBack", s.holding.autoPutBack},
        {"waitForBackup", s.holding.waitForBackup},
    };
    json["declutterEverywhere"] = s.declutterEverywhere;
    return json;
}

namespace {

// Reads one optional key of an object. Absent or null keeps `out`; a value of the wrong type
// makes the whole file unreadable (throws, caught by the caller).
struct Reader {
    // Borrowed, not copied: the JSON must outlive the reader and the pointers find() returns.
    const nlohmann::json& object;

    const nlohmann::json* find(const char* key) const {
        auto it = object.find(key);
        if (it == object.end() || it->is_null()) return nullptr;
        return &*it;
    }
    // Not derived from std::exception, so a handler for that type misses it; settingsFromJson()
    // has to catch it by name.
    struct WrongType {};

    void read(const char* key, bool& out) const {
        if (auto v = find(key)) {
            // Tested first because get() on another type throws the library's own exception, which
            // settingsFromJson() doesn't catch. A 0 or 1 is refused as well.
            if (!v->is_boolean()) throw WrongType{};
            out = v->get<bool>();
        }
    }
    void read(const char* key, int64_t& out) const {
        if (auto v = find(key)) out = integer(*v);
    }
    void read(const char* key, std::vector<std::string>& out) const {
        if (auto v = find(key)) out = texts(*v);
    }
    void read(const char* key, std::optional<std::vector<std::string>>& out) const {
        if (auto v = find(key)) out = texts(*v);
    }

    static int64_t integer(const nlohmann::json& v) {
        // is_number_integer() is true for unsigned values too, so they are excluded here and
        // range-checked below. The parser stores 7 as unsigned and -7 as signed.
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
        if (v.is_number_unsigned()) {
            const uint64_t u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(INT64_MAX)) throw WrongType{};
            return static_cast<int64_t>(u);
        }
        if (v.is_number_float()) {
            // A whole number written with a fraction part still reads, as it does elsewhere.
            const double d = v.get<double>();
            // 7.0 reads as 7 and 7.5 is refused. The bounds sit just inside the int64 range, about
            // 9.22e18, since converting a double beyond it is undefined; NaN fails the first test
            // because it equals nothing.
            if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18) throw WrongType{};
            return static_cast<int64_t>(d);
        }
        throw WrongType{};
    }
    static std::vector<std::string> texts(const nlohmann::json& v) {
        if (!v.is_array()) throw WrongType{};
        std::vector<std::string> out;
        for (const auto& item : v) {
            // One item that isn't a string fails the whole list, so a protected folder can't be
            // dropped unnoticed.
            if (!item.is_string()) throw WrongType{};
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    const nlohmann::json* nested(const char* key) const {
        auto v = find(key);
        if (v && !v->is_object()) throw WrongType{};
        return v;
    }
};

}  // namespace

std::optional<TessetSettings> settingsFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    try {
        TessetSettings s;
        const Reader top{json};
        top.read("projectFolders", s.projectFolders);
        top.read("protectedFolders", s.protectedFolders);
        top.read("cleanupFolders", s.cleanupFolders);
        top.read("duplicateMinimumBytes", s.duplicateMinimumBytes);
        // Zero and negative sizes become 1; there is no upper limit.
        s.duplicateMinimumBytes = std::max<int64_t>(s.duplicateMinimumBytes, 1);
        if (auto reminders = top.nested("reminders")) {
            const Reader r{*reminders};
            // Read as 64 bits and clamped before narrowing: 4294967303 gives 90, whereas a cast to
            // int first would turn it into 7.
            int64_t days = s.reminders.trashReminderDays;
            r.read("trashReminder", s.reminders.trashReminder);
            r.read("trashReminderDays", days);
            r.read("lowSpaceBytes", s.reminders.lowSpaceBytes);
            r.read("notifications", s.reminders.notifications);
            r.read("notifyAfterScheduledRuns", s.reminders.notifyAfterScheduledRuns);
            r.read("lowSpaceAlert", s.reminders.lowSpaceAlert);
            s.reminders.trashReminderDays = static_cast<int>(std::clamp<int64_t>(days, 1, 90));
            // Brings lowSpaceBytes into range; the days already are.
            s.reminders.clamp();
        }
        if (auto audience = top.find("audience")) {
            if (!audience->is_string()) return std::nullopt;
            s.audience = parseAudience(audience->get<std::string>());
            if (!s.audience) return std::nullopt;
        }
        if (auto holding = top.nested("holding")) {
            const Reader h{*holding};
            // Same order as for the reminder days: the clamp comes before the cast, so 45 ends as
            // 30.
            int64_t days = s.holding.days;
            h.read("enabled", s.holding.enabled);
            h.read("days", days);
            h.read("autoPutBack", s.holding.autoPutBack);
            h.read("waitForBackup", s.holding.waitForBackup);
            s.holding.days = static_cast<int>(std::clamp<int64_t>(days, 1, 30));
        }
        top.read("declutterEverywhere", s.declutterEverywhere);
        return s;
    } catch (const Reader::WrongType&) {
        return std::nullopt;
    }
}

}  // namespace tesset
