// With no thread to be had (a process limit), parallel work runs on the caller's thread and the
// walker measures on it: the same answers, no abort.
#include "core/foundation/bulk_walk.h"
#include "core/foundation/parallel_work.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace tesset {
namespace {

using namespace tesset::testing;

// Runs `body` in a child whose user may start no more threads or processes. 77 when the limit
// doesn't hold here.
int withoutThreads(const std::function<int()>& body) {
    return runAsNobody([&] {
        const struct rlimit one = {1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) return 77;
        try {
            std::thread probe([] {});
            probe.join();
            return 77;
        } catch (const std::system_error&) {
            // No thread could start under the limit, as wanted: the body runs under it.
        }
        return body();
    });
}

TEST(ThreadLimit, ParallelWorkAndTheWalkerRunOnTheCallersThread) {
    TempDir dir("limit");
    for (int folder = 0; folder < 8; ++folder)
        for (int file = 0; file < 5; ++file)
            makeFile(dir / ("tree/f" + std::to_string(folder) + "/sub/x" + std::to_string(file)), 1000);
    const SizeReport expected = BulkWalk().run(dir / "tree", 4);
    ASSERT_EQ(expected.fileCount, 40);

    const int status = withoutThreads([&] {
        std::vector<int> seen(37);
        ParallelWork::run(37, 4, [&](int i) { seen[static_cast<size_t>(i)]++; });
        for (int count : seen)
            if (count != 1) return 1;
        std::atomic<int> tasks{0};
        ParallelWork::spread<int>({0}, 4, [&](int& task, std::vector<int>& more) {
            ++tasks;
            if (2 * task + 2 < 63) more.insert(more.end(), {2 * task + 1, 2 * task + 2});
        });
        if (tasks != 63) return 2;
        const SizeReport walked = BulkWalk().run(dir / "tree", 4);
        if (walked.fileCount != expected.fileCount || walked.apparentBytes != expected.apparentBytes ||
            walked.allocatedBytes != expected.allocatedBytes)
            return 3;
        BulkWalk::Crew crew(3);
        if (crew.size() != 1) return 4;
        const auto part = BulkWalk().runPart(dir / "tree", crew);
        return BulkWalk::settle(part).fileCount == expected.fileCount ? 0 : 5;
    });
    if (status == 77) GTEST_SKIP() << "a process limit doesn't stop threads here";
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace tesset
