/*
 * Reads a volume's sizes through `platform::volumeStats`, compares two readings and carries them
 * to and from JSON. `of` and `quick` take the same reading and differ only in how they report
 * failure; both leave the important-usage figure absent.
 */
#include "core/foundation/volume_space.h"

#include "core/foundation/error.h"
#include "platform/volume_stats.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace tesset {

VolumeSpace VolumeSpace::of(const std::filesystem::path& url) {
    int error = 0;
    auto stats = platform::volumeStats(url.c_str(), &error);
    if (!stats)
        throw Error("The space of the volume that holds " + url.string() + " could not be read (" +
                    std::strerror(error) + ").");
    return VolumeSpace{stats->totalBytes, stats->availableBytes, std::nullopt};
}

std::optional<VolumeSpace> VolumeSpace::quick(const std::filesystem::path& url) {
    auto stats = platform::volumeStats(url.c_str());
    if (!stats) return std::nullopt;
    return VolumeSpace{stats->totalBytes, stats->availableBytes, std::nullopt};
}

double VolumeSpace::freeFraction() const {
    // Guards the division: an unread or zero-sized volume counts as having nothing free.
    if (totalBytes < 1) return 0;
    return static_cast<double>(availableBytes) / static_cast<double>(totalBytes);
}

// 100 against 130 free bytes differs for `bytes` 30 but not for 31. The important-usage figure
// plays no part.
bool VolumeSpace::differsNoticeably(const std::optional<VolumeSpace>& other, int64_t bytes) const {
    if (!other) return true;
    if (other->totalBytes != totalBytes) return true;
    // The smaller is taken from the larger, so the result is the same whichever reading is older.
    const int64_t difference = availableBytes > other->availableBytes ? availableBytes - other->availableBytes
                                                                      : other->availableBytes - availableBytes;
    return difference >= bytes;
}

void to_json(nlohmann::json& json, const VolumeSpace& space) {
    json = nlohmann::json{{"totalBytes", space.totalBytes}, {"availableBytes", space.availableBytes}};
    // The key is left out rather than written as null; `from_json` accepts either as absent.
    if (space.availableForImportantUsageBytes)
        json["availableForImportantUsageBytes"] = *space.availableForImportantUsageBytes;
}

void from_json(const nlohmann::json& json, VolumeSpace& space) {
    // Filled aside first: `at` and `get` throw on a missing key or a wrong type, and `space` then
    // keeps its old value.
    VolumeSpace read;
    read.totalBytes = json.at("totalBytes").get<int64_t>();
    read.availableBytes = json.at("availableBytes").get<int64_t>();
    if (auto it = json.find("availableForImportantUsageBytes"); it != json.end() && !it->is_null())
        read.availableForImportantUsageBytes = it->get<int64_t>();
    space = read;
}

}  // namespace tesset
