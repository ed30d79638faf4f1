/*
 * Converts between instants in whole seconds and the wall-clock fields of a time zone, and builds
 * date arithmetic and English date texts on that. Most methods split an instant with components(),
 * change a field and let date() carry any overflow back into a valid instant. The zone comes from
 * zone(), where null stands for UTC. A zone taken from the database passes a file check first,
 * whose results sit in one table shared by the whole process under a lock.
 */
#include "core/foundation/calendar.h"

#include "core/foundation/error.h"
#include "core/foundation/zone_file.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <map>
#include <mutex>

namespace tesset {

namespace {

// The date library trusts a zone's file, and asserts or throws library texts on a damaged one: each
// zone's file is checked before the library reads it, once per process.
struct CheckedZones {
    std::mutex lock;
    std::map<const date::time_zone*, bool> readable;
    // Set by the first zone that fails its check and left alone by later failures.
    std::optional<std::string> firstProblem;
};

CheckedZones& checkedZones() {
    static CheckedZones zones;
    return zones;
}

// The zone must not be null. The lock stays held during the file check, so threads asking for the
// same zone at once cause one check, and a bad result is remembered like a good one.
bool readable(const date::time_zone* zone) {
    auto& zones = checkedZones();
    const std::lock_guard held(zones.lock);
    if (const auto found = zones.readable.find(zone); found != zones.readable.end()) return found->second;
    const std::string name(zone->name());
    const auto problem = ZoneFile::problemOfZone(name);
    if (problem && !zones.firstProblem)
        zones.firstProblem = "Mivane couldn't read the time zone file \"" + (ZoneFile::folder() / name).string() +
                             "\", so it shows times in UTC (" + *problem + ").";
    zones.readable[zone] = !problem;
    return !problem;
}

}  // namespace

// Unlike the machine's own zone, a zone asked for by name has no fallback: an unknown name or a
// file that fails the check throws.
Calendar Calendar::named(std::string_view zoneName) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(zoneName);
    } catch (const std::exception&) {
        throw Error("The time zone \"" + std::string(zoneName) + "\" isn't known on this Mac.");
    }
    if (!readable(zone)) throw Error("The time zone \"" + std::string(zoneName) + "\" couldn't be read on this Mac.");
    return Calendar(zone);
}

// Absent until a zone has failed its check. Since current() puts off its lookup, a problem with
// the machine's zone shows up here only after something has needed that zone.
std::optional<std::string> Calendar::zoneProblem() {
    auto& zones = checkedZones();
    const std::lock_guard held(zones.lock);
    return zones.firstProblem;
}

// UTC is no zone of the database: it needs no file, so a machine whose zone files can't be read
// still has a calendar.
Calendar Calendar::utc() { return Calendar(nullptr); }

namespace {

// With no zone the count of seconds is kept and merely relabelled as local time, an offset of
// zero.
date::local_seconds toLocal(const date::time_zone* zone, Date when) {
    return zone ? zone->to_local(when) : date::local_seconds{when.time_since_epoch()};
}

}  // namespace

// The first weekday of the user's time locale: glibc gives a day counted from the date of a week's
// first day (Sunday 1997-11-30 in most locales).
static int localeFirstWeekday() {
    locale_t locale = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
    if (!locale) return 1;
    int weekday = 1;
    const char* first = ::nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, locale);
    // glibc hands this item back as a number in the pointer itself, not as the address of a
    // string, hence the cast. 19971130 is then cut into 1997, 11 and 30.
    const auto weekStart = static_cast<unsigned>(reinterpret_cast<uintptr_t>(::nl_langinfo_l(_NL_TIME_WEEK_1STDAY, locale)));
    if (first && *first >= 1 && *first <= 7 && weekStart > 10000101) {
        date::year_month_day ymd{date::year{static_cast<int>(weekStart / 10000)}, date::month{weekStart / 100 % 100},
                                 date::day{weekStart % 100}};
        // c_encoding counts from Sunday as 0, the result from Sunday as 1. A week start of Sunday
        // 1997-11-30 with a first day of 2 gives (0 + 2 - 1) % 7 + 1 = 2, Monday.
        if (ymd.ok()) weekday = static_cast<int>((date::weekday{date::sys_days{ymd}}.c_encoding() + *first - 1) % 7) + 1;
    }
    ::freelocale(locale);
    return weekday;
}

namespace {

// The zone TZ names (`tz`, empty when unset), else the system's; null (UTC) when neither reads.
const date::time_zone* machineZone(std::string_view tz) {
    if (!tz.empty()) {
        if (tz.front() == ':') tz.remove_prefix(1);
        try {
            const auto* zone = date::locate_zone(tz);
            // A known zone whose file fails the check ends the search as UTC; only an unknown name
            // goes on to the system's zone.
            return readable(zone) ? zone : nullptr;
        } catch (const std::exception&) {
            // An unknown zone name: the system's zone below, as the C library does.
        }
    }
    try {
        const auto* zone = date::current_zone();
        return readable(zone) ? zone : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

// The lookup state of a current() calendar, held by pointer so that copies share one lookup and
// its result.
struct Calendar::MachineZone {
    std::string tz;
    std::once_flag looked;
    const date::time_zone* zone = nullptr;
};

Calendar Calendar::current() {
    auto machine = std::make_shared<MachineZone>();
    // TZ is copied now, so a later change to the environment doesn't alter this calendar; the zone
    // itself is looked up on first use.
    if (const char* tz = std::getenv("TZ")) machine->tz = tz;
    return Calendar(std::move(machine), localeFirstWeekday());
}

const date::time_zone* Calendar::zone() const {
    if (!machine_) return zone_;
    // Threads that arrive together wait for a single lookup. A null result is kept too, so the
    // calendar then stays on UTC.
    std::call_once(machine_->looked, [&] { machine_->zone = machineZone(machine_->tz); });
    return machine_->zone;
}

std::string Calendar::zoneName() const {
    const auto* zone = this->zone();
    return zone ? std::string(zone->name()) : std::string("Etc/UTC");
}

Calendar Calendar::withFirstWeekday(int weekday) const {
    if (weekday < 1 || weekday > 7)
        throw Error("A week starts on a weekday from 1 (Sunday) to 7 (Saturday), not " + std::to_string(weekday) + ".");
    Calendar out = *this;
    out.firstWeekday_ = weekday;
    return out;
}

Calendar::Components Calendar::components(Date when) const {
    auto local = toLocal(zone(), when);
    // Rounds down rather than towards zero, so one second before 1970 falls on 31 December 1969 at
    // 23:59:59 and the time of day is not negative.
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::seconds> hms{local - day};
    Components c;
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    c.hour = static_cast<int>(hms.hours().count());
    c.minute = static_cast<int>(hms.minutes().count());
    c.second = static_cast<int>(hms.seconds().count());
    c.weekday = static_cast<int>(date::weekday{day}.c_encoding()) + 1;
    return c;
}

// Fields may lie outside their usual ranges, which addingDays(), start() and adding() rely on; the
// weekday is ignored.
Date Calendar::date(const Components& w) const {
    // Normalise the month first so that day and time overflow roll through real month lengths.
    int monthIndex = w.month - 1;
    // Division rounded down, so months before January work too: month 14 of 2023 becomes February
    // 2024, and month 0 of 2024 becomes December 2023.
    int year = w.year + (monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12));
    int month = monthIndex - (year - w.year) * 12 + 1;
    date::local_days firstOfMonth{date::year{year} / date::month{static_cast<unsigned>(month)} / 1};
    date::local_seconds local = firstOfMonth + date::days{w.day - 1} + std::chrono::hours{w.hour} +
                                std::chrono::minutes{w.minute} + std::chrono::seconds{w.second};
    const auto* zone = this->zone();
    if (!zone) return Date{local.time_since_epoch()};
    auto info = zone->get_info(local);
    switch (info.result) {
    case date::local_info::unique:
        return Date{local.time_since_epoch() - info.first.offset};
    // If clocks jump from 2:00 to 3:00, 2:30 becomes 3:00, not 3:30.
    case date::local_info::nonexistent:
        // The gap's end: the first instant after the skipped wall-clock times.
        return std::chrono::time_point_cast<std::chrono::seconds>(info.first.end);
    // A wall-clock time that occurs twice means its earlier occurrence, so an instant in the
    // second one doesn't survive a trip through components() and back.
    case date::local_info::ambiguous:
    default:
        return Date{local.time_since_epoch() - info.first.offset};
    }
}

Date Calendar::date(int year, int month, int day, int hour, int minute, int second) const {
    return date(Components{year, month, day, hour, minute, second, 0});
}

Date Calendar::startOfDay(Date when) const {
    auto c = components(when);
    return date(c.year, c.month, c.day);
}

// Keeps the wall-clock time rather than adding 24-hour steps, so a day across a clock change may
// last 23 or 25 hours.
Date Calendar::addingDays(Date when, int days) const {
    auto c = components(when);
    c.day += days;
    return date(c);
}

bool Calendar::isSameDay(Date a, Date b) const {
    return date::floor<date::days>(toLocal(zone(), a)) == date::floor<date::days>(toLocal(zone(), b));
}

// About 29,000 years either side of 1970: well inside what the time-zone library computes.
static constexpr int64_t reckonedSeconds = 915'000'000'000;

static bool reckoned(Date when) {
    const auto seconds = when.time_since_epoch().count();
    return seconds > -reckonedSeconds && seconds < reckonedSeconds;
}

// Results are checked as well as inputs, since a shift from an instant inside the range can end
// outside it.
static std::optional<Date> reckonedOrNone(Date when) {
    if (!reckoned(when)) return std::nullopt;
    return when;
}

std::optional<Date> Calendar::start(Unit unit, Date when) const {
    if (!reckoned(when)) return std::nullopt;
    const auto c = components(when);
    switch (unit) {
    case Unit::day: return reckonedOrNone(date(c.year, c.month, c.day));
    // Steps back to the latest first weekday, zero to six days. With weeks starting on Monday (2),
    // a Sunday (1) goes back (1 - 2 + 7) % 7 = 6 days; a day number below 1 rolls into the
    // previous month in date().
    case Unit::weekOfYear: return reckonedOrNone(date(c.year, c.month, c.day - (c.weekday - firstWeekday_ + 7) % 7));
    case Unit::month: return reckonedOrNone(date(c.year, c.month, 1));
    }
    return std::nullopt;
}

std::optional<Date> Calendar::adding(Unit unit, int64_t count, Date when) const {
    // The days in the whole accepted span, 21,180,554: a larger step would leave the range from
    // any start. Seven times that still fits the int that the day count is cast to below.
    constexpr int64_t mostDays = reckonedSeconds / 86400 * 2;
    if (!reckoned(when)) return std::nullopt;
    auto c = components(when);
    switch (unit) {
    case Unit::day:
    case Unit::weekOfYear: {
        if (count > mostDays || count < -mostDays) return std::nullopt;
        const int64_t days = unit == Unit::day ? count : count * 7;
        c.day += static_cast<int>(days);
        return reckonedOrNone(date(c));
    }
    case Unit::month: {
        if (count > mostDays / 28 || count < -mostDays / 28) return std::nullopt;
        // Months counted from year 0, so the year carries by itself: January 2024 plus one is
        // 24289, which splits into year 2024 and month 2.
        const int64_t index = int64_t{c.year} * 12 + (c.month - 1) + count;
        const int64_t year = index >= 0 ? index / 12 : -((11 - index) / 12);
        c.year = static_cast<int>(year);
        c.month = static_cast<int>(index - year * 12) + 1;
        const date::year_month_day_last last{date::year{c.year}, date::month_day_last{date::month{static_cast<unsigned>(c.month)}}};
        // Without this, 31 January plus one month would roll over into March; it gives 29 February
        // in 2024. The lost days don't come back, so two single steps can differ from one step of
        // two.
        c.day = std::min(c.day, static_cast<int>(static_cast<unsigned>(last.day())));
        return reckonedOrNone(date(c));
    }
    }
    return std::nullopt;
}

// Counts completed units, negative when `to` comes first. Weeks are counted as days and divided at
// the end, towards zero: 13 days make one week, -13 make minus one.
std::optional<int64_t> Calendar::wholeUnits(Unit unit, Date from, Date to) const {
    if (!reckoned(from) || !reckoned(to)) return std::nullopt;
    int64_t count = 0;
    Unit step = unit == Unit::month ? Unit::month : Unit::day;
    if (step == Unit::month) {
        const auto a = components(from);
        const auto b = components(to);
        count = (int64_t{b.year} * 12 + b.month) - (int64_t{a.year} * 12 + a.month);
    } else {
        // Compares local dates instead of dividing seconds by 86,400, which days of 23 or 25 hours
        // would throw off.
        count = (date::floor<date::days>(toLocal(zone(), to)) - date::floor<date::days>(toLocal(zone(), from))).count();
    }
    // The local-date difference overshoots by one when the later wall-clock time is earlier in its day.
    const auto reached = adding(step, count, from);
    if (!reached) return std::nullopt;
    // From the 20th at 10:00 to the 21st at 9:00 the dates differ by one, but one day on is 10:00,
    // past `to`, so the count drops to 0. The next line mirrors this for negative counts.
    if (count > 0 && *reached > to) --count;
    if (count < 0 && *reached < to) ++count;
    return unit == Unit::weekOfYear ? count / 7 : count;
}

static const std::array<const char*, 12> monthAbbreviations{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Calendar::abbreviatedDate(Date when) const {
    auto c = components(when);
    return std::string(monthAbbreviations[static_cast<size_t>(c.month - 1)]) + " " + std::to_string(c.day) + ", " +
           std::to_string(c.year);
}

std::string Calendar::shortTime(Date when) const {
    auto c = components(when);
    // Hours 0 and 12 both read as 12, told apart by AM and PM; 13 reads as 1.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    std::string minute = (c.minute < 10 ? "0" : "") + std::to_string(c.minute);
    return std::to_string(hour12) + ":" + minute + (c.hour < 12 ? " AM" : " PM");
}

std::string Calendar::abbreviatedDateTime(Date when) const { return abbreviatedDate(when) + " at " + shortTime(when); }

}  // namespace tesset

namespace tesset {

// Month first and without leading zeros, whatever the locale, as in "3/7/2024, 9:05 AM".
std::string Calendar::numericDateTime(Date when) const {
    auto c = components(when);
    return std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year) + ", " + shortTime(when);
}

}  // namespace tesset
