#pragma once
#include "core/devrules/project_artifacts.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

// The folders of a repository that its rules offer, found in one walk for all of them.
namespace tesset::ProjectFolders {

// How deep below a repository's root the rules look.
constexpr int nodeModulesDepth = 5;
constexpr int artifactDepth = 6;

struct Found {
    std::vector<std::filesystem::path> nodeModules;  // by path
    std::vector<ProjectArtifact> artifacts;          // by path
};

// One walk of `root` finding both: the node_modules folders no deeper than `nodeDepth` (none when 0)
// and the build artifacts no deeper than `artifactDepth` (none when 0), each searched exactly as if
// walked alone.
Found find(const std::filesystem::path& root, int nodeDepth, int artifactDepth,
           const std::set<std::string>& derivedDataNames);

// What `find` gives at the rules' depths, walked once per repository in a scan and shared by its rules.
std::shared_ptr<const Found> of(const DiscoveredRepo& repo, const std::set<std::string>& derivedDataNames,
                                const ScanContext& context);

}  // namespace tesset::ProjectFolders
