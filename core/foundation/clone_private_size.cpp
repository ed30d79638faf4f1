/*
 * Passes the path to the platform layer and returns its answer, absent included, unchanged.
 */
#include "core/foundation/clone_private_size.h"

#include "platform/clone_private.h"

namespace tesset::ClonePrivateSize {

std::optional<int64_t> bytes(const char* path) { return platform::clonePrivateBytes(path); }

}  // namespace tesset::ClonePrivateSize
