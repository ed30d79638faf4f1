/*
 * Works out the device and date from archived backup folder names, and decides from the disk
 * whether an archive has to stay. Names are split at their dashes and checked from the end by
 * devicePart. archivedDate adds the range checks and the conversion, and the other public
 * functions start from its answer, so they agree on what counts as an archive name.
 * currentBackupProblem then looks beside the archive for the device's current backup; it only
 * reads, and removing anything is left to the caller.
 */
#include "core/foundation/device_backups.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <ctime>
#include <sys/stat.h>
#include <vector>

namespace tesset::DeviceBackups {

namespace {

// Empty pieces are kept, so "a--b" gives "a", "" and "b", and there is at least one piece. The
// views point into the caller's text.
std::vector<std::string_view> dashPieces(std::string_view name) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t dash = name.find('-', start);
        if (dash == std::string_view::npos) {
            pieces.push_back(name.substr(start));
            return pieces;
        }
        pieces.push_back(name.substr(start, dash - start));
        start = dash + 1;
    }
}

bool allDigits(std::string_view text, size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Callers pass at most four digits already checked by allDigits, so the value can't overflow.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The device part, when the name has the archive form; the date and time pieces are checked too.
std::optional<std::string> devicePart(std::string_view name) {
    const auto pieces = dashPieces(name);
    if (pieces.size() < 3) return std::nullopt;
    if (!allDigits(pieces[pieces.size() - 2], 8) || !allDigits(pieces.back(), 6)) return std::nullopt;
    // A device part may hold dashes itself, so its length is what the last two pieces and their
    // dashes leave: "ab-cd-20240305-142530" has 21 characters, and 21 - 8 - 6 - 2 = 5 gives
    // "ab-cd".
    const size_t deviceLength = name.size() - pieces[pieces.size() - 2].size() - pieces.back().size() - 2;
    if (deviceLength == 0) return std::nullopt;
    return std::string(name.substr(0, deviceLength));
}

const char* const kIncomplete =
    "That device's current backup isn't here or isn't complete, so this archive may be its only backup.";

bool isRegularFile(const std::filesystem::path& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

std::optional<Date> archivedDate(std::string_view name) {
    if (!devicePart(name)) return std::nullopt;
    const auto pieces = dashPieces(name);
    const std::string_view day = pieces[pieces.size() - 2];
    const std::string_view time = pieces.back();
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so "20240305" becomes 124, 2 and 5.
    parts.tm_year = number(day.substr(0, 4)) - 1900;
    parts.tm_mon = number(day.substr(4, 2)) - 1;
    parts.tm_mday = number(day.substr(6, 2));
    parts.tm_hour = number(time.substr(0, 2));
    parts.tm_min = number(time.substr(2, 2));
    parts.tm_sec = number(time.substr(4, 2));
    // A negative value lets mktime work out whether daylight saving time applied on that day.
    parts.tm_isdst = -1;
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31) return std::nullopt;
    // mktime carries over values such as hour 25 or 31 February, as a calendar does.
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return IsoDate::fromUnix(static_cast<int64_t>(seconds));
}

std::string device(std::string_view name) {
    if (!archivedDate(name)) return std::string(name);
    return *devicePart(name);
}

bool isArchive(const std::filesystem::path& url) {
    if (!archivedDate(Paths::lastComponent(url.native()))) return false;
    const std::string parent = Text::lowercased(Paths::parent(Paths::standardized(url.native())));
    // The leading "/" makes the match start at a whole path component, so a parent ending in
    // "OtherLibrary/…" doesn't pass.
    return parent.ends_with("/" + Text::lowercased(folder));
}

std::optional<std::string> currentBackupProblem(const std::filesystem::path& url) {
    const std::string path = Paths::standardized(url.native());
    const std::string name = Paths::lastComponent(path);
    const auto date = archivedDate(name);
    if (!date) return "It isn't an archived backup.";
    const std::filesystem::path current = Paths::join(Paths::parent(path), device(name));
    struct stat st {};
    // lstat doesn't follow links, so a link standing in for the current backup counts as
    // incomplete.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kIncomplete;
    struct stat status {};
    if (!isRegularFile(current / "Manifest.db", &st) || !isRegularFile(current / "Status.plist", &status))
        return kIncomplete;
    // Only a strictly later second lets the archive go; a Status.plist changed in the very second
    // the archive's name gives still keeps it.
    if (static_cast<int64_t>(status.st_mtim.tv_sec) > IsoDate::toUnix(*date)) return std::nullopt;
    return "That device's current backup is older than this archive, so this archive stays.";
}

}  // namespace tesset::DeviceBackups
