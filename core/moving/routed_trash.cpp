/*
 * Picks one of two trashes per item; viaFinder must hold ProtectionPolicy::key results, or lookups
 * miss.
 */
#include "core/moving/routed_trash.h"

#include "core/foundation/protection_policy.h"

namespace tesset {

std::filesystem::path RoutedTrash::moveToTrash(const std::filesystem::path& item) {
    const bool chosen = viaFinder.contains(ProtectionPolicy::key(item));
    return (chosen ? finder : usual)->moveToTrash(item);
}

}  // namespace tesset
