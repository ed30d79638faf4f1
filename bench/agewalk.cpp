// The measuring side of bench/agewalk: one age-index pass over a tree.
//   bench_agewalk <root>     prints the folders, the recorded files and the bytes the index holds
#include "core/finders/age_walk.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_agewalk <root>\n");
        return 64;
    }
    const std::filesystem::path root = argv[1];
    tesset::AgeIndex index(tesset::OldFilesScope::everywhere, root);
    tesset::AgeWalk walk;
    walk.run({root}, index, root);
    index.finish();  // rolls folder totals up to the root
    std::printf("%lld bytes, %lld folders, %lld files\n", static_cast<long long>(index.bytes()),
                static_cast<long long>(index.folderCount()), static_cast<long long>(index.fileCount()));
    return index.stopped || index.unreadableFolders != 0 ? 1 : 0;
}
