#pragma once
#include "core/kinds/path_kind.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// A path split once: components relative to the home folder (or the whole path), their folded
// forms, and the file extension with an inner one ("tar" of "tar.gz").
struct PathParts {
    std::vector<std::string> components;  // as spelled in the path, no empty ones
    std::vector<std::string> lower;       // NFC, lower-cased
    bool inHome = false;
    bool isFolder = false;
    std::string ext;
    std::string doubleExtension;

    PathParts() = default;
    PathParts(const PathSample& sample, std::string_view home);

    // The last folded component, or empty.
    std::string name() const;
    // The last component as spelled, without its extensions.
    std::string stem() const;

    // 1 to 9 ASCII letters and digits, not all digits.
    static bool isExtension(std::string_view text);
    // (extension, inner extension) of a name; empty texts where there is none.
    static std::pair<std::string, std::string> extensions(std::string_view name);

    bool operator==(const PathParts&) const = default;
};

}  // namespace tesset
