#pragma once
#include "core/foundation/calendar.h"
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct ScanResult;

// One look at the disk.
struct GrowthSample {
    Date at{};
    int64_t freeBytes = 0;
    int64_t totalBytes = 0;
    std::map<std::string, int64_t> sizes;
    bool operator==(const GrowthSample&) const = default;
};

// The content of growth.json.
struct GrowthHistory {
    static constexpr int keptDays = 120;

    std::vector<GrowthSample> samples;
    std::map<std::string, std::string> titles;

    // Merges a look of the same local day into the last sample (its older sizes stay), appends one of
    // another day, drops samples older than `keptDays` before the new one and titles no sample uses.
    void record(const GrowthSample& sample, const std::map<std::string, std::string>& newTitles,
                const Calendar& calendar);
    bool operator==(const GrowthHistory&) const = default;
};

// growth.json in the support directory. Every operation reads the file afresh. A file that couldn't
// be read now is never written over.
struct GrowthStore {
    std::filesystem::path directory;

    std::filesystem::path file() const { return directory / "growth.json"; }
    // The stored history; an empty one when the file is missing or doesn't read (every key
    // required, whole-second dates). Never fails.
    GrowthHistory load() const;
    // Creates the folder and writes the file atomically; false when nothing was written. A file in
    // the way that doesn't read is first set aside under a name never taken (StateFile::setAside).
    bool save(const GrowthHistory& history) const;
    // A look from a finished scan: its volume figures and every item measured completely. Nothing is
    // recorded when the file couldn't be read now.
    void record(const ScanResult& result, Date now, const Calendar& calendar) const;
    // The agent's look of the day. Its usual path reads the file once and writes nothing: today's
    // sample already holds every watched item that exists. True only when a look was written.
    // Throws tesset::Error with a sentence when the file couldn't be read now (nothing is written).
    bool recordDaily(const std::filesystem::path& home, std::optional<int64_t> freeBytes,
                     std::optional<int64_t> totalBytes, Date now, const Calendar& calendar) const;

    static bool watchExists(const std::string& key, const std::filesystem::path& home);
    // The watched items it could measure: Docker's disk by its allocated blocks, the folders only
    // from complete walks.
    static std::map<std::string, int64_t> watchSizes(const std::filesystem::path& home);

private:
    struct Stored {
        GrowthHistory history;
        bool unreadable = false;             // something is there that doesn't read as a history
        std::optional<std::string> problem;  // the file couldn't be read now: nothing is written
    };
    Stored read() const;
    bool write(const GrowthHistory& history, bool setAsideFirst) const;
};

}  // namespace tesset
