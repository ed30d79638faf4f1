/*
 * Finds Go's build cache and module cache and offers each as its own item. Both locations come
 * from `toolFolder`, given a variable name, a `go env` question and a fallback path. The build
 * cache can be offered without a Go binary, but the module cache needs one, since it is removed by
 * Go's own command and described by its dry run.
 */
#include "core/devrules/go_rule.h"

#include "core/devrules/dry_run.h"
#include "core/devrules/folder_offers.h"
#include "core/devrules/shell_word.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/executables.h"
#include "core/foundation/no_network.h"
#include "core/foundation/tool_query.h"

namespace tesset {

GoRule::GoRule(Environment environment_, FindGo findGo_)
    : environment(std::move(environment_)), findGo(std::move(findGo_)) {
    // An empty function would throw when called, so the default takes its place.
    if (!findGo) findGo = defaultFindGo;
}

std::optional<std::filesystem::path> GoRule::defaultFindGo(const std::filesystem::path& home) {
    return Executables::find("go", {"/usr/local/go/bin", (home / "go/bin").string()});
}

std::filesystem::path GoRule::buildCache(const std::optional<std::filesystem::path>& go,
                                         const ScanContext& context) const {
    return toolFolder("GOCACHE", environment, go, {"env", "GOCACHE"}, context.home / "Library/Caches/go-build",
                      context);
}

std::filesystem::path GoRule::moduleCache(const std::optional<std::filesystem::path>& go,
                                          const ScanContext& context) const {
    // This path only feeds the fallback given to `toolFolder` below.
    std::filesystem::path goPath = context.home / "go";
    if (auto it = environment.find("GOPATH"); it != environment.end()) {
        std::string_view value = it->second;
        std::string_view first;
        // Takes the first non-empty entry of the list. For ":/w/a:/w/b" the first pass finds an
        // empty entry and leaves "/w/a:/w/b"; the second takes "/w/a", making the fallback
        // /w/a/pkg/mod.
        while (!value.empty() && first.empty()) {
            auto colon = value.find(':');
            first = value.substr(0, colon);
            value = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        }
        // A relative first entry is ignored and the folder under home stays; later entries are not
        // tried.
        if (first.starts_with("/")) goPath = std::string(first);
    }
    return toolFolder("GOMODCACHE", environment, go, {"env", "GOMODCACHE"}, goPath / "pkg/mod", context);
}

// Goes through the same two helpers as `candidates`, so the questions asked here are the ones
// needed there. The returned paths are of no use yet and are dropped.
void GoRule::askAhead(const ScanContext& context) const {
    const auto go = findGo(context.home);
    if (!go) return;
    const ScanContext starting = startingToolQuestions(context);
    (void)buildCache(go, starting);
    (void)moduleCache(go, starting);
}

RuleOutput GoRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    const std::filesystem::path& home = context.home;
    const auto go = findGo(home);
    offers.offer(output, buildCache(go, context),
                 {ruleID, "Go build cache", Ecosystem::go, Tier::safe,
                  "Compiled packages and test results Go keeps to make builds faster.",
                  "Go fills it again as you build. The next builds take longer."});
    // The output started empty, so a size of 1 means the build cache was accepted. This replaces
    // the usual comeback that `item` set.
    if (output.items.size() == 1) output.items[0].comeback = Comeback::rebuild;

    const std::filesystem::path modules = moduleCache(go, context);
    // The order matters: `admit` marks the folder, so it runs only once Go and a runner are known
    // to exist. It also refuses a module cache that is the same place as the build cache just
    // offered.
    if (!go || !context.runner || !offers.admit(modules)) return output;

    CleanupItem item = offers.item(modules, {ruleID, "Go module cache", Ecosystem::go, Tier::safe,
                                                 "Source of the Go modules your projects downloaded.",
                                                 "Go downloads them again on the next build (needs network).",
                                                 {"Go keeps these files read-only, so its own command removes "
                                                  "them; moved to the Trash, they'd be hard to empty."}});
    // Names the binary that was found, the same one the dry run below starts.
    item.action = CleanupAction::runYourself(shellWord(go->native()) + " clean -modcache");
    item.comeback = Comeback::download;
    // Go's dry run explains the item to whoever keeps it; a scan that drops it doesn't start Go for it.
    if (!context.wanted || context.wanted(item)) {
        Environment dryRunEnvironment{{"PATH", ToolQuery::searchPath(*go)}};
        // These variables decide where the module cache lies, so the dry run has to see the same
        // values to report on the same folder. Unset ones are left out rather than passed empty.
        for (const char* name : {"GOPATH", "GOMODCACHE"})
            if (auto it = environment.find(name); it != environment.end()) dryRunEnvironment[name] = it->second;
        const ProcessResult dryRun = NoNetwork::run(*context.runner, *go, {"clean", "-n", "-modcache"}, home,
                                                    dryRunEnvironment, 30, NoNetwork::isLockedDown());
        // The limit of 10 covers output lines only; with the heading and a closing count, up to 12
        // notes are added.
        for (auto& line : DryRun::notes("Go", "go clean -n -modcache", dryRun, home, 10))
            item.notes.emplace_back(line);
    }
    output.items.push_back(std::move(item));
    return output;
}

}  // namespace tesset
