#include "core/foundation/calendar.h"

#include "core/foundation/error.h"

#include <date/date.h>
#include <date/tz.h>

#include <array>
#include <cstdlib>

namespace tesset {

Calendar Calendar::named(std::string_view zoneName) {
    try {
        return Calendar(date::locate_zone(zoneName));
    } catch (const std::exception&) {
        throw Error("The time zone \"" + std::string(zoneName) + "\" isn't known on this Mac.");
    }
}

Calendar Calendar::utc() { return named("Etc/UTC"); }

Calendar Calendar::current() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        std::string_view name = tz;
        if (name.front() == ':') name.remove_prefix(1);
        try {
            return Calendar(date::locate_zone(name));
        } catch (const std::exception&) {
        }
    }
    try {
        return Calendar(date::current_zone());
    } catch (const std::exception&) {
        return utc();
    }
}

std::string Calendar::zoneName() const { return std::string(zone_->name()); }

Calendar::Components Calendar::components(Date when) const {
    auto local = zone_->to_local(when);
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

Date Calendar::date(const Components& w) const {
    // Normalise the month first so that day and time overflow roll through real month lengths.
    int monthIndex = w.month - 1;
    int year = w.year + (monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12));
    int month = monthIndex - (year - w.year) * 12 + 1;
    date::local_days firstOfMonth{date::year{year} / date::month{static_cast<unsigned>(month)} / 1};
    date::local_seconds local = firstOfMonth + date::days{w.day - 1} + std::chrono::hours{w.hour} +
                                std::chrono::minutes{w.minute} + std::chrono::seconds{w.second};
    auto info = zone_->get_info(local);
    switch (info.result) {
    case date::local_info::unique:
        return Date{local.time_since_epoch() - info.first.offset};
    case date::local_info::nonexistent:
        // The gap's end: the first instant after the skipped wall-clock times.
        return std::chrono::time_point_cast<std::chrono::seconds>(info.first.end);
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

Date Calendar::addingDays(Date when, int days) const {
    auto c = components(when);
    c.day += days;
    return date(c);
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
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    std::string minute = (c.minute < 10 ? "0" : "") + std::to_string(c.minute);
    return std::to_string(hour12) + ":" + minute + (c.hour < 12 ? " AM" : " PM");
}

std::string Calendar::abbreviatedDateTime(Date when) const { return abbreviatedDate(when) + " at " + shortTime(when); }

}  // namespace tesset

namespace tesset {

std::string Calendar::numericDateTime(Date when) const {
    auto c = components(when);
    return std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year) + ", " + shortTime(when);
}

}  // namespace tesset
