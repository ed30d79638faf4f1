#include "core/foundation/data_volume.h"

#include "core/foundation/text.h"
#include "core/space/space_explorer_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace tesset::DataVolume {

namespace fs = std::filesystem;

const fs::path& root() {
    static const fs::path path("/System/Volumes/Data");
    return path;
}

const std::set<std::string>& accountedNames() {
    static const std::set<std::string> names{"applications", "users", "library", "opt",  "usr", "private",
                                             "system",       "volumes", "home",  "net", "dev", "mobilesoftwareupdate"};
    return names;
}

const std::vector<fs::path>& usualSharedFolders() {
    static const std::vector<fs::path> folders{"/Library", "/opt", "/usr/local", "/Users/Shared", "/private"};
    return folders;
}

namespace {

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

// Entry names of a folder; empty when it cannot be listed.
std::vector<std::string> childNames(const fs::path& folder) {
    std::vector<std::string> names;
    OpenFolder dir(::opendir(folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

bool isRealFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hasEntries(const fs::path& folder) {
    OpenFolder dir(::opendir(folder.c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") return true;
    }
    return false;
}

}  // namespace

std::vector<fs::path> sharedFolders(const fs::path& root, const std::optional<std::vector<fs::path>>& usual) {
    std::vector<fs::path> listed = usual ? *usual : usualSharedFolders();
    listed.push_back(root / "System");

    std::vector<fs::path> extras;
    for (const auto& name : childNames(root / "usr"))
        if (Text::lowercased(name) != "local") extras.push_back(root / "usr" / name);
    for (const auto& name : childNames(root)) {
        const std::string lowered = Text::lowercased(name);
        if (!accountedNames().count(lowered) && !SpaceExplorer::driveSystemNames().count(lowered))
            extras.push_back(root / name);
    }
    std::erase_if(extras, [](const fs::path& path) { return !isRealFolder(path) || !hasEntries(path); });
    std::sort(extras.begin(), extras.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    listed.insert(listed.end(), extras.begin(), extras.end());
    std::erase_if(listed, [](const fs::path& path) { return !isRealFolder(path); });
    return listed;
}

}  // namespace tesset::DataVolume
