#include "core/foundation/size_cache.h"

#include "core/foundation/paths.h"

#include <cstdlib>
#include <memory>

namespace tesset {

std::string SizeCache::canonicalPath(const std::filesystem::path& url) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(url.c_str(), nullptr), &std::free);
    if (resolved) return std::string(resolved.get());
    return Paths::standardized(url.native());
}

}  // namespace tesset
