// The cost of the run records: the same run of same-device moves with and without records.
//   bench_records <root> <items> <rounds>
// Prints the bytes the records took and "ratio run with records vs run without: N" (best of the rounds),
// and the median of the rounds' own ratios (each round runs both, so they share the machine's state).
// The run returns before its final receipt is flushed to disk; the second ratio counts the wait for it.
#include "bench/common.h"
#include "core/foundation/protection_policy.h"
#include "core/records/action_log.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/records/provisional_receipt.h"
#include "core/scan/cleanup_item.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;

namespace {

std::vector<CleanupItem> makeItems(const fs::path& home, int count) {
    std::vector<CleanupItem> items;
    for (int i = 0; i < count; ++i) {
        const fs::path folder = home / "work" / ("cache" + std::to_string(i));
        fs::create_directories(folder);
        const int fd = ::open((folder / "data.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "0123456789", 10);
            ::close(fd);
        }
        SizeReport size;
        size.freeableBytes = 10;
        items.emplace_back("bench.cache", folder.filename().string(), folder.string(), folder, Ecosystem::files,
                           Tier::safe, CleanupAction::moveToTrash(), "", "", std::vector<std::string>{},
                           std::nullopt, size);
    }
    return items;
}

uintmax_t bytesIn(const fs::path& folder) {
    uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) total += it->file_size();
    return total;
}

// One run over fresh items in `root`; its wall time in seconds, and in `durable` the time until its
// records are on disk.
double timedRun(const fs::path& root, int count, bool records, uintmax_t* recordBytes, double* durable) {
    fs::remove_all(root);
    const fs::path home = root / "home";
    const auto items = makeItems(home, count);
    ProtectionPolicy policy(home, {}, {home / "code"}, {home / "files"}, ProtectionPolicy::defaultSystemPrefixes());
    std::optional<ActionLog> log;
    if (records) log.emplace(root / "support");
    MoveEngine engine(policy, std::make_shared<FolderTrash>(root / "trash"), std::nullopt, log, nullptr, false);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const auto receipt = engine.run(items, RunKind::manual, std::nullopt, false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ProvisionalReceipt::awaitDurable();
    if (durable) *durable = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (receipt.moved().size() != items.size()) {
        std::fprintf(stderr, "bench_records: only %zu of %zu items moved\n", receipt.moved().size(), items.size());
        std::exit(1);
    }
    if (recordBytes) *recordBytes = bytesIn(root / "support");
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_records <root> <items> <rounds>\n");
        return 64;
    }
    const fs::path root = argv[1];
    const int count = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
    if (count < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_records: give at least one item and one round\n");
        return 64;
    }
    double without = 1e9, with = 1e9, withDurable = 1e9;
    std::vector<double> roundRatios;
    uintmax_t recordBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const double plain = timedRun(root / "plain", count, false, nullptr, nullptr);
        double durable = 0;
        const double recorded = timedRun(root / "recorded", count, true, &recordBytes, &durable);
        without = std::min(without, plain);
        with = std::min(with, recorded);
        withDurable = std::min(withDurable, durable);
        roundRatios.push_back(recorded / plain);
    }
    std::sort(roundRatios.begin(), roundRatios.end());
    fs::remove_all(root);
    // The journal is gone once the final receipt is saved; what stays is the receipt and the log.
    std::printf("records of a %d-item run: %ju bytes\n", count, recordBytes);
    std::printf("run without records: %.1f ms, with records: %.1f ms, until they are on disk: %.1f ms\n",
                without * 1000, with * 1000, withDurable * 1000);
    bench::printLoadLine();
    std::printf("ratio run with records vs run without: %.3f\n", with / without);
    std::printf("ratio run with records (until durable) vs run without: %.3f\n", withDurable / without);
    std::printf("median of the rounds' ratios, run with records vs run without: %.3f\n",
                roundRatios[roundRatios.size() / 2]);
    return 0;
}
