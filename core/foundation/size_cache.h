#pragma once
#include "core/foundation/change_journal.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/size_report.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// The sizes measured by the last scan and the position in the volume's change history at
// which that scan started; stored as `size-cache.json`.
struct SizeCache {
    struct Entry {
        SizeReport size;
        int32_t device = 0;  // of the measured item when it was measured
        uint64_t inode = 0;
        double seconds = 0;  // how long measuring took
        bool clonesAware = false;

        // Seconds compare as floating point: an entry whose seconds are not a number equals nothing.
        bool operator==(const Entry&) const = default;
    };

    static constexpr int currentVersion = 1;
    // A cache saved longer than this before a scan starts is not used (seven days).
    static constexpr double maximumAge = 604800;

    int version = currentVersion;
    std::string history;
    uint64_t eventID = 0;
    Date savedAt{};
    std::map<std::string, Entry> entries;  // keyed by canonicalPath

    SizeCache() = default;
    SizeCache(std::string history_, uint64_t eventID_, Date savedAt_, std::map<std::string, Entry> entries_)
        : history(std::move(history_)), eventID(eventID_), savedAt(savedAt_), entries(std::move(entries_)) {}

    bool operator==(const SizeCache&) const = default;

    // Whether a cached path is stale: an event names it or something below it, or an event that
    // asks for a rescan below lies above it. Plain string comparison; nothing is resolved.
    static bool changed(const std::string& path, const std::vector<ChangeJournalEvent>& events);

    // All links resolved (the path must exist), else the standardised path.
    static std::string canonicalPath(const std::filesystem::path& url);
};

// Loads and saves `size-cache.json`.
struct SizeCacheStore {
    std::filesystem::path url;

    explicit SizeCacheStore(const std::filesystem::path& directory) : url(directory / "size-cache.json") {}

    // Absent on any read or decoding problem, and for another version.
    std::optional<SizeCache> load() const;
    // Compact JSON, keys in field order, ISO-8601 dates; never fails (problems are ignored).
    void save(const SizeCache& cache) const;
};

}  // namespace tesset
