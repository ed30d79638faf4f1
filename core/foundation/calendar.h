#pragma once
#include "core/foundation/iso_date.h"

#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tesset {

// The Gregorian calendar in one time zone. Every computation on local days and wall-clock times is
// given one explicitly; nothing reads the process's TZ except `current()`.
class Calendar {
public:
    // A wall-clock reading. `weekday` is 1 (Sunday) to 7 (Saturday).
    struct Components {
        int year = 1970;
        int month = 1;
        int day = 1;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int weekday = 5;
        bool operator==(const Components&) const = default;
    };

    // An IANA zone name such as "Europe/Berlin"; throws tesset::Error for a name the system's
    // time-zone database doesn't know.
    static Calendar named(std::string_view zoneName);
    static Calendar utc();
    // The machine's zone (TZ when it names a known zone, else /etc/localtime); UTC when neither reads.
    static Calendar current();

    std::string zoneName() const;

    Components components(Date date) const;
    // The instant of a wall-clock time (fields out of range roll over, so day 32 is the next month's
    // first). A time that a spring-forward skips resolves to the first instant after the gap; a
    // time that occurs twice resolves to the earlier instant. `weekday` is ignored.
    Date date(const Components& wallClock) const;
    Date date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) const;
    // Midnight (or the first instant after it) of the date's local day.
    Date startOfDay(Date date) const;
    // The same wall-clock time `days` local days later (negative: earlier).
    Date addingDays(Date date, int days) const;

    // "Dec 16, 2026" / "2:05 AM" / "Dec 16, 2026 at 2:05 AM", in English.
    std::string abbreviatedDate(Date date) const;
    std::string shortTime(Date date) const;
    std::string abbreviatedDateTime(Date date) const;
    // "12/16/2026, 2:05 AM".
    std::string numericDateTime(Date date) const;

    bool operator==(const Calendar& other) const { return zone_ == other.zone_; }

private:
    explicit Calendar(const date::time_zone* zone) : zone_(zone) {}
    const date::time_zone* zone_;
};

}  // namespace tesset
