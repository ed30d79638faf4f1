#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tesset {

// Which on-disk object a path names, so a later step can tell whether it is still the same one.
struct Fingerprint {
    uint64_t device = 0;  // st_dev, kept whole
    uint64_t inode = 0;
    bool isSymbolicLink = false;

    // lstat of the path (a final link is not followed); absent when that fails.
    static std::optional<Fingerprint> of(const std::filesystem::path& url);

    bool operator==(const Fingerprint&) const = default;
};

void to_json(nlohmann::json& json, const Fingerprint& fingerprint);
void from_json(const nlohmann::json& json, Fingerprint& fingerprint);

}  // namespace tesset
