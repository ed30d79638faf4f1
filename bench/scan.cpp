// The measuring side of bench/scan: builds synthetic homes and times whole scans of them against
// bulk-walking the same folders directly, side by side.
//   bench_scan make <home> <folders> <files>      cache folders, files spread evenly over them
//   bench_scan compare <home> <runs>              prints the best wall times and their ratio
//   bench_scan make-dev <home> <repos> <files>    a developer's home: project folders (the script
//                                                 makes them git repositories) and tool caches
//   bench_scan compare-dev <home> <runs> [peer…]  the scheduled rule list against walking what it offered,
//                                                 and against a peer's command line over the whole home
#include "bench/common.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/change_journal.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/process_runner.h"
#include "core/git/git_client.h"
#include "core/scan/cleanup_scanner.h"
#include "core/rules/rule_registry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// Writes `count` small files spread over `spread` subfolders of `folder`, named after `stem`.
bool makeFiles(const fs::path& folder, const std::string& stem, int count, int spread, const std::string& content) {
    for (int i = 0; i < count; ++i) {
        const fs::path sub = folder / (stem + std::to_string(i % spread));
        if (i < spread) fs::create_directories(sub);
        const fs::path file = sub / ("f" + std::to_string(i) + ".js");
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        const size_t size = i % 5 == 0 ? 0 : static_cast<size_t>((i * 97) % content.size()) + 1;
        const bool written = size == 0 || ::write(fd, content.data(), size) == static_cast<ssize_t>(size);
        ::close(fd);
        if (!written) return false;
    }
    return true;
}

bool writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Repositories under ~/Developer, each with its tracked sources (committed by the script), an
// ignored node_modules and an ignored build folder of one of four kinds; then the home's tool caches,
// which take a twentieth of the files.
int makeDeveloperHome(const fs::path& home, int repos, int files) {
    const std::string content(4000, 'x');
    const int cacheFiles = files / 20;
    const int perRepo = (files - cacheFiles) / repos;
    for (int r = 0; r < repos; ++r) {
        const fs::path repo = home / "Developer" / ("project" + std::to_string(r));
        bool ok = writeFile(repo / ".gitignore", "node_modules/\nbuild/\ntarget/\n.venv/\n") &&
                  writeFile(repo / "package.json", "{\"name\": \"project" + std::to_string(r) + "\"}\n") &&
                  writeFile(repo / "src/index.js", "console.log('hello');\n") &&
                  writeFile(repo / "README.md", "A project.\n");
        fs::path output;
        switch (r % 4) {
            case 0: ok = ok && writeFile(repo / "build.gradle", "plugins { id 'java' }\n"); output = repo / "build"; break;
            case 1: ok = ok && writeFile(repo / "Cargo.toml", "[package]\nname = \"p\"\n"); output = repo / "target"; break;
            case 2:
                ok = ok && writeFile(repo / "requirements.txt", "requests\n") &&
                     writeFile(repo / ".venv/pyvenv.cfg", "home = /usr/bin\n");
                output = repo / ".venv/lib";
                break;
            default: ok = ok && writeFile(repo / "pom.xml", "<project/>\n"); output = repo / "target"; break;
        }
        const int modules = perRepo * 2 / 3;
        ok = ok && makeFiles(repo / "node_modules", "package", modules, 30, content) &&
             makeFiles(output, "part", perRepo - modules, 10, content);
        if (!ok) return 1;
    }
    const char* caches[] = {".npm/_cacache/content-v2", ".cargo/registry/cache", ".gradle/caches/modules-2",
                            ".m2/repository", "Library/Caches/pip/http", "Library/Caches/Homebrew/downloads",
                            "Library/Developer/Xcode/DerivedData/App-abcdefghijklmnop/Build",
                            "Library/Caches/Google/Chrome/Default/Cache", ".cache/go-build", ".pub-cache/hosted"};
    const int perCache = cacheFiles / static_cast<int>(std::size(caches));
    for (const char* cache : caches)
        if (!makeFiles(home / cache, "x", perCache, 16, content)) return 1;
    return 0;
}

double seconds(const std::chrono::steady_clock::time_point& began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The bare walk of the same folders: the best bulk walk we have for many trees, one crew of walking
// threads shared by every folder, four folders at a time, as the scanner measures. The file count
// of each.
std::vector<int64_t> walkEach(const std::vector<fs::path>& folders) {
    std::vector<int64_t> counts(folders.size());
    BulkWalk::Crew crew;
    ParallelWork::run(static_cast<int>(folders.size()), itemsAtOnce, [&](int i) {
        BulkWalk walk;
        walk.clonesAware = true;
        const BulkWalk::Part part = walk.runPart(folders[static_cast<size_t>(i)], crew);
        counts[static_cast<size_t>(i)] = BulkWalk::settle(part).fileCount;
    });
    return counts;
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
        const std::vector<int64_t> counts = walkEach(folders);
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
    bench::printLoadLine();
    std::printf("ratio scan vs walk wall: %.2f\n", bestScan / std::max(bestWalk, 0.001));
    return walkFiles == scanFiles ? 0 : 1;
}

// The whole scheduled rule list, with git, against bulk-walking every folder it offered, measured the
// way the scanner measures (four items at a time).
// A whole-home peer, timed in the same rounds: `peer` is its command line, its output is dropped.
// Negative when it can't be run or fails.
double timePeer(const std::vector<char*>& peer) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = peer;
    argv.push_back(nullptr);
    const auto began = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const double took = seconds(began);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

int compareDeveloperHome(const fs::path& home, int runs, const std::vector<char*>& peer) {
    const auto runner = std::make_shared<ProcessRunner>();
    const auto git = GitClient::find(runner, 30);
    if (!git) {
        std::fprintf(stderr, "bench_scan: git wasn't found\n");
        return 1;
    }
    const CleanupScanner scanner(RuleRegistry::scheduledRules(), DiskUsage{true}, 120, std::nullopt, false,
                                 std::make_shared<FSEventsJournal>());
    const auto context = [&] {
        return ScanContext::make(home, std::nullopt, runner, git, std::nullopt,
                                 std::nullopt, IsoDate::now());
    };
    double bestWalk = 1e9, bestScan = 1e9, bestPeer = 1e9;
    int64_t walkFiles = 0, scanFiles = 0;
    std::vector<fs::path> offered;
    std::map<std::string, int> byRule;
    for (int run = 0; run < runs; ++run) {
        auto began = std::chrono::steady_clock::now();
        const ScanResult result = scanner.scan(context());
        bestScan = std::min(bestScan, seconds(began));
        scanFiles = 0;
        offered.clear();
        byRule.clear();
        for (const auto& item : result.items) {
            scanFiles += item.size ? item.size->fileCount : 0;
            if (item.url) offered.push_back(*item.url);
            ++byRule[item.ruleID];
        }

        began = std::chrono::steady_clock::now();
        const std::vector<int64_t> counts = walkEach(offered);
        bestWalk = std::min(bestWalk, seconds(began));
        walkFiles = 0;
        for (int64_t c : counts) walkFiles += c;

        if (!peer.empty()) {
            const double took = timePeer(peer);
            if (took < 0) {
                std::fprintf(stderr, "bench_scan: %s failed\n", peer.front());
                return 1;
            }
            bestPeer = std::min(bestPeer, took);
        }
    }
    std::string rules;
    for (const auto& [rule, count] : byRule) rules += " " + rule + "=" + std::to_string(count);
    std::printf("developer home: %zu items offered (%s), %lld files in them (scan counted %lld)\n", offered.size(),
                rules.c_str() + (rules.empty() ? 0 : 1), static_cast<long long>(walkFiles),
                static_cast<long long>(scanFiles));
    std::printf("best of %d: walk %.3f s, scan %.3f s\n", runs, bestWalk, bestScan);
    bench::printLoadLine();
    std::printf("ratio scan vs walk wall: %.2f\n", bestScan / std::max(bestWalk, 0.001));
    if (!peer.empty()) {
        std::printf("best of %d: %s %.3f s\n", runs, peer.front(), bestPeer);
        std::printf("ratio scan vs %s wall: %.2f\n", fs::path(peer.front()).filename().c_str(),
                    bestScan / std::max(bestPeer, 0.001));
    }
    return walkFiles == scanFiles && bestPeer > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return makeHome(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "compare" && argc == 4) return compare(argv[2], std::max(1, std::atoi(argv[3])));
    if (mode == "make-dev" && argc == 5) return makeDeveloperHome(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "compare-dev" && argc >= 4)
        return compareDeveloperHome(argv[2], std::max(1, std::atoi(argv[3])), std::vector<char*>(argv + 4, argv + argc));
    std::fprintf(stderr, "usage: bench_scan make|make-dev <home> <folders> <files> | compare|compare-dev <home> <runs>\n");
    return 64;
}
