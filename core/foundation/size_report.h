#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace tesset {

// How much a file or folder tree occupies, how much of that removing it would give back,
// what was counted, and whether the count is whole.
struct SizeReport {
    int64_t allocatedBytes = 0;
    int64_t apparentBytes = 0;
    int64_t freeableBytes = 0;
    int64_t fileCount = 0;
    int64_t directoryCount = 0;
    int64_t credentialNamedFiles = 0;
    int64_t unreadableEntries = 0;
    int64_t otherVolumeEntries = 0;
    bool complete = true;
    std::optional<Date> newestChange;

    // Adds the counts of `other`; complete only if both were; the later newest change.
    void add(const SizeReport& other);
    static std::optional<Date> later(std::optional<Date> a, std::optional<Date> b);

    bool operator==(const SizeReport&) const = default;
};

// `newestChange` is written only when present (ISO-8601); decoding requires the other nine keys
// and throws nlohmann::json::exception when one is missing or of the wrong type.
void to_json(nlohmann::json& json, const SizeReport& report);
void from_json(const nlohmann::json& json, SizeReport& report);

}  // namespace tesset
