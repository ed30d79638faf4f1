#pragma once
#include "core/devrules/folder_walk.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

// A folder inside a repository that a build tool or package manager made and can make again.
struct ProjectArtifact {
    enum class Kind {
        gradleOutput, pods, pythonEnvironment, tox, cargoTarget, mavenTarget, dartOutput, unityCache,
        xcodeDerivedData, swiftPMBuild
    };
    Kind kind;
    std::filesystem::path url;

    std::filesystem::path project() const { return url.parent_path(); }
    bool operator==(const ProjectArtifact&) const = default;
};

namespace ProjectArtifacts {

const std::set<std::string>& gradleOutputs();
const std::vector<std::string>& gradleBuildFiles();
const std::set<std::string>& unityOutputs();
const std::set<std::string>& neverEntered();
// The name Xcode gives a project's own build folder unless its settings name another.
const std::set<std::string>& usualDerivedDataNames();
// Marker file and the command that makes a Python environment again ("{env}": its relative path).
const std::vector<std::pair<std::string, std::string>>& pythonInstallers();

// What the folder is, judged by the marker its tool leaves beside (or inside) it; links never count.
std::optional<ProjectArtifact::Kind> kind(const std::filesystem::path& folder,
                                          const std::set<std::string>& derivedDataNames);
// The same for a folder a walk reached, from its own and its parent's listings.
std::optional<ProjectArtifact::Kind> kind(const FolderWalk::Folder& folder,
                                          const std::set<std::string>& derivedDataNames);
// The artifacts below a repository's root, by path; nested repositories, recognised artifacts and
// the never-entered names are not searched, nor anything below `maxDepth`.
std::vector<ProjectArtifact> find(const std::filesystem::path& root, int maxDepth,
                                  const std::set<std::string>& derivedDataNames);
// The command that makes a Python environment again and the folder to run it in: the nearest
// marker from the environment's parent up to the repository root.
std::optional<std::pair<std::string, std::filesystem::path>> pythonReinstall(const std::filesystem::path& environment,
                                                                             const std::filesystem::path& repoRoot);

}  // namespace ProjectArtifacts

}  // namespace tesset
