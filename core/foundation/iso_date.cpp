#include "core/foundation/iso_date.h"

#include <date/date.h>

#include <cstdio>

namespace tesset::IsoDate {

std::string format(Date d) {
    auto days = std::chrono::floor<std::chrono::days>(d);
    date::year_month_day ymd{days};
    date::hh_mm_ss<std::chrono::seconds> hms{d - days};
    const int year = static_cast<int>(ymd.year());
    if (year >= 0 && year <= 9999) {
        // Written by hand: records date every line, and snprintf was a good part of their cost.
        char text[] = "0000-00-00T00:00:00Z";
        const auto put = [&text](std::size_t at, unsigned value, std::size_t width) {
            for (std::size_t i = width; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
        };
        put(0, static_cast<unsigned>(year), 4);
        put(5, static_cast<unsigned>(ymd.month()), 2);
        put(8, static_cast<unsigned>(ymd.day()), 2);
        put(11, static_cast<unsigned>(hms.hours().count()), 2);
        put(14, static_cast<unsigned>(hms.minutes().count()), 2);
        put(17, static_cast<unsigned>(hms.seconds().count()), 2);
        return std::string(text, sizeof text - 1);
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

static bool digits(std::string_view s, size_t pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

std::optional<Date> parse(std::string_view s) {
    int y, mo, d, h, mi, se;
    if (s.size() < 20) return std::nullopt;
    if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) ||
        s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
        !digits(s, 17, 2, se))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)}, date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    std::string_view zone = s.substr(19);
    int offsetSeconds = 0;
    if (zone == "Z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om)) return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 3, 2, om)) return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    Date local = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} + std::chrono::seconds{se};
    return local - std::chrono::seconds{offsetSeconds};
}

Date now() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }
Date fromUnix(int64_t seconds) { return Date{std::chrono::seconds{seconds}}; }
int64_t toUnix(Date date) { return date.time_since_epoch().count(); }

}  // namespace tesset::IsoDate
