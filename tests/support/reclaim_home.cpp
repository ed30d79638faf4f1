/*
 * Builds a developer home through a script, scans it and compares what the scan offers with what
 * lies on disk. The script leaves two lists in the home: .tools names the tools that ran and
 * .planted the paths that must survive. build() has to come first, then scan(), whose result the
 * remaining functions check against those lists and the folders themselves. The tool folders in
 * places() and the variables in environment() describe the same layout and have to change
 * together.
 */
#include "tests/support/reclaim_home.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/paths.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/text.h"
#include "core/git/git_client.h"
#include "core/rules/rule_registry.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace tesset::testing::ReclaimHome {

namespace fs = std::filesystem;

namespace {

// A file that is missing or can't be opened gives no lines, the same as an empty one.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// The places the rules name for each tool, as the script lays the home out.
std::map<std::string, std::vector<fs::path>> places(const fs::path& home) {
    // The keys are compared with the lines of .tools in shares(), so both must spell a tool alike.
    // The map is sorted, so the shares come out in alphabetical order.
    const fs::path projects = home / "Developer";
    return {
        {"git", {home / "Library/Developer/Xcode/DerivedData", projects / "Kit/.build", projects / "Old/.build"}},
        {"cargo",
         {home / ".cargo/registry/cache", home / ".cargo/registry/src", home / ".cargo/git/checkouts",
          home / ".cargo/git/db", projects / "tool/target"}},
        {"npm", {home / ".npm/_cacache", projects / "web/node_modules"}},
        {"pip", {home / "Library/Caches/pip", projects / "service/.venv"}},
        {"go", {home / ".cache/go-build", home / "go/pkg/mod"}},
    };
}

int64_t bytesIn(const fs::path& folder) {
    std::error_code error;
    // symlink_status looks at the path itself, so a link counts as present even when its target is
    // gone; a missing folder counts as 0 bytes without a walk.
    if (!fs::exists(fs::symlink_status(folder, error))) return 0;
    return BulkWalk{}.run(folder).allocatedBytes;
}

std::vector<fs::path> offeredFolders(const ScanResult& result) {
    std::vector<fs::path> folders;
    // Items without a url name no folder to compare, so they are left out here and in every sum
    // built on this list.
    for (const CleanupItem& item : result.items)
        if (item.url) folders.push_back(Paths::plainPath(*item.url));
    return folders;
}

// Takes the inner path first and the outer folder second; shares() calls it both ways round, so
// swapping the arguments changes the question.
bool atOrInside(const fs::path& path, const fs::path& folder) { return Paths::isSameOrInside(path.native(), folder.native()); }

}  // namespace

bool build(const fs::path& source, const fs::path& home, bool today, std::string& skipped) {
    std::vector<std::string> arguments{home.string()};
    if (today) arguments.push_back("--today");
    const ProcessResult run =
        ProcessRunner().run(source / "scripts/make-developer-home", arguments, std::nullopt, {}, 600);
    skipped.clear();
    for (const std::string& line : GitOutput::lines(run.errorOutput()))
        if (Text::startsWith(line, "skipped ")) skipped += line + "\n";
    // On failure the whole error output is added, so a line that starts with "skipped " then
    // appears twice.
    if (!run.succeeded()) skipped += run.errorOutput();
    return run.succeeded();
}

Environment environment(const fs::path& home) {
    return {{"HOME", home.string()},
            {"CARGO_HOME", (home / ".cargo").string()},
            {"npm_config_cache", (home / ".npm").string()},
            {"PIP_CACHE_DIR", (home / "Library/Caches/pip").string()},
            {"GOPATH", (home / "go").string()},
            {"GOCACHE", (home / ".cache/go-build").string()},
            {"GOMODCACHE", (home / "go/pkg/mod").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()}};
}

ScanResult scan(const fs::path& home, std::shared_ptr<const ChangeJournal> journal) {
    const auto runner = std::make_shared<ProcessRunner>();
    // The rules get the home's own variables, so a CARGO_HOME or GOPATH set for the test process
    // doesn't replace the ones listed above.
    const CleanupScanner scanner(RuleRegistry::build(true, environment(home)), DiskUsage{false}, 120, std::nullopt,
                                 false, std::move(journal));
    return scanner.scan(ScanContext::make(home, std::nullopt, runner, GitClient::find(runner, 30), std::nullopt,
                                          std::vector<fs::path>{home / "Developer"}, IsoDate::now()));
}

std::vector<Share> shares(const fs::path& home, const ScanResult& result) {
    const std::vector<fs::path> offered = offeredFolders(result);
    std::vector<Share> all;
    const std::vector<std::string> ran = linesOf(home / ".tools");
    for (const auto& [tool, folders] : places(home)) {
        // A tool that didn't run gets no entry at all, rather than one with zero bytes that would
        // look like a scan that offered nothing.
        if (std::find(ran.begin(), ran.end(), tool) == ran.end()) continue;
        Share share{tool, 0, 0};
        for (const fs::path& place : folders) {
            share.inPlaces += bytesIn(place);
            // Offered whole, or offered in parts: the outermost offered folders inside it.
            if (std::any_of(offered.begin(), offered.end(), [&](const fs::path& o) { return atOrInside(place, o); })) {
                // The place counts once as a whole; going on to the loop below would add offered
                // folders inside it a second time.
                share.offered += bytesIn(place);
                continue;
            }
            for (const fs::path& o : offered) {
                if (!atOrInside(o, place)) continue;
                // With a folder of 10 MB and a 4 MB subfolder of it both offered, just the outer
                // one counts: 10 MB, not 14. A path is at or inside itself, hence the test that
                // other differs from o.
                const bool nested = std::any_of(offered.begin(), offered.end(), [&](const fs::path& other) {
                    return other != o && atOrInside(o, other);
                });
                if (!nested) share.offered += bytesIn(o);
            }
        }
        all.push_back(share);
    }
    return all;
}

std::vector<std::string> plantedOffered(const fs::path& home, const ScanResult& result) {
    const std::vector<fs::path> offered = offeredFolders(result);
    std::vector<std::string> lost;
    for (const std::string& planted : linesOf(home / ".planted")) {
        std::error_code error;
        // The link itself is looked at, so a planted link whose target is missing still counts as
        // there.
        const bool there = fs::exists(fs::symlink_status(planted, error));
        const bool taken =
            std::any_of(offered.begin(), offered.end(), [&](const fs::path& o) { return atOrInside(planted, o); });
        if (!there || taken) lost.push_back(planted);
    }
    return lost;
}

std::vector<std::string> projectOutputMovedBySchedule(const fs::path& home, const ScanResult& result) {
    std::vector<std::string> moved;
    // Items of other tiers are passed over, as are those without a url; the result holds each
    // item's location text, not the path that was compared.
    for (const CleanupItem& item : result.items)
        if (item.url && item.tier == Tier::safe && atOrInside(Paths::plainPath(*item.url), home / "Developer"))
            moved.push_back(item.location);
    return moved;
}

}  // namespace tesset::testing::ReclaimHome
