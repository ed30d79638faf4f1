// git's machine-readable output: worktree lists, log lines, status, counts, times and configuration,
// and the packed-refs file, commit objects, reflog ends and configuration files read from a repository.
#include "core/git/config_on_disk.h"
#include "core/git/git_client.h"
#include "core/git/refs_on_disk.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    (void)GitOutput::nulSeparated(text);
    (void)GitOutput::lines(text);
    (void)GitOutput::worktrees(text);
    (void)GitOutput::worktrees(text, '\0');
    std::vector<BranchCommits> branches;
    for (auto& commit : GitOutput::commits(text))
        branches.push_back({commit.refs, static_cast<int>(branches.size()), {commit}});
    GitOutput::sortByTotal(branches);
    (void)GitOutput::count(text);
    (void)GitOutput::statusEntryCount(text);
    (void)GitOutput::commitTime(text);
    (void)GitOutput::neutralisingOptions(text);
    (void)RefsOnDisk::packedRefs(text);
    (void)RefsOnDisk::committerTime(text);
    (void)RefsOnDisk::lastReflogTime(text, false);
    (void)RefsOnDisk::lastReflogTime(text, true);
    if (const auto listed = ConfigOnDisk::entries(text, "file:x"))
        if (const auto options = GitOutput::neutralisingOptions(*listed); options && options->size() % 2)
            __builtin_trap();
    return 0;
}
