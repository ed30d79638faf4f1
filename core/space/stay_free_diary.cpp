/*
 * Keeps a JSON diary of moved items and of how much is back at their paths 1, 7 and 30 days later.
 * update works in memory: it adds entries from the receipts and takes the readings that are due
 * through the caller's measure function. Nothing lasts until save writes the result, so the order
 * is load, update, save. save reads the stored file again first: one that can't be read now is
 * left alone, and one that isn't a diary is set aside before a new one is written.
 */
#include "core/space/stay_free_diary.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/records/run_receipt.h"
#include "core/foundation/strict_json.h"
#include "core/scan/cleanup_item.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;
using nlohmann::json;

std::string StayFreeEntry::id() const {
    char buffer[64];
    const double seconds = static_cast<double>(IsoDate::toUnix(movedAt));
    // Fixed format without a precision writes the fewest digits that give the same double back, so
    // 1000 seconds comes out as "1000" and becomes "1000.0" below. Entries are matched by this
    // text, so a change to its form changes which ones count as the same.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, error == std::errc{} ? end : buffer);
    if (text.find('.') == std::string::npos) text += ".0";
    return path + "|" + text;
}

std::optional<std::string> StayFreeEntry::line() const {
    if (readings.empty()) return std::nullopt;
    // Only the latest reading is told, and only a size of exactly 0 counts as still gone.
    const Reading& last = readings.back();
    std::string after;
    switch (last.afterDays) {
    case 1: after = "a day"; break;
    case 7: after = "a week"; break;
    case 30: after = "a month"; break;
    default: after = std::to_string(last.afterDays) + " days";
    }
    const std::string cleared = title + ": " + ByteFormat::string(bytes) + " cleared, and ";
    if (last.bytes == 0) return cleared + "still gone after " + after + ".";
    return cleared + "back to " + ByteFormat::string(last.bytes) + " after " + after + ".";
}

bool StayFreeEntry::cameBackFast() const {
    if (bytes <= 0) return false;
    // The first reading within 7 days decides, and half of the cleared bytes is enough: 50 MB back
    // out of 100 MB gives true. The 128-bit type is there because doubling an int64_t could
    // overflow.
    for (const auto& reading : readings)
        if (reading.afterDays <= 7) return __int128{reading.bytes} * 2 >= __int128{bytes};
    return false;
}

namespace StayFreeDiary {

fs::path file(const fs::path& directory) { return directory / "stay-free-diary.json"; }

bool isTracked(std::string_view itemID) {
    const std::string_view rule = itemID.substr(0, itemID.find(':'));
    if (rule == "browser.cache" || rule == "app.cache" || rule == "app.everyday") return true;
    const auto comeback = Comebacks::usual(rule);
    return comeback == Comeback::byItself || comeback == Comeback::download || comeback == Comeback::rebuild;
}

std::vector<StayFreeEntry> update(std::vector<StayFreeEntry> entries, const std::vector<RunReceipt>& receipts,
                                  const std::set<std::string>& putBack, Date now,
                                  const std::function<int64_t(const std::string&)>& measure) {
    // The same receipts can be passed again: an id already known isn't added twice, so a stored
    // entry keeps its readings.
    std::set<std::string> known;
    for (const auto& entry : entries) known.insert(entry.id());

    for (const auto& receipt : receipts) {
        if (receipt.kind == RunKind::dryRun) continue;
        for (const auto& outcome : receipt.moved()) {
            if (!isTracked(outcome.itemID)) continue;
            StayFreeEntry entry{outcome.originalPath, outcome.title, receipt.finishedAt, outcome.bytes, {}};
            // Taken now because the entry may be moved from further down.
            const std::string id = entry.id();
            // An item put back is no longer cleared, so its entry goes, along with its readings.
            if (putBack.contains(outcome.runID + ":" + outcome.itemID)) {
                std::erase_if(entries, [&](const StayFreeEntry& kept) { return kept.id() == id; });
                known.erase(id);
            } else if (known.insert(id).second) {
                entries.push_back(std::move(entry));
            }
        }
    }
    // latest walks from the back to get the newest first, and counts on this order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.movedAt < b.movedAt; });

    std::map<std::string, Date> newest;
    for (const auto& entry : entries) {
        auto [place, added] = newest.emplace(entry.path, entry.movedAt);
        if (!added && entry.movedAt > place->second) place->second = entry.movedAt;
    }
    for (auto& entry : entries) {
        // The path's size now tells only about its last clearing, so an earlier entry for the same
        // path gets no more readings.
        if (entry.movedAt != newest.at(entry.path)) continue;
        const int64_t elapsed = (now - entry.movedAt).count() / 86400;
        int done = 0;
        for (const auto& reading : entry.readings) done = std::max(done, reading.afterDays);
        // Largest first, and at most one reading per entry in a call. On day 10 with no readings
        // yet, the 7-day one is taken and the 1-day one is skipped for good, since done is then 7.
        // Days are whole: 6.9 count as 6.
        for (int checkpoint : {30, 7, 1}) {
            if (elapsed < checkpoint || done >= checkpoint) continue;
            entry.readings.push_back({checkpoint, measure(entry.path)});
            break;
        }
    }
    return entries;
}

// Running out of memory throws std::bad_alloc (see StateFile::decoded).
static std::optional<std::vector<StayFreeEntry>> decodeEntries(const std::string& bytes) {
    auto decoded = JsonIO::decodeState(bytes);
    if (!decoded || !decoded->is_array()) return std::nullopt;
    try {
        std::vector<StayFreeEntry> entries;
        for (const json& object : *decoded) {
            StrictJson::requireObject(object, "diary entry");
            StayFreeEntry entry;
            entry.path = StrictJson::string(object, "path");
            entry.title = StrictJson::string(object, "title");
            auto movedAt = IsoDate::parse(StrictJson::string(object, "movedAt"));
            // One bad entry rejects the whole file, so a diary isn't loaded in part and then saved
            // without the rest.
            if (!movedAt) return std::nullopt;
            entry.movedAt = *movedAt;
            entry.bytes = StrictJson::int64(object, "bytes");
            const json& readings = StrictJson::required(object, "readings");
            if (!readings.is_array()) return std::nullopt;
            for (const json& reading : readings) {
                StrictJson::requireObject(reading, "diary reading");
                const int64_t afterDays = StrictJson::int64(reading, "afterDays");
                if (afterDays < INT32_MIN || afterDays > INT32_MAX) return std::nullopt;
                entry.readings.push_back({static_cast<int>(afterDays), StrictJson::int64(reading, "bytes")});
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    } catch (const std::bad_alloc&) {
        // bad_alloc is a std::exception too, so it has to be caught first. Otherwise running out
        // of memory would make a good file count as unreadable, and save would set it aside.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

struct Stored {
    std::vector<StayFreeEntry> entries;
    bool unreadable = false;
    bool failed = false;  // couldn't be read now: never written over
};

// Some 15,000 moved items with their readings; a larger file is set aside unread.
static constexpr std::size_t diaryLimit = 4 * 1024 * 1024;

static Stored read(const fs::path& directory) {
    auto read = StateFile::read(file(directory), diaryLimit);
    switch (read.kind) {
    case StateFile::Read::Kind::missing: return {};
    case StateFile::Read::Kind::failed: return {{}, false, true};
    case StateFile::Read::Kind::unreadable: return {{}, true, false};
    case StateFile::Read::Kind::read: break;
    }
    try {
        if (auto entries = StateFile::decoded(file(directory), [&] { return decodeEntries(read.bytes); }))
            return {std::move(*entries), false, false};
    } catch (const Error&) {
        // Counted as failed, not unreadable, so that save leaves the file in place.
        return {{}, false, true};
    }
    return {{}, true, false};
}

// Missing, failed and unreadable files all come out empty here; save reads the file again to tell
// them apart.
std::vector<StayFreeEntry> load(const fs::path& directory) { return read(directory).entries; }

void save(const std::vector<StayFreeEntry>& entries, const fs::path& directory) {
    try {
        json array = json::array();
        for (const auto& entry : entries) {
            json readings = json::array();
            for (const auto& reading : entry.readings)
                readings.push_back({{"afterDays", reading.afterDays}, {"bytes", reading.bytes}});
            array.push_back({{"path", entry.path},
                             {"title", entry.title},
                             {"movedAt", IsoDate::format(entry.movedAt)},
                             {"bytes", entry.bytes},
                             {"readings", std::move(readings)}});
        }
        // Encoded before the old file is touched, so a failure here leaves it in place.
        const std::string bytes = JsonIO::encode(array);
        const Stored stored = read(directory);
        // setAside is called only for an unreadable file, and if it fails nothing is written over
        // that file.
        if (stored.failed || (stored.unreadable && !StateFile::setAside(file(directory)))) return;
        JsonIO::writeAtomically(file(directory), bytes);
    } catch (const std::exception&) {
        // The diary only feeds figures; a reading not saved is all that is missed.
    }
}

std::vector<StayFreeEntry> latest(const std::vector<StayFreeEntry>& entries, size_t limit) {
    std::vector<StayFreeEntry> shown;
    std::set<std::string> paths;
    for (auto entry = entries.rbegin(); entry != entries.rend() && shown.size() < limit; ++entry) {
        // Readings are checked first, so a newer entry without any doesn't claim its path, and an
        // older entry for that path with readings can be shown instead.
        if (entry->readings.empty() || !paths.insert(entry->path).second) continue;
        shown.push_back(*entry);
    }
    return shown;
}

}  // namespace StayFreeDiary

}  // namespace tesset
