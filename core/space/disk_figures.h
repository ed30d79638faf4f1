#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// Where the disk's space goes: total and free, and rows that add up to the used space.
struct SpaceBreakdown {
    // Where a row's number comes from; the raw texts are the stored form.
    enum class Source { reported, measured, remainder, free };

    struct Part {
        std::string id;
        std::string title;
        std::string detail;
        int64_t bytes = 0;
        Source source = Source::measured;
        bool incomplete = false;
        bool operator==(const Part&) const = default;
    };

    int64_t total = 0;
    int64_t free = 0;
    std::optional<int64_t> purgeable;
    std::vector<Part> parts;
    std::vector<std::string> snapshots;
    std::vector<std::string> notes;

    int64_t used() const { return total - free; }
    int64_t accountedFor() const;

    bool operator==(const SpaceBreakdown&) const = default;
};

std::string toString(SpaceBreakdown::Source source);
std::optional<SpaceBreakdown::Source> parseSpaceBreakdownSource(std::string_view raw);

// What the file system itself reports for the container that holds the home folder.
struct DiskFigures {
    int64_t total = 0;
    int64_t free = 0;
    int64_t dataUsed = 0;
    std::vector<SpaceBreakdown::Part> reported;  // the system's own rows, outside the data volume
    std::optional<int64_t> purgeable;
    std::vector<std::string> notes;
    bool operator==(const DiskFigures&) const = default;
};

}  // namespace tesset
