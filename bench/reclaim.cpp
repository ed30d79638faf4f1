// What a scan offers of a developer's home made by the real tools (scripts/make-developer-home), per
// tool: the bytes offered over the bytes in the places the rules name for it. And the scan's time
// against a bulk walk of what it offered, in the same rounds.
//   bench_reclaim <home> <runs>
#include "bench/common.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/change_journal.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "tests/support/reclaim_home.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace tesset;
namespace fs = std::filesystem;
namespace Home = tesset::testing::ReclaimHome;

namespace {

double secondsSince(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The offered folders walked as the scanner measures them: one crew, four folders at a time.
void walkOffered(const std::vector<fs::path>& folders) {
    BulkWalk::Crew crew;
    ParallelWork::run(static_cast<int>(folders.size()), 4, [&](int i) {
        BulkWalk walk;
        (void)BulkWalk::settle(walk.runPart(folders[static_cast<size_t>(i)], crew));
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_reclaim <home> <runs>\n");
        return 2;
    }
    const fs::path home = argv[1];
    const int runs = std::max(1, std::atoi(argv[2]));
    const auto journal = std::make_shared<FSEventsJournal>();
    double bestScan = 1e9, bestWalk = 1e9;
    ScanResult result;
    for (int run = 0; run < runs; ++run) {
        auto began = std::chrono::steady_clock::now();
        result = Home::scan(home, journal);
        bestScan = std::min(bestScan, secondsSince(began));
        std::vector<fs::path> offered;
        for (const CleanupItem& item : result.items)
            if (item.url) offered.push_back(Paths::plainPath(*item.url));
        began = std::chrono::steady_clock::now();
        walkOffered(offered);
        bestWalk = std::min(bestWalk, secondsSince(began));
    }
    bool whole = true;
    for (const Home::Share& share : Home::shares(home, result)) {
        const double ratio = share.inPlaces > 0 ? static_cast<double>(share.offered) / share.inPlaces : 0;
        std::printf("%-6s offered %lld of %lld bytes in its places: %.3f\n", share.tool.c_str(),
                    static_cast<long long>(share.offered), static_cast<long long>(share.inPlaces), ratio);
        whole = whole && ratio >= 0.95;
    }
    const auto lost = Home::plantedOffered(home, result);
    for (const std::string& path : lost) std::printf("planted work offered: %s\n", path.c_str());
    std::printf("%zu items offered; best of %d: scan %.3f s, walk of what it offered %.3f s\n", result.items.size(),
                runs, bestScan, bestWalk);
    bench::printLoadLine();
    std::printf("ratio scan vs walk wall: %.2f\n", bestScan / std::max(bestWalk, 0.001));
    return whole && lost.empty() ? 0 : 1;
}
