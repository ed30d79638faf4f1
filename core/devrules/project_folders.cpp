#include "core/devrules/project_folders.h"

#include "core/devrules/folder_walk.h"
#include "core/devrules/node_modules_rule.h"

#include <algorithm>

namespace tesset::ProjectFolders {

namespace {

// Whether the node_modules search goes into `folder`, noting it when it is one.
bool nodeSearchEnters(const FolderWalk::Folder& folder, int maxDepth, Found& found) {
    const std::string name = folder.name();
    if (name == "node_modules") {
        found.nodeModules.push_back(folder.path());
        return false;
    }
    if (NodeModulesRule::skippedNames().contains(name) || folder.depth() >= maxDepth) return false;
    return !folder.holds(".git");  // another repository, a submodule or a worktree
}

// Whether the artifact search goes into `folder`, noting it when it is one.
bool artifactSearchEnters(const FolderWalk::Folder& folder, int maxDepth, const std::set<std::string>& derivedDataNames,
                          Found& found) {
    if (folder.holds(".git")) return false;
    if (auto kind = ProjectArtifacts::kind(folder, derivedDataNames)) {
        found.artifacts.push_back({*kind, folder.path()});
        return false;
    }
    return !ProjectArtifacts::neverEntered().contains(folder.name()) && folder.depth() < maxDepth;
}

}  // namespace

Found find(const std::filesystem::path& root, int nodeDepth, int artifactDepth,
           const std::set<std::string>& derivedDataNames) {
    Found found;
    // Which searches went into the folder entered last at each depth (the root at 0): depth first,
    // that is the parent of whatever the walk reaches next one level deeper.
    struct Searches {
        bool node;
        bool artifacts;
    };
    std::vector<Searches> entered{{nodeDepth > 0, artifactDepth > 0}};
    FolderWalk::folders(root, [&](const FolderWalk::Folder& folder) {
        const Searches parent = entered[static_cast<size_t>(folder.depth() - 1)];
        const Searches inside{parent.node && nodeSearchEnters(folder, nodeDepth, found),
                              parent.artifacts && artifactSearchEnters(folder, artifactDepth, derivedDataNames, found)};
        if (!inside.node && !inside.artifacts) return false;
        entered.resize(static_cast<size_t>(folder.depth()));
        entered.push_back(inside);
        return true;
    });
    std::sort(found.nodeModules.begin(), found.nodeModules.end(),
              [](const auto& a, const auto& b) { return a.native() < b.native(); });
    std::sort(found.artifacts.begin(), found.artifacts.end(),
              [](const ProjectArtifact& a, const ProjectArtifact& b) { return a.url.native() < b.url.native(); });
    return found;
}

std::shared_ptr<const Found> of(const DiscoveredRepo& repo, const std::set<std::string>& derivedDataNames,
                                const ScanContext& context) {
    auto look = [&] { return find(repo.root, nodeModulesDepth, artifactDepth, derivedDataNames); };
    if (!context.shared) return std::make_shared<const Found>(look());
    std::string key = repo.root.native();
    for (const std::string& name : derivedDataNames) key += '\n' + name;
    return context.shared->once<Found>(key, look);
}

}  // namespace tesset::ProjectFolders
