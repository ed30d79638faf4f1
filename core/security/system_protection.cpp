/*
 * Gathers what macOS tools, bundles and preference files say about malware definitions, Gatekeeper
 * and System Integrity Protection, and judges how fresh the definitions are. `read` fills one
 * record step by step: files first, then tool runs whose text goes through the parse functions. A
 * source that fails or answers in unknown words leaves its field absent, and the later steps still
 * run. The judging methods use only the filled record; `definitionsLookOld` combines the last
 * update with the usual gap between updates.
 */
#include "core/security/system_protection.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/numeric_text.h"
#include "core/foundation/text.h"
#include "platform/bounded_file.h"
#include "platform/property_list.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace fs = std::filesystem;
using platform::PropertyList;

namespace {

// Keeps empty pieces: "a\n" gives "a" and "", and empty output gives one empty line. For the last
// piece `end` is the size, so `start` moves past it and the loop ends.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        out.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string trimmedSpaces(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    // Blank text has to return here, because `substr` throws when it starts at npos.
    if (begin == std::string_view::npos) return "";
    return std::string(text.substr(begin, text.find_last_not_of(" \t") - begin + 1));
}

// A plist Boolean, or a number (non-zero is true), as the preferences file stores Booleans.
std::optional<bool> booleanOfNumber(const PropertyList::Dictionary& d, const std::string& key) {
    // A missing key and a value of another type, such as a string, both give no answer rather than
    // false.
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (const auto* b = std::get_if<bool>(&it->second.value)) return *b;
    if (const auto* i = std::get_if<int64_t>(&it->second.value)) return *i != 0;
    if (const auto* r = std::get_if<double>(&it->second.value)) return *r != 0;
    return std::nullopt;
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    // The regular-file test is needed because a directory can pass X_OK too, where it means search
    // permission.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

constexpr int64_t firstOf2001 = 978307200;

}  // namespace

std::optional<std::string> SystemProtection::bundleVersion(const fs::path& bundle) {
    auto info = PropertyList::read(bundle / "Contents" / "Info.plist");
    if (!info) return std::nullopt;
    return info->string("CFBundleShortVersionString");
}

// The layout is fixed at 25 characters, so each index used below is in range once the size
// matches.
std::optional<Date> SystemProtection::parseInstalledDate(std::string_view text) {
    // yyyy-MM-dd HH:mm:ss +hhmm
    if (text.size() != 25) return std::nullopt;
    // Takes digits only, so a sign or space inside a field rejects the whole text. With at most
    // four digits the int can't overflow.
    auto number = [&](size_t at, size_t length) -> std::optional<int> {
        int value = 0;
        for (size_t i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':' || text[19] != ' ' ||
        (text[20] != '+' && text[20] != '-')) {
        return std::nullopt;
    }
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2),
         second = number(17, 2), offsetHours = number(21, 2), offsetMinutes = number(23, 2);
    if (!year || !month || !day || !hour || !minute || !second || !offsetHours || !offsetMinutes) return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                     std::chrono::day(unsigned(*day))};
    // `ok()` rejects days the calendar lacks, such as 30 February. The time fields need their own
    // limits, since adding 25 hours would simply carry into the next day.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59 || *offsetMinutes > 59) return std::nullopt;
    auto offset = std::chrono::hours(*offsetHours) + std::chrono::minutes(*offsetMinutes);
    Date local = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                 std::chrono::seconds(*second);
    // A positive offset means local time is ahead of UTC, so it is taken away: 03:04:05 +0100
    // becomes 02:04:05 UTC.
    return text[20] == '+' ? local - offset : local + offset;
}

// The first line with "Version:" supplies both facts, and either may be absent by itself.
// "Version: 5300 Installed: 2025-01-02 03:04:05 +0000" gives "5300" and that date.
std::pair<std::optional<std::string>, std::optional<Date>> SystemProtection::parseVersion(const std::string& output) {
    for (const auto& line : lines(output)) {
        size_t at = line.find("Version:");
        if (at == std::string::npos) continue;
        std::optional<std::string> version;
        std::string rest = line.substr(at + 8);
        size_t begin = rest.find_first_not_of(' ');
        if (begin != std::string::npos) {
            // Without a following space `find` returns npos and `substr` stops at the end of the
            // text. "0" counts as no version, which lets `read` fall back to a bundle's version.
            std::string word = rest.substr(begin, rest.find(' ', begin) - begin);
            if (!word.empty() && word != "0") version = word;
        }
        std::optional<Date> installed;
        if (size_t on = line.find("Installed:"); on != std::string::npos) {
            // Everything after "Installed:" must be the date, apart from the blanks around it,
            // because the parser accepts one exact length.
            auto date = parseInstalledDate(trimmedSpaces(std::string_view(line).substr(on + 10)));
            // An earlier date is dropped, so `lastDefinitionUpdate` turns to its next source
            // instead of reporting it.
            if (date && IsoDate::toUnix(*date) >= firstOf2001) installed = date;
        }
        return {version, installed};
    }
    return {std::nullopt, std::nullopt};
}

std::pair<std::optional<bool>, std::optional<bool>> SystemProtection::parseStatus(const std::string& output) {
    // `label` must be lower case, as the lines are lowercased before the search. The first line
    // holding it decides: a line ending in neither word gives absent, without looking further.
    auto answer = [&](std::string_view label) -> std::optional<bool> {
        for (const auto& line : lines(output)) {
            std::string lower = Text::asciiLowercased(line);
            if (!Text::contains(lower, label)) continue;
            if (Text::endsWith(lower, "enabled")) return true;
            if (Text::endsWith(lower, "disabled")) return false;
            return std::nullopt;
        }
        return std::nullopt;
    };
    return {answer("launch scans"), answer("background scans")};
}

std::optional<int64_t> SystemProtection::parseRuns(const std::string& output) {
    for (const auto& line : lines(output)) {
        // The indentation goes first so that the prefix test is anchored at the start of the
        // field: "  runs = 42" gives 42. The first match decides, even if its number doesn't
        // parse.
        std::string text = trimmedSpaces(line);
        if (!Text::startsWith(text, "runs = ")) continue;
        return DecimalInteger::parse(std::string_view(text).substr(7));
    }
    return std::nullopt;
}

std::vector<Date> SystemProtection::definitionUpdatesFrom(std::string_view installHistory) {
    std::vector<Date> dates;
    auto plist = PropertyList::parse(installHistory);
    const auto* entries = plist ? plist->array() : nullptr;
    if (!entries) return dates;
    // Keyed by version, so a version listed several times counts once, with its earliest date.
    std::map<std::string, Date> earliest;
    for (const auto& entry : *entries) {
        const auto* d = entry.dictionary();
        if (!d) return {};  // an array of dictionaries, or nothing
        auto name = entry.string("displayName");
        if (name != "XProtectPlistConfigData" && name != "XProtectCloudKitUpdate") continue;
        auto it = d->find("date");
        if (it == d->end()) continue;
        const auto* date = std::get_if<PropertyList::DateValue>(&it->second.value);
        if (!date) continue;
        // `floor` also rounds times before 1970 towards the past, where the cast alone would round
        // towards zero.
        Date when = IsoDate::fromUnix(static_cast<int64_t>(std::floor(date->secondsSince1970)));
        auto version = entry.string("displayVersion");
        // The prefixes keep a version text from colliding with a time. Entries without a version
        // merge only when their times print the same.
        std::string key = version ? "v" + *version : "d" + std::to_string(date->secondsSince1970);
        auto [place, added] = earliest.emplace(key, when);
        if (!added && when < place->second) place->second = when;
    }
    for (const auto& [key, when] : earliest) dates.push_back(when);
    // The map is ordered by key text, not by time, while `lastDefinitionUpdate` and
    // `usualUpdateInterval` need the oldest first.
    std::sort(dates.begin(), dates.end());
    return dates;
}

SystemProtection SystemProtection::read(const CommandRunning& runner, const fs::path& installHistory,
                                        const fs::path& softwareUpdate, const fs::path& activeCopy,
                                        const fs::path& softwareUpdateCopy) {
    // The remediator path and the tool check keep their defaults, so this overload still consults
    // the fixed locations for those two.
    Sources sources;
    sources.installHistory = installHistory;
    sources.softwareUpdate = softwareUpdate;
    sources.activeCopy = activeCopy;
    sources.softwareUpdateCopy = softwareUpdateCopy;
    return read(runner, sources);
}

SystemProtection SystemProtection::read(const CommandRunning& runner, const Sources& sources) {
    SystemProtection p;
    p.activeCopyVersion = bundleVersion(sources.activeCopy);
    if (p.activeCopyVersion) {
        struct stat st {};
        // The file's modification time serves as the install time, and is asked for only when the
        // same file gave a version.
        if (::stat((sources.activeCopy / "Contents" / "Info.plist").c_str(), &st) == 0) {
            p.activeCopyInstalled = IsoDate::fromUnix(st.st_mtim.tv_sec);
        }
    }
    p.softwareUpdateCopyVersion = bundleVersion(sources.softwareUpdateCopy);
    if (auto bytes = platform::BoundedFile::read(sources.installHistory)) p.definitionUpdates = definitionUpdatesFrom(*bytes);
    if (auto prefs = PropertyList::read(sources.softwareUpdate); prefs && prefs->dictionary()) {
        p.installsSecurityResponses = booleanOfNumber(*prefs->dictionary(), "ConfigDataInstall");
        p.checksForUpdates = booleanOfNumber(*prefs->dictionary(), "AutomaticCheckEnabled");
    }

    // An empty function means checking the disk. Without the tool the launchctl query is skipped
    // as well, and the scan fields stay absent.
    bool toolPresent = sources.xprotectIsExecutable ? sources.xprotectIsExecutable() : isExecutableFile(xprotectTool);
    if (toolPresent) {
        ProcessResult version = runner.run(xprotectTool, {"version"}, toolTimeout);
        if (version.succeeded()) std::tie(p.definitionsVersion, p.definitionsInstalled) = parseVersion(version.output());
        ProcessResult status = runner.run(xprotectTool, {"status"}, toolTimeout);
        if (status.succeeded()) {
            auto [launch, background] = parseStatus(status.output());
            p.launchScans = launch;
            if (background == true) p.backgroundScans = true;
        }
        ProcessResult runs = runner.run("/bin/launchctl", {"print", "system/com.apple.XProtect.daemon.scan"}, toolTimeout);
        if (runs.succeeded()) p.backgroundScannerRuns = parseRuns(runs.output());
    }
    // Has to follow the tool run and both bundle reads. Only the version is filled in;
    // `definitionsInstalled` stays absent.
    if (!p.definitionsVersion) p.definitionsVersion = p.activeCopyVersion ? p.activeCopyVersion : p.softwareUpdateCopyVersion;
    p.remediatorVersion = bundleVersion(sources.remediator);

    ProcessResult spctl = runner.run("/usr/sbin/spctl", {"--status"}, toolTimeout);
    // A failed exit still counts if something was written to stdout; both streams are then
    // searched.
    if (spctl.succeeded() || !spctl.stdoutBytes.empty()) {
        std::string text = Text::asciiLowercased(spctl.output() + spctl.errorOutput());
        if (Text::contains(text, "assessments enabled")) {
            p.gatekeeper = true;
        } else if (Text::contains(text, "assessments disabled")) {
            p.gatekeeper = false;
        }
    }
    ProcessResult csrutil = runner.run("/usr/bin/csrutil", {"status"}, toolTimeout);
    // The exit status isn't consulted here: only the wording decides, and empty output leaves the
    // field absent.
    std::string csr = Text::asciiLowercased(csrutil.output());
    if (Text::contains(csr, "status: enabled")) {
        p.systemIntegrity = true;
    } else if (Text::contains(csr, "status: disabled")) {
        p.systemIntegrity = false;
    }
    return p;
}

// Prefers the tool's own date, then the active copy's file time, then the newest history entry,
// which is last because the list is sorted.
std::optional<Date> SystemProtection::lastDefinitionUpdate() const {
    if (definitionsInstalled) return definitionsInstalled;
    if (activeCopyInstalled) return activeCopyInstalled;
    if (!definitionUpdates.empty()) return definitionUpdates.back();
    return std::nullopt;
}

// False also when either version is unknown.
bool SystemProtection::activeCopyIsBehind() const {
    return activeCopyVersion && softwareUpdateCopyVersion && NumericText::less(*activeCopyVersion, *softwareUpdateCopyVersion);
}

// The median gap between the latest updates, so one long pause hardly moves it. At least four
// dates, meaning three gaps, are required.
std::optional<double> SystemProtection::usualUpdateInterval() const {
    size_t count = std::min<size_t>(definitionUpdates.size(), 12);
    if (count < 4) return std::nullopt;
    std::vector<double> gaps;
    // Starts at the second of the chosen dates: with 20 dates and a count of 12, `i` runs from 9
    // to 19 and gives 11 gaps.
    for (size_t i = definitionUpdates.size() - count + 1; i < definitionUpdates.size(); ++i) {
        gaps.push_back(static_cast<double>((definitionUpdates[i] - definitionUpdates[i - 1]).count()));
    }
    std::sort(gaps.begin(), gaps.end());
    size_t middle = gaps.size() / 2;
    return gaps.size() % 2 ? gaps[middle] : (gaps[middle - 1] + gaps[middle]) / 2;
}

bool SystemProtection::definitionsLookOld(Date now) const {
    auto last = lastDefinitionUpdate();
    if (!last) return false;
    double age = static_cast<double>((now - *last).count());
    constexpr double thirtyDays = 2592000;
    auto usual = usualUpdateInterval();
    // Three usual gaps can only raise the limit above thirty days: a 14-day rhythm allows 42 days,
    // a 7-day one still allows 30. An age equal to the limit isn't old yet.
    double limit = usual && *usual * 3 > thirtyDays ? *usual * 3 : thirtyDays;
    return age > limit;
}

}  // namespace tesset
