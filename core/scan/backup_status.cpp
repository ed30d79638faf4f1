/*
 * Parses Time Machine's reports into plain values and turns a filled-in BackupStatus into the
 * sentences shown to the user. The parsers are static and store nothing, so their results must be
 * put into the fields before the sentence methods can use them. Of those, summary, hint and
 * removalNote rule out missing destinations, missing history and a missing finished backup, in
 * that order, before they read the finish date. The snapshot sentences depend only on the sorted
 * snapshot list and the current time. Dates are read and written in the local time zone.
 */
#include "core/scan/backup_status.h"

#include "core/scan/property_list_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

namespace tesset {

namespace {

using platform::PropertyList;
namespace Values = PropertyListValues;

// Shared by the unit table in relative and the threshold in oldSnapshotNote, so a change here
// moves both.
constexpr int64_t week = 7 * 86400;

const std::array<const char*, 12> shortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<const char*, 12> longMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};

// localtime_r fills the caller's own struct, so threads don't share a result buffer as they can
// with localtime. It fails when the year doesn't fit, and the callers then fall back to IsoDate's
// text.
std::optional<std::tm> localParts(Date date) {
    const std::time_t seconds = static_cast<std::time_t>(IsoDate::toUnix(date));
    std::tm parts{};
    if (!::localtime_r(&seconds, &parts)) return std::nullopt;
    return parts;
}

// tm_mon counts from 0 and tm_year from 1900, so month 0, day 5 and year 126 with the short names
// give "Jan 5, 2026".
std::string dayMonthYear(const std::tm& parts, const std::array<const char*, 12>& months) {
    return std::string(months[static_cast<size_t>(parts.tm_mon)]) + " " + std::to_string(parts.tm_mday) + ", " +
           std::to_string(parts.tm_year + 1900);
}

// "January 5, 2026"
std::string longDate(Date date) {
    const auto parts = localParts(date);
    return parts ? dayMonthYear(*parts, longMonths) : IsoDate::format(date);
}

// "2 hours ago", "in 3 days"
std::string relative(Date date, Date now) {
    const int64_t difference = IsoDate::toUnix(now) - IsoDate::toUnix(date);
    const int64_t span = difference < 0 ? -difference : difference;
    struct Unit {
        int64_t seconds;
        const char* name;
    };
    // Must stay sorted from largest to smallest, because the loop below takes the first unit that
    // fits. Months count as 30 days and years as 365.
    static const std::array<Unit, 7> units = {{{365 * 86400, "year"},
                                               {30 * 86400, "month"},
                                               {week, "week"},
                                               {86400, "day"},
                                               {3600, "hour"},
                                               {60, "minute"},
                                               {1, "second"}}};
    // A span of 0 fits no unit in the loop and keeps seconds, which also rules out a division by
    // zero.
    Unit unit = units.back();
    for (const auto& candidate : units)
        if (span >= candidate.seconds) {
            unit = candidate;
            break;
        }
    // The division drops the remainder: 10 days are 864000 seconds, and 864000 / 604800 gives 1,
    // so the text says "1 week".
    const int64_t count = span / unit.seconds;
    const std::string text = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
    return difference > 0 ? text + " ago" : "in " + text;
}

// Looks for a line break in UTF-8 text at byte `i`, which must be inside the text, and sets
// `length` to its size in bytes only when it finds one. "\r\n" counts as two breaks; the empty
// piece between them is no date and is dropped by the snapshot parser.
bool isLineBreakAt(std::string_view text, size_t i, size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
        length = 1;
        return true;
    }
    const std::string_view rest = text.substr(i);
    // U+0085, the next-line control, takes two bytes; the line and paragraph separators U+2028 and
    // U+2029 below take three.
    if (rest.starts_with("\xC2\x85")) {
        length = 2;
        return true;
    }
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
        length = 3;
        return true;
    }
    return false;
}

// Spaces, tabs and the Unicode space separators.
size_t blankLengthAt(std::string_view text, size_t i) {
    // The result is the blank's length in bytes, 0 for anything else, so that trimBlanks can cut
    // off whole characters.
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(" ") || rest.starts_with("\t")) return 1;
    if (rest.starts_with("\xC2\xA0")) return 2;
    if (rest.starts_with("\xE1\x9A\x80") || rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F") ||
        rest.starts_with("\xE3\x80\x80"))
        return 3;
    // Covers U+2000 to U+200A, which differ only in the third byte. The size must be tested before
    // that byte is read.
    if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

std::string_view trimBlanks(std::string_view piece) {
    for (;;) {
        const size_t length = piece.empty() ? 0 : blankLengthAt(piece, 0);
        if (length == 0) break;
        piece.remove_prefix(length);
    }
    for (;;) {
        size_t length = 0;
        // UTF-8 can't be read backwards directly, so each length is tried and accepted only if a
        // blank of exactly that length ends the text. For a final U+3000 (E3 80 80), lengths 1 and
        // 2 start on continuation bytes and fail, and 3 matches. For " x", length 2 finds a blank
        // of only one byte, so the x stays.
        for (size_t take : {size_t{1}, size_t{2}, size_t{3}})
            if (piece.size() >= take && blankLengthAt(piece, piece.size() - take) == take) {
                length = take;
                break;
            }
        if (length == 0) break;
        piece.remove_suffix(length);
    }
    return piece;
}

// Accepts no sign and no blanks. Overflow isn't checked, so the text must be short; the caller
// here passes at most four digits.
std::optional<int> digits(std::string_view text) {
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "yyyy-MM-dd-HHmmss" in the local time zone.
std::optional<Date> parseSnapshotDate(std::string_view text) {
    // The size test comes first because it keeps the fixed indexes and the substrings below in
    // range.
    if (text.size() != 17 || text[4] != '-' || text[7] != '-' || text[10] != '-') return std::nullopt;
    const auto year = digits(text.substr(0, 4)), month = digits(text.substr(5, 2)), day = digits(text.substr(8, 2));
    const auto hour = digits(text.substr(11, 2)), minute = digits(text.substr(13, 2)),
               second = digits(text.substr(15, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    static constexpr std::array<int, 12> monthDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    // February gains its day in leap years: 2024-02-29 passes and 2023-02-29 doesn't. The check is
    // needed because mktime would turn an impossible day into one in the next month instead of
    // failing.
    const int daysInMonth = monthDays[static_cast<size_t>(*month - 1)] + (*month == 2 && isLeapYear(*year) ? 1 : 0);
    if (*day > daysInMonth || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // Lets mktime work out whether daylight saving time applies on that date; 0 would state that
    // it doesn't and could shift summer times by an hour.
    parts.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return IsoDate::fromUnix(static_cast<int64_t>(seconds));
}

// A negative value counts as no known progress, and one above 1 is capped, so 1.2 becomes 1.0.
std::optional<double> usablePercent(const PropertyList::Dictionary& dictionary) {
    const auto value = Values::number(dictionary, "Percent");
    if (value && *value >= 0) return std::min(*value, 1.0);  // NaN fails the comparison
    return std::nullopt;
}

}  // namespace

std::optional<Date> BackupStatus::lastFinished() const {
    return history ? history->lastFinished : std::nullopt;
}

// Exactly seven days is not old yet. Without a finished backup the answer is false, so summary
// handles that case before it asks.
bool BackupStatus::isOld(Date now) const {
    const auto finished = lastFinished();
    return finished && now - *finished > std::chrono::seconds(oldAfterDays * 86400);
}

std::string BackupStatus::moment(Date date) {
    const auto parts = localParts(date);
    if (!parts) return IsoDate::format(date);
    // On the 12-hour clock both 0 and 12 show as 12: 0:05 becomes "12:05 AM", and 15:04 becomes
    // "3:04 PM".
    const int hour = parts->tm_hour % 12 == 0 ? 12 : parts->tm_hour % 12;
    const std::string minute = (parts->tm_min < 10 ? "0" : "") + std::to_string(parts->tm_min);
    return dayMonthYear(*parts, shortMonths) + " at " + std::to_string(hour) + ":" + minute +
           (parts->tm_hour < 12 ? " AM" : " PM");
}

std::string BackupStatus::day(Date date) {
    const auto parts = localParts(date);
    return parts ? dayMonthYear(*parts, shortMonths) : IsoDate::format(date).substr(0, 10);
}

std::string BackupStatus::destinationLine() const {
    if (destinations.empty()) return "";
    std::string line = "Backing up to \"" + destinations.front().name + "\"";
    // Only the first destination is named; with three, the line goes on with "and 2 more".
    if (destinations.size() > 1) line += " and " + std::to_string(destinations.size() - 1) + " more";
    const bool connected = std::any_of(destinations.begin(), destinations.end(),
                                       [](const Destination& destination) { return destination.isConnected; });
    return line + ". " + (connected ? "Its disk is connected." : "Its disk isn't connected now.");
}

// The first case that applies wins, so the order sets the priority. A running backup hides an
// earlier failure, and a failed last try is reported ahead of an old backup.
BackupStatus::Summary BackupStatus::summary(Date now) const {
    using Offer = Summary::Offer;
    if (destinations.empty())
        return {"No Time Machine backup is set up",
                "What Mivane moves can be put back from the Trash, but only a backup covers a failed disk or "
                "something removed for good. Time Machine is free and built into your Mac.",
                true, Offer::turnOnTimeMachine};
    if (isRunning) {
        std::string title = "Time Machine is backing up now";
        // The field is public and may hold a value that didn't come through parseRunning, and
        // converting a NaN to an integer is undefined. A progress of 0.456 shows as 46%.
        if (progress && std::isfinite(*progress))
            title += " (" + std::to_string(static_cast<int64_t>(std::round(std::clamp(*progress, 0.0, 1.0) * 100))) +
                     "%)";
        return {title, destinationLine(), false, std::nullopt};
    }
    if (!history) {
        // An absent reason is treated like needsFullDiskAccess and gets the second message.
        if (dateUnknown == DateUnknown::unreadable)
            return {"Time Machine is set up", destinationLine() + " Mivane couldn't read when it last finished.", false,
                    std::nullopt};
        return {"Time Machine is set up",
                destinationLine() + " Mivane can't see when it last finished without Full Disk Access.", false,
                Offer::fullDiskAccess};
    }
    // Past this line a finish date exists, which the dereference below relies on. A recorded
    // failure with no finished backup also ends here.
    if (!history->lastFinished)
        return {"Time Machine hasn't finished a backup yet", destinationLine(), true, Offer::openTimeMachine};
    const std::string finished = moment(*history->lastFinished);
    if (history->lastTryFailed())
        return {"Time Machine's last try didn't finish", "The last one that did was " + finished + ". " + destinationLine(),
                true, Offer::openTimeMachine};
    if (isOld(now))
        return {"Time Machine hasn't finished a backup since " + finished, destinationLine(), true,
                Offer::openTimeMachine};
    return {"Time Machine last finished a backup on " + finished, destinationLine(), false, std::nullopt};
}

// Each test can end the search, and Kind::likely needs them all to pass: a destination, a finished
// backup, no failed try since, no later change, and a clear answer that the item isn't skipped.
// The cloud test stands first, so it decides even when no destination is set up.
BackupHint BackupStatus::hint(std::optional<Date> lastChange, std::optional<bool> excluded, bool onThisMacsDisk,
                              bool onlyInCloud, Date) const {
    using Kind = BackupHint::Kind;
    if (onlyInCloud)
        return {Kind::notLikely, "Not in a backup Mivane can see: it's an iCloud file that isn't downloaded, so Time "
                                 "Machine can't include it."};
    if (destinations.empty()) return {Kind::unknown, "Time Machine isn't set up."};
    // An absent answer equals neither true here nor false further down, so it goes through the
    // date tests and can end at the last line as unknown.
    if (excluded == true) return {Kind::notLikely, "Not in a backup Mivane can see: Time Machine skips this."};
    if (!onThisMacsDisk)
        return {Kind::notLikely,
                "Not in a backup Mivane can see: it's on another drive, which Time Machine leaves out unless you add it."};
    if (!history) return {Kind::unknown, "Mivane can't see when Time Machine last finished."};
    if (!history->lastFinished)
        return {Kind::notLikely, "Not in a backup Mivane can see: Time Machine hasn't finished one yet."};
    const Date finished = *history->lastFinished;
    if (history->lastTryFailed())
        return {Kind::notLikely, "Not likely to be up to date: Time Machine's last try didn't finish. The last one "
                                 "that did was " + moment(finished) + "."};
    if (!lastChange) return {Kind::unknown, "Mivane can't tell when this last changed."};
    // A change at the very time of the finish still counts as covered; only a later one doesn't.
    if (*lastChange > finished)
        return {Kind::notLikely, "It changed after Time Machine last finished, on " + moment(finished) +
                                     ", so that backup won't have it as it is now."};
    if (excluded == false)
        return {Kind::likely, "Time Machine last finished a backup on " + moment(finished) +
                                  ", after this last changed, and doesn't skip it. Mivane can't open the backup to check."};
    return {Kind::unknown, "Mivane can't tell whether Time Machine skips this."};
}

std::string BackupStatus::removalNote(const std::vector<std::optional<Date>>& changes) const {
    if (destinations.empty()) return "Time Machine isn't set up on this Mac.";
    if (!history) return "Mivane can't see when Time Machine last finished.";
    if (!history->lastFinished) return "Time Machine hasn't finished a backup yet.";
    const Date finished = *history->lastFinished;
    std::string note = "Time Machine last finished a backup on " + moment(finished) + ".";
    const size_t all = changes.size();
    // Items with an unknown change date count in the total but not as changed later.
    const size_t later = static_cast<size_t>(std::count_if(
        changes.begin(), changes.end(), [&](const std::optional<Date>& change) { return change && *change > finished; }));
    if (all == 1 && later == 1) return note + " It changed after that, so that backup won't have it as it is now.";
    // With one later change among three items, the note says "1 of these changed after that" and
    // goes on with "it is"; with two of two it says "2 of them" and "they are".
    if (later > 0) {
        note += " " + std::to_string(later) + " of " + (later == all ? "them" : "these") +
                " changed after that, so that backup won't have " + (later == 1 ? "it" : "them") + " as " +
                (later == 1 ? "it is" : "they are") + " now.";
    }
    return note;
}

std::optional<std::string> BackupStatus::snapshotLine(Date now) const {
    if (localSnapshots.empty()) return std::nullopt;
    const size_t count = localSnapshots.size();
    // The last element is the newest only because the list is sorted with the oldest first, as
    // parseSnapshotDates returns it.
    return std::to_string(count) + " local snapshot" + (count == 1 ? "" : "s") + " on this disk, the newest " +
           relative(localSnapshots.back(), now) + ". macOS frees their space when it needs it.";
}

std::optional<std::string> BackupStatus::oldSnapshotNote(Date now) const {
    if (localSnapshots.empty()) return std::nullopt;
    // Relies on the same order: the first element is the oldest.
    const Date oldest = localSnapshots.front();
    if (now - oldest <= std::chrono::seconds(week)) return std::nullopt;
    return "The oldest local snapshot is from " + longDate(oldest) +
           ". What you've deleted since then stays on this disk "
           "until it goes, which can be a lot of space. macOS removes it when space runs short; finishing a backup "
           "lets Time Machine move on from it sooner. "
           "Disk Utility shows it under View \u203A Show APFS Snapshots.";
}

// Absent means the data couldn't be read as a dictionary, while an empty list means it was read
// and names no destinations. Callers need the difference, since an empty list is shown as Time
// Machine not being set up.
std::optional<std::vector<BackupStatus::Destination>> BackupStatus::parseDestinations(std::string_view data) {
    const auto list = PropertyList::parse(data);
    const auto* top = list ? list->dictionary() : nullptr;
    if (!top) return std::nullopt;
    std::vector<Destination> out;
    const auto elements = Values::dictionaries(*top, "Destinations");
    if (!elements) return out;
    for (const auto* element : *elements) {
        Destination destination;
        const auto* name = Values::entry(*element, "Name");
        const auto* kind = Values::entry(*element, "Kind");
        // A value that isn't a string is treated like a missing one, here and for the kind.
        destination.name = name && name->string() ? *name->string() : "Backup disk";
        destination.kind = kind && kind->string() ? *kind->string() : "Local";
        // Only the presence of the key counts; its value isn't read.
        destination.isConnected = element->contains("MountPoint");
        out.push_back(std::move(destination));
    }
    return out;
}

std::optional<BackupStatus::Running> BackupStatus::parseRunning(std::string_view data) {
    const auto list = PropertyList::parse(data);
    const auto* top = list ? list->dictionary() : nullptr;
    if (!top) return std::nullopt;
    Running out;
    // The flag may be stored as a boolean or as a number; if it is neither, `running` stays false.
    if (const auto flag = Values::boolean(*top, "Running"))
        out.running = *flag;
    else if (const auto number = Values::integer(*top, "Running"))
        out.running = *number != 0;
    // Returning here keeps progress absent unless a backup is running.
    if (!out.running) return out;
    out.progress = usablePercent(*top);
    // The nested dictionary is consulted only when the top level has no usable percentage, which
    // includes a negative one.
    if (!out.progress)
        if (const auto* nested = Values::dictionary(*top, "Progress")) out.progress = usablePercent(*nested);
    return out;
}

std::vector<Date> BackupStatus::parseSnapshotDates(std::string_view text) {
    std::vector<Date> out;
    size_t start = 0;
    // Handles the line from `start` up to `end`. It reads `start` by reference, so it must run
    // before the loop moves `start` past the break.
    auto take = [&](size_t end) {
        const auto piece = trimBlanks(text.substr(start, end - start));
        if (const auto date = parseSnapshotDate(piece)) out.push_back(*date);
    };
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        if (isLineBreakAt(text, i, length)) {
            take(i);
            i += length;
            start = i;
        } else {
            ++i;
        }
    }
    // The last line may have no break after it and needs its own call. If the text does end in a
    // break, the piece is empty and adds nothing.
    take(text.size());
    // snapshotLine and oldSnapshotNote take the newest and oldest dates from the ends of this
    // list, so it has to be sorted.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::map<std::string, bool>> BackupStatus::parseExcluded(std::string_view data) {
    const auto list = PropertyList::parse(data);
    if (!list) return std::nullopt;
    const auto elements = Values::dictionaries(*list);
    if (!elements) return std::nullopt;
    std::map<std::string, bool> out;
    for (const auto* element : *elements) {
        const auto* path = Values::entry(*element, "Path");
        if (!path || !path->string()) continue;
        // An entry with a path but no readable answer is stored as not excluded, while one without
        // a path is left out altogether.
        bool excluded = false;
        if (const auto number = Values::integer(*element, "IsExcluded"))
            excluded = *number != 0;
        else if (const auto flag = Values::boolean(*element, "IsExcluded"))
            excluded = *flag;
        // If a path appears twice, the later entry replaces the earlier one; a plain insert would
        // keep the first.
        out.insert_or_assign(*path->string(), excluded);
    }
    return out;
}

}  // namespace tesset
