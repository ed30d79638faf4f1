/*
 * Keeps the growth history in a JSON file and adds looks at the disk to it, either from a finished
 * scan or from the daily check. Each write is preceded by a fresh read, whose outcome decides what
 * may happen: a file that can't be read now blocks the write, and one that doesn't read as a
 * history is moved aside first. New looks go through GrowthHistory::record, which keeps the
 * samples in date order with one per local day. GrowthForecast relies on that order and supplies
 * the keys of the watched items.
 */
#include "core/space/growth_store.h"

#include "core/devrules/docker_disk.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/file_system.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/foundation/strict_json.h"
#include "core/scan/scan_context.h"
#include "core/space/growth_forecast.h"

#include <nlohmann/json.hpp>

#include <set>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;
using nlohmann::json;

void GrowthHistory::record(const GrowthSample& sample, const std::map<std::string, std::string>& newTitles,
                           const Calendar& calendar) {
    // A newer title replaces the old one. One whose key ends up in no sample is dropped again at
    // the end.
    for (const auto& [key, title] : newTitles) titles[key] = title;

    // A sample dated after this one was taken while the clock ran ahead: it goes.
    std::erase_if(samples, [&](const GrowthSample& kept) { return kept.at > sample.at; });
    // The cut is counted from the newest sample already kept, not from this one alone: a look taken
    // with the clock far ahead never cuts the real history on its own word.
    const Date newest = samples.empty() ? sample.at : std::min(sample.at, samples.back().at);

    if (!samples.empty() && calendar.isSameDay(samples.back().at, sample.at)) {
        auto& last = samples.back();
        last.at = sample.at;
        last.freeBytes = sample.freeBytes;
        last.totalBytes = sample.totalBytes;
        // Key by key, so a daily look that measures only the watched items leaves the sizes of
        // that day's scan in place.
        for (const auto& [key, bytes] : sample.sizes) last.sizes[key] = bytes;
    } else {
        samples.push_back(sample);
    }

    const Date cutoff = newest - std::chrono::seconds{int64_t{keptDays} * 86400};
    std::erase_if(samples, [&](const GrowthSample& kept) { return kept.at < cutoff; });

    // Runs after the cut, so titles whose last use was in a dropped sample go too.
    std::set<std::string> used;
    for (const auto& kept : samples)
        for (const auto& entry : kept.sizes) used.insert(entry.first);
    std::erase_if(titles, [&](const auto& entry) { return !used.contains(entry.first); });
}

// Running out of memory throws std::bad_alloc (see StateFile::decoded).
static std::optional<GrowthHistory> decodeHistory(const std::string& bytes) {
    // One bad entry rejects the whole history; no partial one is returned. Samples keep the file's
    // order, which nothing here sorts.
    auto decoded = JsonIO::decodeState(bytes);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    try {
        const json& samples = StrictJson::required(*decoded, "samples");
        const json& titles = StrictJson::required(*decoded, "titles");
        if (!samples.is_array() || !titles.is_object()) return std::nullopt;
        GrowthHistory history;
        for (const json& entry : samples) {
            StrictJson::requireObject(entry, "growth sample");
            GrowthSample sample;
            const json& at = StrictJson::required(entry, "at");
            if (!at.is_string()) return std::nullopt;
            auto when = IsoDate::parse(at.get<std::string>());
            if (!when) return std::nullopt;
            sample.at = *when;
            sample.freeBytes = StrictJson::int64(entry, "freeBytes");
            sample.totalBytes = StrictJson::int64(entry, "totalBytes");
            const json& sizes = StrictJson::required(entry, "sizes");
            if (!sizes.is_object()) return std::nullopt;
            for (const auto& item : sizes.items()) sample.sizes[item.key()] = StrictJson::int64(sizes, item.key().c_str());
            history.samples.push_back(std::move(sample));
        }
        for (const auto& item : titles.items()) {
            if (!item.value().is_string()) return std::nullopt;
            history.titles[item.key()] = item.value().get<std::string>();
        }
        return history;
    } catch (const std::bad_alloc&) {
        // Passed on so that a lack of memory isn't taken for a damaged file, which the next write
        // would set aside.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

static std::string encodeHistory(const GrowthHistory& history) {
    json samples = json::array();
    for (const auto& sample : history.samples) {
        samples.push_back({{"at", IsoDate::format(sample.at)},
                           {"freeBytes", sample.freeBytes},
                           {"totalBytes", sample.totalBytes},
                           {"sizes", sample.sizes}});
    }
    return JsonIO::encode(json{{"samples", std::move(samples)}, {"titles", history.titles}});
}

// 120 days of a scan's sizes, each under an item id of up to a path's length, stay well below this;
// a larger file is set aside unread.
static constexpr std::size_t historyLimit = 16 * 1024 * 1024;

// A missing file gives an empty history with no flags, so a write simply creates it. `problem`
// stops writers, while `unreadable` lets them go on once the old file has been set aside.
GrowthStore::Stored GrowthStore::read() const {
    auto read = StateFile::read(file(), historyLimit);
    switch (read.kind) {
    case StateFile::Read::Kind::missing: return {};
    case StateFile::Read::Kind::failed: return {GrowthHistory{}, false, std::move(read.problem)};
    case StateFile::Read::Kind::unreadable: return {GrowthHistory{}, true, {}};
    case StateFile::Read::Kind::read: break;
    }
    try {
        if (auto history = StateFile::decoded(file(), [&] { return decodeHistory(read.bytes); }))
            return {std::move(*history), false, {}};
    } catch (const Error& error) {
        return {GrowthHistory{}, false, error.what()};
    }
    return {GrowthHistory{}, true, {}};
}

GrowthHistory GrowthStore::load() const { return read().history; }

bool GrowthStore::write(const GrowthHistory& history, bool setAsideFirst) const {
    try {
        JsonIO::createFolder(directory);
    } catch (const std::exception&) {
        // The write below fails and answers false when the folder really is missing.
    }
    try {
        // Encoded before anything on disk is touched: if this throws, the old file is still in its
        // place.
        const std::string bytes = encodeHistory(history);
        // Must come before the write, which would otherwise replace the file that was to be kept.
        if (setAsideFirst && !StateFile::setAside(file())) return false;
        JsonIO::writeAtomically(file(), bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool GrowthStore::save(const GrowthHistory& history) const {
    // The stored history itself isn't used; the read only tells whether writing is allowed and
    // whether the old file must be set aside.
    const auto stored = read();
    return !stored.problem && write(history, stored.unreadable);
}

void GrowthStore::record(const ScanResult& result, Date now, const Calendar& calendar) const {
    if (!result.space) return;
    std::map<std::string, int64_t> sizes;
    std::map<std::string, std::string> titles;
    for (const auto& item : result.items) {
        // A partial size would look like shrinking now and like growth after the next complete
        // scan, so such items are left out.
        if (!item.url || !item.size || !item.size->complete) continue;
        sizes[item.id] = item.size->allocatedBytes;
        titles[item.id] = item.title;
    }
    auto stored = read();
    if (stored.problem) return;
    stored.history.record(GrowthSample{now, result.space->availableBytes, result.space->totalBytes, std::move(sizes)},
                          titles, calendar);
    write(stored.history, stored.unreadable);
}

bool GrowthStore::recordDaily(const fs::path& home, std::optional<int64_t> freeBytes,
                              std::optional<int64_t> totalBytes, Date now, const Calendar& calendar) const {
    auto stored = read();
    if (stored.problem) throw Error(*stored.problem);
    auto& history = stored.history;
    if (!history.samples.empty() && calendar.isSameDay(history.samples.back().at, now)) {
        const auto& sizes = history.samples.back().sizes;
        bool missing = false;
        // A sample made by a scan today may lack the watched keys. If ~/Library/Logs exists but
        // has no size yet, a look is still taken and merged into that sample.
        for (const auto& [key, title] : GrowthForecast::watchKeys()) {
            // Asks only whether the item exists, which spares the folder walks when nothing is
            // missing.
            if (sizes.contains(key) || !watchExists(key, home)) continue;
            missing = true;
            break;
        }
        if (!missing) return false;
    }
    // Checked before watchSizes, so no folder is walked for a look that couldn't be recorded.
    if (!freeBytes || !totalBytes) return false;
    // No titles are passed: the forecast falls back to the defaults in watchKeys(). An item that
    // couldn't be measured stays absent, so a later call the same day tries it again.
    history.record(GrowthSample{now, *freeBytes, *totalBytes, watchSizes(home)}, {}, calendar);
    return write(history, stored.unreadable);
}

// Used by both watchExists and watchSizes. If the two looked in different places, recordDaily
// could keep waiting for a size that is never measured.
static const std::string simulatorsFolder = "Library/Developer/CoreSimulator/Devices";
static const std::string logsFolder = "Library/Logs";

// A folder of its own: a link to one doesn't count.
bool GrowthStore::watchExists(const std::string& key, const fs::path& home) {
    if (key == GrowthForecast::dockerDiskKey) return DockerDisk::find(home, {}).has_value();
    if (key == GrowthForecast::simulatorsKey) return FileSystem::isFolder(home / simulatorsFolder);
    // Every key other than the two above is treated as the logs folder, so a new watched key needs
    // its own line here.
    return FileSystem::isFolder(home / logsFolder);
}

std::map<std::string, int64_t> GrowthStore::watchSizes(const fs::path& home) {
    std::map<std::string, int64_t> sizes;
    if (auto disk = DockerDisk::find(home, {})) {
        struct stat st {};
        // st_blocks counts units of 512 bytes, so 2,000,000 blocks are 1,024,000,000 bytes. This
        // is the room really taken, which for a sparse disk image can be far below its nominal
        // length.
        if (::lstat(disk->c_str(), &st) == 0) sizes[GrowthForecast::dockerDiskKey] = int64_t{st.st_blocks} * 512;
    }
    for (const auto& [key, relative] : {std::pair{GrowthForecast::simulatorsKey, simulatorsFolder},
                                        std::pair{GrowthForecast::logsKey, logsFolder}}) {
        // The empty last part ends the path with a slash; parent_path() takes it off again for the
        // folder check, so that a link is seen as a link.
        fs::path folder = home / relative / "";
        if (!FileSystem::isFolder(folder.parent_path())) continue;
        BulkWalk walk;
        walk.clonesAware = false;
        // Set inside the loop, so each folder gets its own 60 seconds.
        walk.deadline = std::chrono::system_clock::now() + std::chrono::seconds{60};
        const SizeReport report = walk.run(folder);
        // An incomplete walk adds no key, rather than a size that is too small.
        if (report.complete) sizes[key] = report.allocatedBytes;
    }
    return sizes;
}

}  // namespace tesset
