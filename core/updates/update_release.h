#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace tesset {

// One release offered by the update feed.
struct UpdateRelease {
    std::string version;
    int64_t build = 0;
    Date date{};
    std::string minimumSystem;
    std::string url;
    int64_t length = 0;
    std::string sha256;
    std::string signature;  // Base64 of the Ed25519 signature of `signedText()`
    std::string notes;

    // The exact bytes the signature covers.
    std::string signedText() const;
    static std::string signedText(const std::string& version, int64_t build, int64_t length, const std::string& sha256);

    // Strict: every key, the right types, whole numbers, a date and an absolute URL that read.
    // Throws tesset::Error with a sentence.
    static UpdateRelease fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;

    bool operator==(const UpdateRelease&) const = default;
};

}  // namespace tesset
