/*
 * Picks the direct children of the home folder that are folders and whose names, ignoring case,
 * are on the list; nothing deeper is searched, and no match gives an empty list.
 */
#include "core/foundation/default_project_roots.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <set>

namespace tesset::DefaultProjectRoots {

const std::vector<std::string>& defaultProjectFolderNames() {
    static const std::vector<std::string> names{"Code", "Developer", "Projects", "Sites",   "src",  "dev",
                                                "repos", "workspace", "GitHub",  "git",     "Work", "work"};
    return names;
}

std::vector<std::filesystem::path> defaultProjectRoots(const std::filesystem::path& home) {
    // Lowering merges "Work" and "work" into one entry; the set is built once.
    static const std::set<std::string> wanted = [] {
        std::set<std::string> set;
        for (const auto& name : defaultProjectFolderNames()) set.insert(Text::lowercased(name));
        return set;
    }();
    std::vector<std::filesystem::path> roots;
    for (const auto& name : FileSystem::childNames(home)) {
        if (!wanted.contains(Text::foldKey(name))) continue;
        const std::filesystem::path url = home / name;
        // A link to a folder counts too, but the path under `home` is returned, not its target.
        const auto st = FileSystem::status(Paths::resolvingLinks(url));
        if (st && S_ISDIR(st->st_mode)) roots.push_back(url);
    }
    return roots;
}

}  // namespace tesset::DefaultProjectRoots
