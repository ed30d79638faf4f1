/*
 * Finds folders directly inside the home folder whose names match a fixed list of common project
 * folder names, whatever their case. The listing is sorted first, so the roots come back in a
 * stable order.
 */
#include "core/scan/default_project_roots.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace tesset::DefaultProjectRoots {

const std::vector<std::string>& defaultProjectFolderNames() {
    static const std::vector<std::string> names{"Code", "Developer", "Projects", "Sites",   "src",  "dev",
                                                "repos", "workspace", "GitHub",  "git",     "Work", "work"};
    return names;
}

namespace {

std::vector<std::string> sortedChildNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // An error partway through drops the names read so far, so callers get a full listing or an
    // empty one.
    if (ec) return {};
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<std::filesystem::path> defaultProjectRoots(const std::filesystem::path& home) {
    // Built once, on first use; "Work" and "work" become a single entry.
    static const std::set<std::string> wanted = [] {
        std::set<std::string> set;
        for (const auto& name : defaultProjectFolderNames()) set.insert(Text::lowercased(name));
        return set;
    }();
    std::vector<std::filesystem::path> roots;
    for (const auto& name : sortedChildNames(home)) {
        if (!wanted.contains(Text::foldKey(name))) continue;
        const std::filesystem::path url = home / name;
        struct stat st {};
        // Links are resolved before the type check, so a linked folder counts too, but the path
        // returned is the unresolved one under home.
        const std::string target = Paths::resolvingLinks(url.string());
        if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(url);
    }
    return roots;
}

}  // namespace tesset::DefaultProjectRoots
