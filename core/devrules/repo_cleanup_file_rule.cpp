/*
 * Turns the folders named in each repository's .tessetclean into cleanup items. For each
 * repository the file is checked, read and parsed, its patterns are expanded to real folders, and
 * each folder must pass a chain of refusals before it is offered. Git activity, worked out once
 * per repository, then sets the tier together with the presence of a rebuild command. A file or
 * folder that fails is skipped, often with a warning, and the scan goes on with the next one.
 */
#include "core/devrules/repo_cleanup_file_rule.h"

#include "core/devrules/project_activity.h"
#include "core/devrules/project_build_rule.h"
#include "core/devrules/repo_cleanup_file.h"
#include "core/devrules/small_file.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

#include <set>

namespace tesset {

RuleOutput RepoCleanupFileRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    // Both the activity and the ignore status of a folder come from git, so without it nothing can
    // be offered.
    if (!context.git) return output;
    const GitClient& git = *context.git;
    for (const DiscoveredRepo& repo : context.repos) {
        const std::filesystem::path file = repo.root / RepoCleanupFile::name;
        auto status = FileSystem::status(file);
        // Having no such file is the normal case, so it passes without a warning.
        if (!status || !S_ISREG(status->st_mode)) continue;
        const std::string repoShown = context.policy.display(repo.root);
        if (static_cast<uint64_t>(status->st_size) > fileLimit) {
            output.warnings.push_back(repoShown + "/.tessetclean is bigger than 64 KB, so it wasn't read.");
            continue;
        }
        // The limit is applied again to the bytes actually read, so a file that grew after the
        // status check is still refused.
        auto bytes = readSmallFile(file, fileLimit);
        if (!bytes) {
            output.warnings.push_back(repoShown + "/.tessetclean couldn't be read, so it wasn't used.");
            continue;
        }
        const auto parsed = RepoCleanupFile::parse(Text::repairUTF8(*bytes));
        for (const std::string& problem : parsed.problems) output.warnings.push_back(repoShown + ": " + problem);
        // The closing slash keeps a sibling such as /a/repo-old from passing as a folder inside
        // /a/repo.
        const std::string rootPrefix = Paths::standardized(repo.root.native()) + "/";
        const ProjectActivity::Activity activity = ProjectActivity::of(git, repo, context);
        std::string project = repo.root.filename().string();
        // A generic folder name says little in a title, so the parent goes in front: were "app"
        // generic, /work/shop/app would read "shop/app".
        if (ProjectBuildRule::genericNames().contains(Text::lowercased(project)))
            project = repo.root.parent_path().filename().string() + "/" + project;
        std::set<std::string> seen;
        for (const auto& entry : parsed.entries) {
            for (const std::filesystem::path& folder : RepoCleanupFile::folders(entry.pattern, repo.root)) {
                const std::string path = Paths::standardized(folder.native());
                // When two patterns reach the same folder, the first entry wins, with its rebuild
                // command. The path is recorded before the later checks, so a refused folder is
                // not warned about twice.
                if (!path.starts_with(rootPrefix) || !seen.insert(path).second) continue;
                // A folder with its own ".git" holds another repository's work: never a cleanup.
                if (FileSystem::status(folder / ".git")) continue;
                const ProjectActivity::Place place = ProjectActivity::place(folder, context);
                const std::string& shown = place.shown;
                if (auto warning = ProjectActivity::leftAlone(git.ignoreStatus(folder, repo.root), shown)) {
                    output.warnings.push_back(*warning);
                    continue;
                }
                auto verdict = ProjectActivity::tier(place.real, repo, activity, context);
                std::vector<std::string> notes{"Listed in .tessetclean as " + entry.pattern + "/."};
                notes.insert(notes.end(), verdict.notes.begin(), verdict.notes.end());
                std::string back = "The project's .tessetclean doesn't say how to make it again.";
                std::optional<Comeback> comeback = Comebacks::usual(ruleID);
                if (entry.rebuild) {
                    back = "Run " + *entry.rebuild + " in " + repoShown + ", as the project's .tessetclean says.";
                    comeback = Comeback::rebuild;
                } else {
                    // With no stated way to make the folder again, the user has to decide,
                    // whatever tier the activity gave.
                    verdict.tier = Tier::decision;
                }
                CleanupItem item(ruleID, folder.filename().string() + " \u00b7 " + project, shown, folder / "",
                                 Ecosystem::declared, verdict.tier, CleanupAction::moveToTrash(),
                                 "A folder this project's .tessetclean lists as safe to clear.", back, notes,
                                 repo.root);
                item.comeback = comeback;
                output.items.push_back(std::move(item));
            }
        }
    }
    return output;
}

}  // namespace tesset
