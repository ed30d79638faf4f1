/*
 * Finds command-line tools by name and gives back absolute paths. The search takes the first
 * executable file along PATH, the fallback folders and the caller's extra ones, which can be the
 * list userToolDirectories builds. For some names in /usr/bin the file may be only a stub that
 * asks to install developer tools, so DeveloperTools is consulted before such a file is accepted.
 * PATH and the disk are read anew on each search.
 */
#include "core/foundation/executables.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/process_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

namespace tesset {

namespace {

// The transparent comparison lets contains take a string_view without building a string.
const std::set<std::string, std::less<>>& developerToolStubs() {
    static const std::set<std::string, std::less<>> names{"git",   "xcrun", "xcodebuild", "clang",
                                                          "swift", "make",  "python3",    "pip3"};
    return names;
}

// A link to a folder gives false here, so a caller that wants links followed must resolve them
// first.
bool isDirectoryNoFollow(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Empty pieces, which a shell would read as the current folder, are dropped: "/a::/b" gives "/a"
// and "/b". With PATH unset the list is empty and the search goes on with the other folders.
std::vector<std::string> pathEntries() {
    std::vector<std::string> entries;
    const char* path = std::getenv("PATH");
    if (!path) return entries;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) entries.emplace_back(piece);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return entries;
}

}  // namespace

// The order matters: a git in the first two folders is met before the possible stub in /usr/bin,
// unless PATH already lists /usr/bin.
const std::vector<std::string>& Executables::fallbackDirectories() {
    static const std::vector<std::string> folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin",
                                                  "/usr/sbin"};
    return folders;
}

bool Executables::isExecutableFile(const std::filesystem::path& path) {
    struct stat info {};
    // Folders usually carry execute permission too, so access alone wouldn't be enough; the
    // regular-file test rules them out.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> Executables::find(std::string_view name,
                                                       const std::vector<std::string>& extraDirectories,
                                                       std::optional<bool> developerToolsInstalled) {
    // A name is one path component; anything else would reach outside the folders searched.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> folders = pathEntries();
    folders.insert(folders.end(), fallbackDirectories().begin(), fallbackDirectories().end());
    folders.insert(folders.end(), extraDirectories.begin(), extraDirectories.end());
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        if (!seen.insert(folder).second) continue;
        // Every tool runs by absolute path, so a relative PATH entry never chooses one.
        if (folder.empty() || folder[0] != '/') continue;
        std::filesystem::path candidate = Paths::join(folder, name);
        if (!isExecutableFile(candidate)) continue;
        if (folder != "/usr/bin" || !developerToolStubs().contains(name)) return candidate;
        // The answer is kept in the parameter, so the check runs at most once per search, and only
        // when a possible stub turns up. If it is false, the search goes on and may still find the
        // tool in a later folder.
        if (!developerToolsInstalled) developerToolsInstalled = DeveloperTools::isInstalled(processEnvironment());
        if (*developerToolsInstalled) return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> Executables::userToolDirectories(const std::filesystem::path& home,
                                                          const NodeBinDirectories& nodeBinDirectories) {
    // The folders aren't checked for existence; find simply passes over those without the tool.
    std::vector<std::string> folders;
    for (const char* relative : {".volta/bin", "Library/pnpm", ".bun/bin", ".local/bin", ".yarn/bin", ".npm-global/bin"})
        folders.push_back(Paths::join(home.string(), relative));
    if (!nodeBinDirectories) return folders;
    try {
        // The callback's list is complete before anything is inserted, so a throw from it leaves
        // the usual folders untouched.
        auto nodeFolders = nodeBinDirectories(home, processEnvironment());
        folders.insert(folders.end(), nodeFolders.begin(), nodeFolders.end());
    } catch (...) {
        // Node's own folders couldn't be listed: the usual folders above still serve.
    }
    return folders;
}

bool DeveloperTools::isInstalled(const Environment& environment) { return isInstalled(environment, "/"); }

bool DeveloperTools::isInstalled(const Environment& environment, const std::filesystem::path& systemRoot) {
    // DEVELOPER_DIR is used as given, not under systemRoot; a value that isn't a folder falls
    // through to the fixed places.
    if (auto it = environment.find("DEVELOPER_DIR"); it != environment.end() && isDirectoryNoFollow(it->second))
        return true;
    // The right-hand paths have no leading "/", because joining an absolute path would discard
    // systemRoot.
    std::filesystem::path selectLink = systemRoot / "var/db/xcode_select_link";
    if (FileSystem::hasEntry(selectLink) && isDirectoryNoFollow(Paths::resolvingLinks(selectLink))) return true;
    if (Executables::isExecutableFile(systemRoot / "Library/Developer/CommandLineTools/usr/bin/git")) return true;
    if (isDirectoryNoFollow(systemRoot / "Applications/Xcode.app/Contents/Developer")) return true;
    // Without xcode-select nothing in /usr/bin is a stub that would ask to install developer tools.
    return !FileSystem::hasEntry(systemRoot / "usr/bin/xcode-select");
}

}  // namespace tesset
