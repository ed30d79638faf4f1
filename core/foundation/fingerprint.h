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
    // Birth time in nanoseconds since 1970, when the file system records one: inode numbers are
    // reused, so an item deleted and made again can come back with the same device and inode.
    std::optional<int64_t> bornNanoseconds;

    // lstat of the path (a final link is not followed); absent when that fails.
    static std::optional<Fingerprint> of(const std::filesystem::path& url);

    // Same device and inode and, when both carry one, the same birth time.
    bool isSameObject(const Fingerprint& now) const;

    bool operator==(const Fingerprint&) const = default;
};

void to_json(nlohmann::json& json, const Fingerprint& fingerprint);
void from_json(const nlohmann::json& json, Fingerprint& fingerprint);

}  // namespace tesset
