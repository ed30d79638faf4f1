#pragma once
#include "core/foundation/iso_date.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace tesset {

// The Gregorian calendar in one time zone, with the weekday that starts a week. Every computation on
// local days and wall-clock times is given one explicitly; nothing reads the process's TZ or locale
// except `current()`.
class Calendar {
public:
    // The periods reports count in; a week starts on `firstWeekday()`.
    enum class Unit { day, weekOfYear, month };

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
    // time-zone database doesn't know, or whose file is damaged.
    static Calendar named(std::string_view zoneName);
    // UTC, with no time-zone database needed (its zoneName() is "Etc/UTC").
    static Calendar utc();
    // The machine's zone (TZ when it names a known zone, else /etc/localtime; UTC when neither reads)
    // and the first weekday of the user's time locale (Sunday when it names none). A zone whose file
    // is damaged or cut short is one that couldn't be read: UTC, and `zoneProblem` says so. TZ is
    // read now; the zone is looked up when first needed (the lookup lists the whole zone folder).
    static Calendar current();
    // The sentence for the first zone file this process found damaged; absent while none was.
    static std::optional<std::string> zoneProblem();

    std::string zoneName() const;
    // 1 (Sunday) to 7 (Saturday); Sunday unless set.
    int firstWeekday() const { return firstWeekday_; }
    // The same calendar with weeks starting on `weekday` (1 Sunday to 7 Saturday); throws
    // tesset::Error for another number.
    Calendar withFirstWeekday(int weekday) const;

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

    bool isSameDay(Date a, Date b) const;
    // The first instant of the day, week or month holding the date. Like the two below, absent when
    // the date or the answer lies beyond the years this calendar reckons with (about ±29,000).
    std::optional<Date> start(Unit unit, Date date) const;
    // `count` whole units later (negative: earlier), keeping the wall-clock time; a month step keeps
    // the day of the month, or the month's last day when it is shorter.
    std::optional<Date> adding(Unit unit, int64_t count, Date date) const;
    // The whole units from `from` to `to`, cut toward zero (negative when `to` is earlier).
    std::optional<int64_t> wholeUnits(Unit unit, Date from, Date to) const;

    // "Dec 16, 2026" / "2:05 AM" / "Dec 16, 2026 at 2:05 AM", in English.
    std::string abbreviatedDate(Date date) const;
    std::string shortTime(Date date) const;
    std::string abbreviatedDateTime(Date date) const;
    // "12/16/2026, 2:05 AM".
    std::string numericDateTime(Date date) const;

    bool operator==(const Calendar& other) const {
        return zone() == other.zone() && firstWeekday_ == other.firstWeekday_;
    }

private:
    struct MachineZone;
    explicit Calendar(const date::time_zone* zone, int firstWeekday = 1) : zone_(zone), firstWeekday_(firstWeekday) {}
    Calendar(std::shared_ptr<MachineZone> machine, int firstWeekday)
        : zone_(nullptr), machine_(std::move(machine)), firstWeekday_(firstWeekday) {}
    // Null: UTC.
    const date::time_zone* zone() const;
    const date::time_zone* zone_;
    std::shared_ptr<MachineZone> machine_;  // set: the machine's zone, looked up at first use
    int firstWeekday_ = 1;
};

}  // namespace tesset
