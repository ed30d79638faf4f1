/*
 * Recognises folders that build tools and package managers can make again, and finds the command
 * that rebuilds a Python environment. Recognition rests on the folder's name together with marker
 * files or folders beside or inside it, read from directory listings. The path version of kind
 * opens the parent, builds the same Folder a walk would supply and passes it to the listing
 * version, so both apply one set of tests. Searching a whole repository is left to ProjectFolders.
 * The name tables are static locals, built on first use and shared by reference.
 */
#include "core/devrules/project_artifacts.h"

#include "core/devrules/folder_walk.h"
#include "core/devrules/project_folders.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace tesset::ProjectArtifacts {

const std::set<std::string>& gradleOutputs() {
    static const std::set<std::string> names{"build", ".gradle", ".cxx", ".externalNativeBuild"};
    return names;
}

const std::vector<std::string>& gradleBuildFiles() {
    static const std::vector<std::string> names{"build.gradle", "build.gradle.kts", "settings.gradle",
                                                "settings.gradle.kts"};
    return names;
}

const std::set<std::string>& unityOutputs() {
    static const std::set<std::string> names{"Library", "Temp", "obj"};
    return names;
}

const std::set<std::string>& neverEntered() {
    static const std::set<std::string> names{".git", "node_modules", "DerivedData", ".next",
                                             ".turbo", ".build", "dist", "target"};
    return names;
}

const std::set<std::string>& usualDerivedDataNames() {
    static const std::set<std::string> names{"DerivedData"};
    return names;
}

// The order is the precedence within one folder: where uv.lock and requirements.txt lie side by
// side, the answer is uv sync.
const std::vector<std::pair<std::string, std::string>>& pythonInstallers() {
    static const std::vector<std::pair<std::string, std::string>> table{
        {"uv.lock", "uv sync"},
        {"poetry.lock", "poetry install"},
        {"Pipfile.lock", "pipenv install"},
        {"pdm.lock", "pdm install"},
        {"requirements.txt", "python3 -m venv {env} && {env}/bin/pip install -r requirements.txt"},
    };
    return table;
}

// The first matching test wins, so the order matters where markers overlap. A "build" folder
// beside both build.gradle and pubspec.yaml is Gradle output, and a "target" beside both
// Cargo.toml and pom.xml is Cargo's.
std::optional<ProjectArtifact::Kind> kind(const FolderWalk::Folder& folder,
                                          const std::set<std::string>& derivedDataNames) {
    using Kind = ProjectArtifact::Kind;
    const std::string name = folder.name();
    const FolderWalk::Listing& parent = folder.parent();
    // This comes before the tests on names, so an environment that happens to be called "build" or
    // "target" is still taken for a Python environment.
    if (folder.holdsFile("pyvenv.cfg")) return Kind::pythonEnvironment;
    if (name == ".tox") return Kind::tox;
    if (name == "Pods" && parent.has("Podfile")) return Kind::pods;
    if (gradleOutputs().contains(name) &&
        std::any_of(gradleBuildFiles().begin(), gradleBuildFiles().end(),
                    [&](const std::string& file) { return parent.has(file); }))
        return Kind::gradleOutput;
    if (name == "target" && parent.has("Cargo.toml")) return Kind::cargoTarget;
    if (name == "target" && parent.has("pom.xml")) return Kind::mavenTarget;
    if ((name == "build" || name == ".dart_tool") && parent.has("pubspec.yaml")) return Kind::dartOutput;
    // Names such as "Library" are common, so both of Unity's project folders must lie beside it.
    // They are checked as folders; a file of that name doesn't count.
    if (unityOutputs().contains(name) && parent.hasFolder("Assets") && parent.hasFolder("ProjectSettings"))
        return Kind::unityCache;
    if (name == ".build" && parent.has("Package.swift")) return Kind::swiftPMBuild;
    // The names come from the caller, as a project's settings can choose another. The name alone
    // isn't enough: an Xcode project or workspace must lie beside the folder.
    if (derivedDataNames.contains(name)) {
        for (const FolderWalk::Listing::Entry& entry : parent.entries())
            if (entry.name.ends_with(".xcodeproj") || entry.name.ends_with(".xcworkspace")) return Kind::xcodeDerivedData;
    }
    return std::nullopt;
}

std::optional<ProjectArtifact::Kind> kind(const std::filesystem::path& folder,
                                          const std::set<std::string>& derivedDataNames) {
    // O_DIRECTORY makes the open fail when the parent isn't a directory, and that gives no kind,
    // just as a missing parent does. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int parentFd = ::open(Paths::parent(folder.native()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return std::nullopt;
    const FolderWalk::Listing parent = FolderWalk::Listing::read(parentFd);
    std::optional<ProjectArtifact::Kind> found;
    // The parent's listing must show the name as a folder, so a path that doesn't exist or names a
    // plain file gets no kind. The descriptor is handed to the Folder and must stay open until the
    // tests are done.
    if (parent.hasFolder(Paths::lastComponent(folder.native()))) {
        const std::filesystem::path path(folder.native());
        const FolderWalk::Folder reached(path, 1, parent, parentFd);
        found = kind(reached, derivedDataNames);
    }
    ::close(parentFd);
    return found;
}

std::vector<ProjectArtifact> find(const std::filesystem::path& root, int maxDepth,
                                  const std::set<std::string>& derivedDataNames) {
    return ProjectFolders::find(root, 0, maxDepth, derivedDataNames).artifacts;
}

std::optional<std::pair<std::string, std::filesystem::path>> pythonReinstall(const std::filesystem::path& environment,
                                                                             const std::filesystem::path& repoRoot) {
    // Both paths are standardized first because the climb below compares them as text and by
    // length.
    const std::string rootPath = Paths::standardized(repoRoot.native());
    const std::string envPath = Paths::standardized(environment.native());
    std::string dir = Paths::parent(envPath);
    while (true) {
        // All markers are tried in one folder before the climb goes on, so the nearest folder wins
        // over a marker listed earlier. For /r/api/.venv, a requirements.txt in /r/api is chosen
        // over a uv.lock in /r.
        for (const auto& [marker, command] : pythonInstallers()) {
            if (!FileSystem::hasEntry(std::filesystem::path(dir) / marker)) continue;
            // The path is relative to the folder the command runs in. With the environment
            // /r/api/.venv and the marker in /r, the first 3 characters go and "api/.venv"
            // remains.
            std::string relative = envPath.size() > dir.size() + 1 ? envPath.substr(dir.size() + 1) : std::string();
            // A name starting with "-" would read as an option of the command.
            if (relative.starts_with("-")) relative = "./" + relative;
            std::string filled = command;
            // The search resumes after the inserted text, so a path that itself contains "{env}"
            // isn't replaced again and the loop ends. With ".venv" the pip command starts "python3
            // -m venv .venv && .venv/bin/pip".
            for (size_t at = filled.find("{env}"); at != std::string::npos; at = filled.find("{env}", at + relative.size()))
                filled.replace(at, 5, relative);
            return std::make_pair(filled, std::filesystem::path(dir));
        }
        // The test follows the marker search, so the root itself is still searched. The length
        // comparison also ends the climb for an environment outside the root, where dir would
        // never equal it.
        if (dir == rootPath || rootPath.size() >= dir.size()) return std::nullopt;
        dir = Paths::parent(dir);
    }
}

}  // namespace tesset::ProjectArtifacts
