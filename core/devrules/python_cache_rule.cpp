/*
 * Offers the download caches of Python tools, Poetry's environments and the package folder of each
 * conda installation found in the home folder. pip and uv are located through folder, which may
 * have to ask the tool itself; askAhead runs the same two lookups before candidates needs them.
 * Poetry and pipenv are found from a variable or a fixed place, without running anything. These
 * all go through one offer helper, while conda gets an item whose action is a command for the user
 * to run.
 */
#include "core/devrules/python_cache_rule.h"

#include "core/devrules/dry_run.h"
#include "core/devrules/folder_offers.h"
#include "core/devrules/node_installs.h"
#include "core/devrules/shell_word.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/executables.h"
#include "core/foundation/file_system.h"
#include "core/foundation/no_network.h"
#include "core/foundation/tool_query.h"

#include <sys/stat.h>

namespace tesset {

// An empty finder is replaced by the default one, so the other methods can call findTool without
// checking it. The test is on the member, since the parameter has been moved from by then.
PythonCacheRule::PythonCacheRule(FindTool findTool_, Environment environment_)
    : findTool(std::move(findTool_)), environment(std::move(environment_)) {
    if (!findTool) findTool = defaultFindTool;
}

std::optional<std::filesystem::path> PythonCacheRule::defaultFindTool(const std::string& name,
                                                                      const std::filesystem::path& home) {
    std::vector<std::string> extra = Executables::userToolDirectories(home, NodeInstalls::binDirectories);
    extra.push_back((home / ".cargo/bin").string());
    return Executables::find(name, extra);
}

// Paths relative to the home folder, some of them two levels deep. Each one found gives an item of
// its own in candidates.
const std::vector<std::string>& PythonCacheRule::condaInstallations() {
    static const std::vector<std::string> names{"miniconda3", "anaconda3",      "miniforge3",
                                                "mambaforge", "opt/miniconda3", "opt/anaconda3"};
    return names;
}

std::filesystem::path PythonCacheRule::folder(const std::string& env, const std::string& tool,
                                              const std::vector<std::string>& arguments,
                                              const std::filesystem::path& defaultFolder,
                                              const ScanContext& context) const {
    // An absolute folder in the variable settles the matter before findTool is called, so no tool
    // is looked up or run.
    if (auto value = absoluteFolder(environment, env)) return *value;
    return toolFolder(env, {}, findTool(tool, context.home), arguments, defaultFolder, context);
}

std::filesystem::path PythonCacheRule::pipCache(const ScanContext& context) const {
    return folder("PIP_CACHE_DIR", "pip3", {"cache", "dir"}, context.home / "Library/Caches/pip", context);
}

std::filesystem::path PythonCacheRule::uvCache(const ScanContext& context) const {
    return folder("UV_CACHE_DIR", "uv", {"cache", "dir"}, context.home / ".cache/uv", context);
}

// The folders found are dropped; the calls matter only for the questions they put to the tools.
// Going through pipCache and uvCache keeps those questions identical to the ones candidates asks,
// so a new lookup that asks a tool belongs here too.
void PythonCacheRule::askAhead(const ScanContext& context) const {
    const ScanContext starting = startingToolQuestions(context);
    (void)pipCache(starting);
    (void)uvCache(starting);
}

RuleOutput PythonCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    const std::filesystem::path caches = context.home / "Library/Caches";
    auto offer = [&](const std::filesystem::path& where, const char* kind, const char* title, Tier tier,
                     const char* lose, const char* back) {
        offers.offer(output, where, {kind, title, Ecosystem::python, tier, lose, back});
    };
    offer(pipCache(context), "python.pip", "pip cache",
          Tier::safe, "Packages pip downloaded and built before.",
          "pip downloads them again when a project installs them (needs network).");
    offer(uvCache(context), "python.uv", "uv cache",
          Tier::safe, "Packages uv downloaded before.",
          "uv downloads them again on the next sync or install (needs network).");
    // One base folder serves the three Poetry offers below, so setting the variable moves all of
    // them together.
    const auto poetry = absoluteFolder(environment, "POETRY_CACHE_DIR").value_or(caches / "pypoetry");
    offer(poetry / "cache", "python.poetry", "Poetry cache", Tier::safe, "Package information Poetry downloaded.",
          "Poetry downloads it again (needs network).");
    offer(poetry / "artifacts", "python.poetry", "Poetry downloads", Tier::safe, "Packages Poetry downloaded before.",
          "Poetry downloads them again on the next install (needs network).");
    // Unlike the downloads above, these are installed environments that projects use, and each has
    // to be made again by hand. They therefore have their own kind and are left to the user's
    // decision.
    offer(poetry / "virtualenvs", "python.poetry-envs", "Poetry environments", Tier::decision,
          "The Python environments Poetry made for your projects, with their installed packages.",
          "Run poetry install in each project to make its environment again (needs network).");
    offer(caches / "pipenv", "python.pipenv", "pipenv cache", Tier::safe, "Packages pipenv downloaded before.",
          "pipenv downloads them again (needs network).");

    for (const std::string& name : condaInstallations()) {
        const std::filesystem::path base = context.home / name;
        const std::filesystem::path conda = base / "bin/conda";
        // A folder with the right name isn't enough: it needs a conda that can run, since both the
        // dry run and the offered command use it, and a pkgs folder to measure.
        if (!Executables::isExecutableFile(conda)) continue;
        const std::filesystem::path pkgs = base / "pkgs";
        auto status = FileSystem::status(pkgs);
        if (!status || !S_ISDIR(status->st_mode)) continue;
        ProcessResult dryRun;
        // Set as a failed launch from the start, so that without a runner the notes are built as
        // if conda couldn't be started, not from an empty success.
        dryRun.launchFailed = true;
        if (context.runner)
            dryRun = NoNetwork::run(*context.runner, conda, {"clean", "--all", "--dry-run"}, context.home,
                                    {{"PATH", ToolQuery::searchPath(conda)}}, 90, NoNetwork::isLockedDown());
        // The first note explains why the size shown can be larger than what conda frees. The dry
        // run's own lines follow it.
        std::vector<std::string> notes{
            "The size is the whole package folder; conda removes only what no environment uses, as its dry run "
            "says."};
        for (auto& line : DryRun::notes("conda", "conda clean --all --dry-run", dryRun, context.home, 10))
            notes.push_back(std::move(line));
        if (!offers.admit(pkgs)) continue;
        // Admission and building are separate steps here, where the other caches use offers.offer,
        // because the action must be replaced before the item joins the output. The command spells
        // out this installation's own conda, so with both miniconda3 and miniforge3 present each
        // item cleans its own packages, whichever conda comes first on PATH.
        CleanupItem item = offers.item(
            pkgs, {"python.conda", "conda package cache", Ecosystem::python, Tier::safe,
                   "Packages conda downloaded, and ones no environment uses any more.",
                   "conda downloads them again when an environment needs them (needs network).", std::move(notes)});
        // conda removes only what no environment links to; the folder itself never moves.
        item.action = CleanupAction::runYourself(shellWord(conda.native()) + " clean --all");
        output.items.push_back(std::move(item));
    }
    return output;
}

}  // namespace tesset
