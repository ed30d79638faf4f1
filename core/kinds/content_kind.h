#pragma once
#include "core/kinds/path_kind.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

struct AgeIndex;
struct OldItem;

// The kind holding the largest share of a folder's recorded bytes, when that share is large enough.
struct ContentKind {
    PathKind kind = PathKind::cache;
    double share = 0;

    // From this share on the contents decide the kind; from the leaning share on they only lean.
    static constexpr double decisiveShare = 0.6;
    static constexpr double leaningShare = 0.4;

    bool operator==(const ContentKind&) const = default;
};

// Content kinds read from an age index; they read the index and change nothing.
namespace ContentKinds {

// The folder record of a path; a root nested in another is tried first. Names compare exactly.
std::optional<int32_t> folderIndex(const AgeIndex& index, std::string_view path);
std::optional<ContentKind> contentKind(const AgeIndex& index, int32_t ofFolder);
// The content kind of every folder item the index holds, keyed by the item's URL path.
std::map<std::string, ContentKind> contentKinds(const AgeIndex& index, const std::vector<OldItem>& of);

}  // namespace ContentKinds

}  // namespace tesset
