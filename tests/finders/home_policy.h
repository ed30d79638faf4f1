#pragma once
#include "core/foundation/protection_policy.h"

#include <filesystem>

namespace tesset::testing {

// The policy of a temp home with the usual system prefixes and nothing of the user's own.
inline ProtectionPolicy homePolicy(const std::filesystem::path& home) {
    return ProtectionPolicy(home, {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
}

}  // namespace tesset::testing
