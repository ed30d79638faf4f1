#pragma once
#include "core/foundation/installed_apps.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class Calendar;

// One installed app with what the apps list shows about it.
struct AppUsage {
    // When the app was last opened, as far as the metadata index can say.
    struct LastUse {
        enum class Kind { opened, noRecord, notTracked };
        Kind kind = Kind::notTracked;
        std::optional<Date> date;  // opened only

        static LastUse opened(Date date) { return {Kind::opened, date}; }
        static LastUse noRecord() { return {Kind::noRecord, std::nullopt}; }
        static LastUse notTracked() { return {Kind::notTracked, std::nullopt}; }
        bool operator==(const LastUse&) const = default;
    };

    enum class Source { apple, appStore, elsewhere };
    enum class Chips { universal, appleSilicon, intelOnly, unknown };

    InstalledApp app;
    int64_t bytes = 0;  // freed by moving the bundle away
    LastUse lastUse;
    Source source = Source::elsewhere;
    Chips chips = Chips::unknown;
    std::optional<std::filesystem::path> uninstaller;
    bool hasAnotherCopy = false;  // another listed app carries the same bundle identifier

    AppUsage(InstalledApp app, int64_t bytes, LastUse lastUse, Source source = Source::elsewhere,
             Chips chips = Chips::unknown, std::optional<std::filesystem::path> uninstaller = std::nullopt,
             bool hasAnotherCopy = false);

    std::string id() const { return app.url.string(); }
    std::optional<Date> lastOpened() const { return lastUse.date; }
    // "Last opened March 3, 2025" and the like; the date in the calendar's zone.
    std::string lastUseText(const Calendar& calendar) const;
    std::string lastUseText() const;
    // "Opened 3 months ago" and the like, told relative to `now`.
    std::string lastUseShort(Date now) const;
    // Intel only on an Apple silicon Mac.
    bool needsRosetta() const;
    std::vector<std::string> cautions() const;

    bool operator==(const AppUsage&) const = default;
};

std::string toString(AppUsage::Source source);
std::optional<AppUsage::Source> parseAppSource(std::string_view raw);
std::string title(AppUsage::Source source);
std::string howItComesBack(AppUsage::Source source);

std::string toString(AppUsage::Chips chips);
std::optional<AppUsage::Chips> parseAppChips(std::string_view raw);
std::optional<std::string> title(AppUsage::Chips chips);

// The fixed filters of the apps list.
enum class AppFilter { all, idle, intelOnly, uninstaller, copies };

namespace AppFilters {
const std::vector<AppFilter>& all();
std::string toString(AppFilter filter);
std::optional<AppFilter> parse(std::string_view raw);
std::string title(AppFilter filter);
bool matches(AppFilter filter, const AppUsage& usage, Date now);
// Opened more than this long ago counts as idle.
inline constexpr int64_t idleSeconds = 31'536'000;
}  // namespace AppFilters

// The orders of the apps list.
enum class AppSort { largest, longestUnused, name };

namespace AppSorts {
const std::vector<AppSort>& all();
std::string toString(AppSort sort);
std::optional<AppSort> parse(std::string_view raw);
std::string title(AppSort sort);
// Stable: ties keep the given order.
std::vector<AppUsage> sorted(AppSort sort, std::vector<AppUsage> apps);
}  // namespace AppSorts

}  // namespace tesset
