#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

struct RunReceipt;

// One moved item followed after its run: what its former place holds a day, a week and a month later.
struct StayFreeEntry {
    struct Reading {
        int afterDays = 0;  // 1, 7 or 30
        int64_t bytes = 0;
        bool operator==(const Reading&) const = default;
    };

    std::string path;  // where the item was before the move
    std::string title;
    Date movedAt{};
    int64_t bytes = 0;
    std::vector<Reading> readings;  // increasing afterDays

    // The path, "|" and the move time as seconds since 1970 with a fractional part ("….0").
    std::string id() const;
    // A sentence about the last reading; absent without one.
    std::optional<std::string> line() const;
    // The first reading of a week or less found at least half of what was cleared.
    bool cameBackFast() const;
    bool operator==(const StayFreeEntry&) const = default;
};

// stay-free-diary.json and the readings that fall due. The caller loads, updates and saves.
namespace StayFreeDiary {
// Adds an entry per tracked item that a real run moved (once), drops the entries of items put back
// ("<run id>:<item id>"), then gives each path's newest entry at most one reading that is due.
std::vector<StayFreeEntry> update(std::vector<StayFreeEntry> entries, const std::vector<RunReceipt>& receipts,
                                  const std::set<std::string>& putBack, Date now,
                                  const std::function<int64_t(const std::string& path)>& measure);
// Empty when the file is missing or doesn't read.
std::vector<StayFreeEntry> load(const std::filesystem::path& directory);
// Writes atomically into an existing folder; failures are ignored. A file that couldn't be read now
// is left as it is; one in the way that doesn't read is first set aside (StateFile::setAside).
void save(const std::vector<StayFreeEntry>& entries, const std::filesystem::path& directory);
// At most `limit` entries with readings, newest first, one per path.
std::vector<StayFreeEntry> latest(const std::vector<StayFreeEntry>& entries, size_t limit);
// Items of app and browser caches and of rules whose things come back by themselves, by download or
// by a rebuild.
bool isTracked(std::string_view itemID);
std::filesystem::path file(const std::filesystem::path& directory);
}  // namespace StayFreeDiary

}  // namespace tesset
