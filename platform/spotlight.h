#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset::platform {

// What the file-metadata index knows of one path.
struct MetadataItem {
    std::optional<std::chrono::sys_seconds> lastUsed;  // last-used date
    std::optional<std::chrono::sys_seconds> created;   // file-system creation date
    std::optional<int64_t> useCount;
};

// One answer of a query over folders: a path with a last-used date.
struct MetadataRecord {
    std::string path;
    std::chrono::sys_seconds lastUsed;
    std::optional<std::chrono::sys_seconds> created;
};

// The file-metadata index. Linux keeps none: the system's answers are always "no item" and
// "no answer"; tests pass their own.
class Spotlight {
public:
    virtual ~Spotlight() = default;
    // Absent when the index has no item for the path.
    virtual std::optional<MetadataItem> item(const std::filesystem::path& path) const = 0;
    // Every indexed item under the folders that has a last-used date; absent when the query can't run.
    virtual std::optional<std::vector<MetadataRecord>> lastUsedUnder(
        const std::vector<std::filesystem::path>& folders) const = 0;
};

const Spotlight& systemSpotlight();

}  // namespace tesset::platform
