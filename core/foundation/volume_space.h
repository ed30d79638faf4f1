#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tesset {

// The free and total space of the volume that holds a path.
struct VolumeSpace {
    int64_t totalBytes = 0;
    int64_t availableBytes = 0;
    // Space the system would free for important work; absent where the platform gives none.
    std::optional<int64_t> availableForImportantUsageBytes;

    // Throws tesset::Error with a sentence when the volume cannot be read.
    static VolumeSpace of(const std::filesystem::path& url);
    // Absent when the volume cannot be read.
    static std::optional<VolumeSpace> quick(const std::filesystem::path& url);

    double freeFraction() const;
    // True when `other` is absent, the totals differ, or the available bytes differ by `bytes` or more.
    bool differsNoticeably(const std::optional<VolumeSpace>& other, int64_t bytes) const;

    bool operator==(const VolumeSpace&) const = default;
};

void to_json(nlohmann::json& json, const VolumeSpace& space);
void from_json(const nlohmann::json& json, VolumeSpace& space);

}  // namespace tesset
