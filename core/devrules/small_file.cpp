/*
 * Reads the file in full before checking its size, so the limit bounds what callers receive, not
 * what is read.
 */
#include "core/devrules/small_file.h"

#include "core/foundation/json_io.h"

namespace tesset {

std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t limit) {
    auto bytes = JsonIO::readFile(path);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return bytes;
}

}  // namespace tesset
