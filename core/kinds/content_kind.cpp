/*
 * Finds which kind of file takes up the largest part of a folder, from sizes already recorded in
 * an age index. A folder item is looked up by its real path, its whole subtree is summed by kind,
 * and the leading kind is kept if its share reaches the leaning share. Items that fail a step are
 * left out of the result.
 */
#include "core/kinds/content_kind.h"

#include "core/finders/age_index.h"
#include "core/finders/old_item.h"
#include "core/foundation/text.h"
#include "core/kinds/known_places.h"

#include <algorithm>

namespace tesset::ContentKinds {

std::optional<int32_t> folderIndex(const AgeIndex& index, std::string_view path) {
    std::vector<const AgeIndex::Root*> roots;
    for (const auto& root : index.roots) roots.push_back(&root);
    // A root nested inside another has the longer name and is tried first.
    std::stable_sort(roots.begin(), roots.end(), [&](const auto* a, const auto* b) {
        return Text::characterCount(index.folders[a->index].name) > Text::characterCount(index.folders[b->index].name);
    });
    // A path that can't be followed to its end under one root is still tried under the next,
    // shorter one.
    for (const auto* root : roots) {
        const std::string& r = index.folders[root->index].name;
        if (path == r) return root->index;
        const std::string prefix = r == "/" ? r : r + "/";
        if (!Text::startsWith(path, prefix)) continue;
        int32_t current = root->index;
        bool found = true;
        std::string_view rest = path.substr(prefix.size());
        while (found && !rest.empty()) {
            const size_t slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            // Doubled or trailing slashes give empty pieces, which leave the position unchanged.
            if (piece.empty()) continue;
            const auto& folder = index.folders[current];
            found = false;
            for (int32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) {
                if (index.folders[c].name == piece) {
                    current = c;
                    found = true;
                    break;
                }
            }
        }
        if (found) return current;
    }
    return std::nullopt;
}

// Bytes in files of no known kind count in the total but in no sum, so they lower the share: of
// 100 bytes, 45 in logs, 30 in caches and 25 unknown give log 0.45, enough to lean.
std::optional<ContentKind> contentKind(const AgeIndex& index, int32_t ofFolder) {
    const int64_t total = index.folders[ofFolder].bytes;
    if (total <= 0) return std::nullopt;
    std::map<PathKind, int64_t> sums;
    std::vector<int32_t> pending{ofFolder};
    while (!pending.empty()) {
        const auto& folder = index.folders[pending.back()];
        pending.pop_back();
        for (int32_t f = folder.firstFile; f < folder.firstFile + folder.fileRecords; ++f)
            if (const auto kind = KnownPlaces::kind(index.files[f].name)) sums[*kind] += index.files[f].bytes;
        for (int32_t c = folder.firstChild; c < folder.firstChild + folder.childCount; ++c) pending.push_back(c);
    }
    // Needed before begin() is dereferenced below.
    if (sums.empty()) return std::nullopt;
    // Equal sums keep the earlier kind.
    auto best = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
        if (it->second > best->second) best = it;
    const double share = static_cast<double>(best->second) / static_cast<double>(total);
    if (share < ContentKind::leaningShare) return std::nullopt;
    // The cap covers file records that add up to more than the folder's own total.
    return ContentKind{best->first, std::min(share, 1.0)};
}

std::map<std::string, ContentKind> contentKinds(const AgeIndex& index, const std::vector<OldItem>& of) {
    std::map<std::string, ContentKind> out;
    for (const auto& item : of) {
        if (item.kind != OldItem::Kind::folder) continue;
        const auto folder = folderIndex(index, item.realPath);
        if (!folder) continue;
        // The lookup uses the real path but the key is the URL path, so callers must search by the
        // latter.
        if (const auto kind = contentKind(index, *folder)) out[item.url.string()] = *kind;
    }
    return out;
}

}  // namespace tesset::ContentKinds
