#pragma once
#include "core/updates/ed25519.h"
#include "core/updates/update_release.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// A macOS version as three numbers.
struct SystemVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    auto operator<=>(const SystemVersion&) const = default;
};

// The list of releases the updater reads.
struct UpdateFeed {
    std::vector<UpdateRelease> releases;

    // Reads a whole feed; any missing key, wrong type, bad date or URL makes it unreadable
    // (tesset::Error with a sentence), never a partial result.
    static UpdateFeed decode(std::string_view bytes);
    // The feed as release tooling writes it: pretty, keys sorted, "/" unescaped, ISO-8601 dates.
    std::string encode() const;

    // The newest signed release above `build` that runs on `system`; the first of equal builds wins.
    std::optional<UpdateRelease> newest(int64_t build, const SystemVersion& system,
                                        const Ed25519::PublicKey& publicKey) const;
    // Whether `system` is at or above the dotted minimum (pieces that aren't numbers are dropped).
    static bool runs(std::string_view minimumSystem, const SystemVersion& system);

    bool operator==(const UpdateFeed&) const = default;
};

}  // namespace tesset
