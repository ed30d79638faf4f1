#pragma once
#include <cstdint>
#include <optional>

namespace tesset::platform {

struct VolumeStats {
    int64_t totalBytes = 0;
    int64_t availableBytes = 0;
};

// statvfs of the volume holding `path` (sizes in f_frsize units); absent on failure with
// `*error` set to errno when given. The important-usage figure has no Linux counterpart.
std::optional<VolumeStats> volumeStats(const char* path, int* error = nullptr);

}  // namespace tesset::platform
