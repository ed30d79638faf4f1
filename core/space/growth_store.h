#pragma once
#include "core/foundation/iso_date.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesset {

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
    std::vector<GrowthSample> samples;
    std::map<std::string, std::string> titles;
    bool operator==(const GrowthHistory&) const = default;
};

// growth.json in the support directory.
struct GrowthStore {
    std::filesystem::path directory;

    std::filesystem::path file() const { return directory / "growth.json"; }
    // The stored history; an empty one when the file is missing or doesn't read (every key
    // required, whole-second dates). Never fails.
    GrowthHistory load() const;
};

}  // namespace tesset
