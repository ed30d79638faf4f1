#pragma once
#include "core/foundation/file_facts.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tesset {

// One set of files with identical content: the copy that stays first, the others in keeper order.
struct DuplicateGroup {
    std::string contentHash;  // lower-case hexadecimal SHA-256
    int64_t size = 0;
    std::vector<FileFacts> copies;  // never empty
    std::string keepReason;

    const std::string& id() const { return contentHash; }
    const FileFacts& keeper() const { return copies.front(); }
    std::vector<FileFacts> extras() const { return {copies.begin() + 1, copies.end()}; }
    // Makes the copy at `url` the one that stays (a swap with the former keeper).
    void keep(const std::filesystem::path& url);

    bool operator==(const DuplicateGroup&) const = default;
};

// What one duplicate search found, and the tally the personal-file walks add to.
struct DuplicateReport {
    std::vector<DuplicateGroup> groups;  // most bytes to win first
    int64_t filesExamined = 0;
    int64_t skippedCloudOnly = 0;
    int64_t skippedKeyNamed = 0;
    int64_t unreadable = 0;
    bool cancelled = false;

    int64_t extraCopies() const;

    bool operator==(const DuplicateReport&) const = default;
};

}  // namespace tesset
