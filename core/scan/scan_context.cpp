#include "core/scan/scan_context.h"

namespace tesset {

ScanContext ScanContext::make(std::filesystem::path home, std::optional<ProtectionPolicy> policy,
                              std::shared_ptr<const CommandRunning> runner, std::optional<GitClient> git,
                              std::optional<std::filesystem::path> xcrun,
                              std::optional<std::vector<std::filesystem::path>> projectRoots, Date now,
                              int activeProjectDays, double commandTimeout) {
    std::vector<std::filesystem::path> roots = projectRoots ? std::move(*projectRoots) : defaultProjectRoots(home);
    ProtectionPolicy chosen = policy ? std::move(*policy)
                                     : ProtectionPolicy(home, {}, roots, {}, ProtectionPolicy::defaultSystemPrefixes(),
                                                        std::nullopt);
    return ScanContext{std::move(home), std::nullopt,      std::move(chosen),       std::move(runner),
                       std::move(git),  std::move(xcrun), std::move(roots),        {},
                       now,             activeProjectDays, commandTimeout};
}

int64_t ScanResult::total(Tier tier, bool movableOnly) const {
    int64_t sum = 0;
    for (const auto& item : items) {
        if (item.tier != tier) continue;
        if (movableOnly && !item.canMoveToTrash()) continue;
        if (item.size) sum += item.size->freeableBytes;
    }
    return sum;
}

}  // namespace tesset

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <set>
#include <sys/stat.h>

namespace tesset {

const std::vector<std::string>& ScanContext::defaultProjectFolderNames() {
    static const std::vector<std::string> names{"Code", "Developer", "Projects", "Sites", "src",  "dev",
                                                "repos", "workspace", "GitHub",   "git",   "Work", "work"};
    return names;
}

std::vector<std::filesystem::path> ScanContext::defaultProjectRoots(const std::filesystem::path& home) {
    static const std::set<std::string> wanted = [] {
        std::set<std::string> s;
        for (const auto& name : defaultProjectFolderNames()) s.insert(Text::foldKey(name));
        return s;
    }();
    std::vector<std::filesystem::path> roots;
    for (const auto& name : FileSystem::childNames(home)) {
        if (!wanted.count(Text::foldKey(name))) continue;
        const std::filesystem::path folder = home / name;
        struct stat st {};
        const std::string resolved = Paths::resolvingLinks(folder.string());
        if (::lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(folder);
    }
    return roots;
}

}  // namespace tesset
