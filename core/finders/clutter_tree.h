#pragma once
#include "core/foundation/iso_date.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

class ProtectionPolicy;
struct BigFile;
struct DuplicateGroup;
struct InstallerFile;
struct SimilarGroup;

// Anything the folder tree can place: it carries its normal-form path and its size.
template <typename Item>
concept TreePlaced = std::equality_comparable<Item> && requires(const Item& item) {
    { item.realPath } -> std::convertible_to<std::string>;
    { item.bytes } -> std::convertible_to<int64_t>;
};

// One level of the folder tree: child folders with what lies below them, and the items directly in it.
template <TreePlaced Item>
struct FoundLevel {
    struct Folder {
        std::filesystem::path url;
        int64_t bytes = 0;
        int64_t count = 0;
        std::string id() const { return url.string(); }
        bool operator==(const Folder&) const = default;
    };

    std::vector<Folder> folders;
    std::vector<Item> files;

    int64_t bytes() const {
        int64_t total = 0;
        for (const auto& f : folders) total += f.bytes;
        for (const auto& f : files) total += static_cast<int64_t>(f.bytes);
        return total;
    }
    int64_t count() const {
        int64_t total = static_cast<int64_t>(files.size());
        for (const auto& f : folders) total += f.count;
        return total;
    }
    bool operator==(const FoundLevel&) const = default;
};

// One file of the clutter view with every reason it was found.
struct ClutterFinding {
    // Ordered as the finders are merged, which is also the order of the reasons.
    enum class Kind { installer, duplicate, bigFile, lookAlike };
    static const std::vector<Kind>& allKinds();

    std::filesystem::path url;
    std::vector<Kind> kinds;  // sorted, no repeats
    int64_t bytes = 0;
    std::vector<std::string> notes;  // one per report, in merge order
    std::string realPath;            // ClutterTree::path(url), fixed at creation

    ClutterFinding(std::filesystem::path url, std::vector<Kind> kinds, int64_t bytes, std::vector<std::string> notes);

    std::string id() const { return url.string(); }
    bool operator==(const ClutterFinding&) const = default;

    // One entry per file (keyed by the path as reported), in the order first seen: installers, then
    // duplicates' extras, big files, look-alikes' extras. `freeable` overrides a file's size at its
    // first report; big-file phrases are told relative to `now`.
    static std::vector<ClutterFinding> gather(const std::vector<InstallerFile>& installers,
                                              const std::vector<DuplicateGroup>& duplicates,
                                              const std::vector<BigFile>& bigFiles,
                                              const std::vector<SimilarGroup>& lookAlikes,
                                              const std::map<std::string, int64_t>& freeable,
                                              const ProtectionPolicy& policy, Date now);
};
std::string toString(ClutterFinding::Kind kind);
std::optional<ClutterFinding::Kind> parseClutterKind(std::string_view raw);
// "Installer", "Duplicate", "Big", "Look-alike".
std::string title(ClutterFinding::Kind kind);

namespace ClutterTree {

// The one normal form of a path: links resolved when it exists, no trailing "/" (but "/" itself).
std::string path(const std::filesystem::path& url);

namespace detail {
inline bool strictlyInside(std::string_view path, const std::string& folder) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace detail

// The top of the tree (no folder: one folder per outermost root holding items) or one chosen folder.
template <TreePlaced Item>
FoundLevel<Item> level(const std::optional<std::filesystem::path>& folder, const std::vector<Item>& items,
                       const std::vector<std::filesystem::path>& roots) {
    using Folder = typename FoundLevel<Item>::Folder;
    FoundLevel<Item> result;
    if (!folder) {
        std::vector<std::string> normal;
        for (const auto& root : roots) normal.push_back(path(root));
        std::vector<std::string> taken;
        for (const auto& root : normal) {
            const bool nested = std::any_of(normal.begin(), normal.end(), [&](const std::string& other) {
                return other != root && detail::strictlyInside(root, other);
            });
            if (nested || std::find(taken.begin(), taken.end(), root) != taken.end()) continue;
            taken.push_back(root);
            Folder entry{root, 0, 0};
            for (const auto& item : items) {
                if (!detail::strictlyInside(item.realPath, root)) continue;
                entry.bytes += static_cast<int64_t>(item.bytes);
                entry.count += 1;
            }
            if (entry.count > 0) result.folders.push_back(std::move(entry));
        }
        std::stable_sort(result.folders.begin(), result.folders.end(),
                         [](const Folder& a, const Folder& b) { return a.bytes > b.bytes; });
        return result;
    }
    const std::string base = path(*folder);
    const std::string prefix = base == "/" ? base : base + "/";
    std::map<std::string, size_t> children;
    for (const auto& item : items) {
        const std::string& real = item.realPath;
        if (real.size() <= prefix.size() || real.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = real.substr(prefix.size());
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) {
            result.files.push_back(item);
            continue;
        }
        const std::string name = rest.substr(0, slash);
        auto [at, fresh] = children.emplace(name, result.folders.size());
        if (fresh) result.folders.push_back(Folder{prefix + name, 0, 0});
        result.folders[at->second].bytes += static_cast<int64_t>(item.bytes);
        result.folders[at->second].count += 1;
    }
    std::stable_sort(result.folders.begin(), result.folders.end(),
                     [](const Folder& a, const Folder& b) { return a.bytes > b.bytes; });
    std::stable_sort(result.files.begin(), result.files.end(),
                     [](const Item& a, const Item& b) { return a.bytes > b.bytes; });
    return result;
}

inline FoundLevel<ClutterFinding> level(const std::optional<std::filesystem::path>& folder,
                                        const std::vector<ClutterFinding>& findings,
                                        const std::vector<std::filesystem::path>& roots) {
    return level<ClutterFinding>(folder, findings, roots);
}

}  // namespace ClutterTree

}  // namespace tesset
