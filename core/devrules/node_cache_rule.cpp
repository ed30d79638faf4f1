/*
 * Works out where npm, npx, pnpm, Yarn and Bun keep downloaded packages and offers those folders.
 * caches() is the center: it asks the tools through toolPath(), falls back to the usual folder
 * under the home when there is no answer, and returns a fixed list. askAhead() and candidates()
 * both go through it, so they ask the same questions; only candidates() turns the list into
 * offers.
 */
#include "core/devrules/node_cache_rule.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/node_installs.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/executables.h"
#include "core/foundation/paths.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset {

namespace {

// Accepts any character Unicode gives a numeric type, not just 0 to 9. U8_NEXT moves i forward and
// sets c below zero on malformed UTF-8, which counts as not numeric. Empty text gives true, so the
// caller has to check the length itself.
bool allNumeric(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> defaultFindTool(const std::string& name, const std::filesystem::path& home) {
    // binDirectories is passed along so that a tool installed with a Node version under nvm or fnm
    // can be found too.
    return Executables::find(name, Executables::userToolDirectories(home, NodeInstalls::binDirectories));
}

NodeCacheRule::NodeCacheRule(FindTool findTool_, Environment environment_)
    : findTool(std::move(findTool_)), environment(std::move(environment_)) {
    // An empty function would throw when called, so it is replaced by the default search.
    if (!findTool) findTool = defaultFindTool;
}

std::optional<std::filesystem::path> NodeCacheRule::toolPath(const std::string& name,
                                                             const std::vector<std::string>& arguments,
                                                             const ScanContext& context) const {
    // A tool that isn't found and one that gives no usable answer both come back absent, and the
    // callers then use their default folder.
    auto tool = findTool(name, context.home);
    if (!tool) return std::nullopt;
    return askTool(*tool, arguments, context);
}

std::optional<std::filesystem::path> NodeCacheRule::npmCacheRoot(const ScanContext& context) const {
    auto it = environment.find("npm_config_cache");
    // The upper-case name is tried only when the lower-case one isn't set at all. A lower-case
    // value that isn't absolute is ignored and npm is asked, even if the upper-case one is
    // absolute.
    if (it == environment.end()) it = environment.find("NPM_CONFIG_CACHE");
    if (it != environment.end() && it->second.starts_with("/")) return std::filesystem::path(it->second);
    return toolPath("npm", {"config", "get", "cache"}, context);
}

std::filesystem::path NodeCacheRule::withoutVersionFolder(const std::filesystem::path& url) {
    const std::string last = Paths::lastComponent(url.native());
    // "/x/store/v10" becomes "/x/store", so the offer covers all versions kept there. A folder
    // named just "v", or one like "v6-old", stays as it is.
    if (last.size() >= 2 && last[0] == 'v' && allNumeric(std::string_view(last).substr(1)))
        return Paths::parent(url.native());
    return url;
}

std::vector<NodeCacheRule::Cache> NodeCacheRule::caches(const ScanContext& context) const {
    const std::filesystem::path& home = context.home;
    const std::filesystem::path npm = npmCacheRoot(context).value_or(home / ".npm");
    auto pnpmAnswer = toolPath("pnpm", {"store", "path"}, context);
    auto yarnAnswer = toolPath("yarn", {"cache", "dir"}, context);
    // Only a tool's answer can end in a version folder; the defaults name the parent already.
    const std::filesystem::path pnpmStore = pnpmAnswer ? withoutVersionFolder(*pnpmAnswer) : home / "Library/pnpm/store";
    const std::filesystem::path yarn = yarnAnswer ? withoutVersionFolder(*yarnAnswer) : home / "Library/Caches/Yarn";
    const std::string yarnLose = "Packages Yarn downloaded before.";
    const std::string yarnBack = "Yarn downloads them again on the next install (needs network).";
    // For npm only two subfolders are listed, so the rest of its folder is never offered. Yarn
    // appears twice because its answer and the berry cache are separate places. The pnpm store
    // alone gets Tier::decision, since projects may share its files.
    return {
        {npm / "_cacache", "npm download cache", Tier::safe, "Packages npm downloaded before.",
         "npm downloads them again when a project needs them (needs network)."},
        {npm / "_npx", "npx package cache", Tier::safe, "Packages npx fetched to run one-off commands.",
         "npx fetches them again the next time you run that command (needs network)."},
        {home / "Library/Caches/pnpm", "pnpm metadata cache", Tier::safe, "Package metadata pnpm saved.",
         "pnpm downloads it again automatically (needs network)."},
        {yarn, "Yarn cache", Tier::safe, yarnLose, yarnBack},
        {home / ".yarn/berry/cache", "Yarn cache", Tier::safe, yarnLose, yarnBack},
        {home / ".bun/install/cache", "Bun cache", Tier::safe, "Packages Bun downloaded before.",
         "Bun downloads them again on the next install (needs network)."},
        {pnpmStore, "pnpm package store", Tier::decision,
         "pnpm's shared package store. Projects share its files as APFS clones or hard links, so moving it frees "
         "only what no project shares.",
         "pnpm downloads packages again on the next install (needs network)."},
    };
}

// The list is thrown away; building it with this context is what puts the questions.
void NodeCacheRule::askAhead(const ScanContext& context) const { (void)caches(startingToolQuestions(context)); }

RuleOutput NodeCacheRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    FolderOffers offers(context);
    for (const Cache& cache : caches(context))
        offers.offer(output, cache.url, {ruleID, cache.title, Ecosystem::node, cache.tier, cache.lose, cache.back});
    return output;
}

}  // namespace tesset
