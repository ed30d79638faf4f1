// The measuring side of bench/scan: builds a synthetic home full of cache folders and times a
// whole scan of them against bulk-walking the same folders directly, side by side.
//   bench_scan make <home> <folders> <files>      files spread evenly over the folders
//   bench_scan compare <home> <runs>              prints the best wall times and their ratio
#include "core/foundation/bulk_walk.h"
#include "core/foundation/change_journal.h"
#include "core/foundation/parallel_work.h"
#include "core/scan/cleanup_scanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;

namespace {

constexpr int subfolders = 10;
// The scanner measures this many items at once; the direct walk does the same.
constexpr int itemsAtOnce = 4;

int makeHome(const fs::path& home, int folders, int files) {
    const std::string content(3000, 'x');
    const int perFolder = files / folders;
    for (int f = 0; f < folders; ++f) {
        const fs::path cache = home / "Library/Caches" / ("com.example.app" + std::to_string(f));
        for (int i = 0; i < perFolder; ++i) {
            const fs::path folder = cache / ("Cache.db-" + std::to_string(i % subfolders));
            if (i < subfolders) fs::create_directories(folder);
            const fs::path file = folder / ("entry" + std::to_string(i));
            const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return 1;
            const size_t size = i % 4 == 0 ? 0 : static_cast<size_t>((i * 53) % 3000) + 1;
            const bool written = size == 0 || ::write(fd, content.data(), size) == static_cast<ssize_t>(size);
            ::close(fd);
            if (!written) return 1;
        }
    }
    return 0;
}

std::vector<fs::path> cacheFolders(const fs::path& home) {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(home / "Library/Caches"))
        if (entry.is_directory()) folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end());
    return folders;
}

// Offers every folder of ~/Library/Caches, the way the app cache rules do.
struct CachesRule : CleanupRule {
    std::string id() const override { return "app.cache"; }
    RuleOutput candidates(const ScanContext& context) const override {
        RuleOutput output;
        for (const auto& folder : cacheFolders(context.home)) {
            output.items.emplace_back(id(), folder.filename().string(), context.policy.display(folder), folder,
                                      Ecosystem::apps, Tier::safe, CleanupAction::moveToTrash(), "", "");
        }
        return output;
    }
};

double seconds(const std::chrono::steady_clock::time_point& began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

int compare(const fs::path& home, int runs) {
    const std::vector<fs::path> folders = cacheFolders(home);
    const CleanupScanner scanner({std::make_shared<CachesRule>()}, DiskUsage{true}, 120, std::nullopt, false,
                                 std::make_shared<FSEventsJournal>());
    const ScanContext context = ScanContext::make(home, std::nullopt, nullptr, std::nullopt, std::nullopt,
                                                  std::vector<fs::path>{}, IsoDate::now());
    double bestWalk = 1e9, bestScan = 1e9;
    int64_t walkFiles = 0, scanFiles = 0;
    for (int run = 0; run < runs; ++run) {
        auto began = std::chrono::steady_clock::now();
        std::vector<int64_t> counts(folders.size());
        ParallelWork::run(static_cast<int>(folders.size()), itemsAtOnce, [&](int i) {
            BulkWalk walk;
            walk.clonesAware = true;
            counts[static_cast<size_t>(i)] = walk.run(folders[static_cast<size_t>(i)]).fileCount;
        });
        bestWalk = std::min(bestWalk, seconds(began));
        walkFiles = 0;
        for (int64_t c : counts) walkFiles += c;

        began = std::chrono::steady_clock::now();
        const ScanResult result = scanner.scan(context);
        bestScan = std::min(bestScan, seconds(began));
        scanFiles = 0;
        for (const auto& item : result.items) scanFiles += item.size ? item.size->fileCount : 0;
    }
    std::printf("%zu folders, %lld files (scan counted %lld); best of %d: walk %.3f s, scan %.3f s\n", folders.size(),
                static_cast<long long>(walkFiles), static_cast<long long>(scanFiles), runs, bestWalk, bestScan);
    std::printf("ratio scan vs walk wall: %.2f\n", bestScan / std::max(bestWalk, 0.001));
    return walkFiles == scanFiles ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return makeHome(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "compare" && argc == 4) return compare(argv[2], std::max(1, std::atoi(argv[3])));
    std::fprintf(stderr, "usage: bench_scan make <home> <folders> <files> | compare <home> <runs>\n");
    return 64;
}
