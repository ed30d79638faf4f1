#pragma once
#include <filesystem>
#include <string>

namespace tesset {

struct SizeCache {
    // All links resolved (the path must exist), else the standardised path.
    static std::string canonicalPath(const std::filesystem::path& url);
};

}  // namespace tesset
