// Pictures built to be costly inside a decoder, where no header shows it, read through the decoding
// workers as the similar-photos finder reads them: each alone and eight at once, in a child process
// whose memory (its own and its workers' together) and processor time are read from the kernel.
#include "core/finders/similar_media.h"
#include "core/foundation/file_facts.h"
#include "platform/image_source_worker.h"
#include "tests/finders/bomb_fixtures.h"
#include "tests/finders/home_policy.h"
#include "tests/finders/image_fixtures.h"
#include "tests/support/child_usage.h"
#include "tests/support/memory_peak.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace tesset;
using platform::ImageSource::pictureProcessorSeconds;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

constexpr int64_t finderLimit = int64_t{512} << 20;
// Room for AddressSanitizer's shadow and quarantine in every process, so a runaway still stops.
const int64_t stopAbove = tt::underAddressSanitizer() ? int64_t{3} << 30 : int64_t{1} << 30;

std::string describe(const tt::ChildUsage& usage) {
    return std::to_string(usage.treePeakBytes >> 20) + " MiB together, " +
           std::to_string(usage.largestProcessBytes >> 20) + " MiB the largest process, " +
           std::to_string(usage.processorSeconds) + " s of processor time";
}

// Reads each file on a thread of its own, all at once, as the finder's threads do; how many read.
int readAtOnce(const std::vector<fs::path>& files, bool videos) {
    std::atomic<int> read{0};
    std::vector<std::thread> threads;
    for (const auto& file : files)
        threads.emplace_back([&, file] {
            if (videos) {
                const auto hashed = SimilarMediaFinder(1, 1, 6, 6).video(*FileFacts::of(file));
                if (hashed.kind != SimilarMediaFinder::Hashed::Kind::unreadable) read += 1;
            } else if (platform::ImageSourceWorker::read(file, 64, 1).thumbnail) {
                read += 1;
            }
        });
    for (auto& thread : threads) thread.join();
    return read.load();
}

}  // namespace

struct Costly {
    const char* name;
    std::string (*bytes)();
    bool reads;  // an honest-sized picture, read within the budget
    bool video;
    bool heldByAddressSpaceOnly;
    // For a small file that costs far more than it holds: the processor time it may take alone (and
    // eight of it five times that, each refused at once rather than waiting for the others' share).
    double aloneSeconds = 0;
};

void PrintTo(const Costly& costly, std::ostream* out) { *out << costly.name; }

class CostlyPicture : public ::testing::TestWithParam<Costly> {};

TEST_P(CostlyPicture, AloneAndEightAtOnceStayBounded) {
    const Costly& bomb = GetParam();
    if (bomb.heldByAddressSpaceOnly && tt::underAddressSanitizer())
        GTEST_SKIP() << "the sanitizer's shadow takes terabytes of address space: its workers run without the "
                        "limit that stops this one, which the normal build's suite checks";
    tt::TempDir dir("costly");
    std::vector<fs::path> copies;
    for (int i = 0; i < 8; ++i) {
        copies.push_back(dir / (std::to_string(i) + "-" + bomb.name));
        if (i > 0) fs::copy_file(copies.front(), copies.back());
        else if (bomb.video) tt::writeMotionJpegMovie(copies.back(), bomb.bytes());
        else tt::writeText(copies.back(), bomb.bytes());
    }
    for (const size_t count : {size_t{1}, size_t{8}}) {
        const std::vector<fs::path> files(copies.begin(), copies.begin() + static_cast<long>(count));
        std::string failure;
        const auto usage = tt::usageOfChild([&] { return readAtOnce(files, bomb.video); }, stopAbove, &failure);
        ASSERT_TRUE(usage) << bomb.name << " × " << count << ": " << failure;
        std::cout << bomb.name << " × " << count << ": " << describe(*usage) << "\n";
        EXPECT_EQ(usage->answer, bomb.reads ? static_cast<int>(count) : 0) << bomb.name << " × " << count;
        // Each within its processor time, and ffmpeg's start.
        EXPECT_LT(usage->processorSeconds, static_cast<double>(count) * (pictureProcessorSeconds + 2))
            << bomb.name << " × " << count << ": " << describe(*usage);
        // The sanitizer build's workers start slowly and decode several times slower: its figures say
        // nothing of a picture's cost.
        if (bomb.aloneSeconds > 0 && !tt::underAddressSanitizer()) {
            EXPECT_LT(usage->processorSeconds, bomb.aloneSeconds * (count == 1 ? 1 : 5))
                << bomb.name << " × " << count << ": " << describe(*usage);
        }
        if (!tt::underAddressSanitizer()) {
            EXPECT_LT(usage->treePeakBytes, finderLimit) << bomb.name << " × " << count << ": " << describe(*usage);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    PictureWorkers, CostlyPicture,
    ::testing::Values(
        // 295 KB whose 65,536 prefix-code groups took 370 MiB to decode.
        Costly{"groups.webp", tt::losslessWebpOfManyGroups, false, false, true},
        // 49 megapixels whose alpha plane takes 6 bytes a pixel: they wait for each other's share.
        Costly{"alpha.webp", [] { return tt::lossyWebpWithAlpha(7000); }, true, false, false},
        // One progressive frame of 16000 × 16000: ffmpeg took 2.35 GB.
        Costly{"frame.mov", [] { return tt::progressiveHuffmanJpeg(16000); }, false, true, false},
        // 5 KB of 499 DC scans over 121 megapixels: 25 s each, then 4 s.
        Costly{"scans.jpg", [] { return tt::progressiveJpeg(11000, 1, 499); }, false, false, false, 1.0},
        // 2^30 flat pixels whose file is padded past its end to look like their share of bytes.
        Costly{"padded.png", [] { return tt::flatPng(32768, false, size_t{5} << 20 >> 2); }, false, false, false}),
    [](const ::testing::TestParamInfo<Costly>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// The finder over a folder of them: each counts as unreadable (the transparent one as plain), the
// honest photo beside them is hashed.
TEST(PictureWorkers, OneFinderOverAFolderOfCostlyPictures) {
    tt::TempDir dir("finder");
    tt::writeText(dir / "scans.jpg", tt::progressiveJpeg(11000, 1, 499));
    tt::writeText(dir / "padded.png", tt::flatPng(32768, false, size_t{5} << 20 >> 2));
    tt::writeText(dir / "alpha.webp", tt::lossyWebpWithAlpha(7000));
    tt::writeMotionJpegMovie(dir / "frame.mov", tt::progressiveHuffmanJpeg(16000));
    if (!tt::underAddressSanitizer()) tt::writeText(dir / "groups.webp", tt::losslessWebpOfManyGroups());
    tt::writeJpeg(dir / "photo.jpg", 640, 480, tt::wavePattern(2));
    std::string failure;
    const auto usage = tt::usageOfChild(
        [&] {
            const auto report = SimilarMediaFinder(0, 0, 6, 6).find({dir.path()}, tt::homePolicy(dir.path()), {});
            return static_cast<int>(report.unreadable * 100 + report.tooPlain * 10 + report.photosExamined);
        },
        stopAbove, &failure);
    ASSERT_TRUE(usage) << failure;
    std::cout << "the finder: " << describe(*usage) << "\n";
    EXPECT_EQ(usage->answer, (tt::underAddressSanitizer() ? 300 : 400) + 10 + 1);
    EXPECT_LT(usage->processorSeconds, 6.0 * (pictureProcessorSeconds + 2)) << describe(*usage);
    if (!tt::underAddressSanitizer()) {
        EXPECT_LT(usage->treePeakBytes, finderLimit) << describe(*usage);
    }
}

// A phone's 24-megapixel HEIF coded as one picture with no thumbnail: read whole, within the budget.
TEST(PictureWorkers, AnHonestHeifWithoutThumbnailReads) {
    tt::TempDir dir("heif");
    const fs::path path = dir / "IMG_0001.heic";
    tt::writeHeif(path, 5712, 4284);
    const auto read = platform::ImageSourceWorker::read(path, 64, 1);
    ASSERT_TRUE(read.header);
    EXPECT_EQ(read.header->width, 5712);
    EXPECT_EQ(read.header->height, 4284);
    ASSERT_TRUE(read.thumbnail);
    EXPECT_EQ(read.thumbnail->width, 64);
    EXPECT_EQ(read.thumbnail->height, 48);
    const auto hashed = SimilarMediaFinder::photo(*FileFacts::of(path), 1);
    EXPECT_EQ(hashed.kind, SimilarMediaFinder::Hashed::Kind::media);
}

namespace {

// This process's decoding worker, once it is under its filter and has used a fifth of a second of
// processor time, or -1. It takes no picture before its filter, and its start alone can take that
// long (under the sanitizer, on a busy machine): locked down and busy, it decodes.
pid_t busyWorker() {
    DIR* tasks = ::opendir("/proc/self/task");
    pid_t found = -1;
    while (const dirent* task = tasks ? ::readdir(tasks) : nullptr) {
        std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t child; children >> child;) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid, name, field;
            long ticks = 0;
            if (!(stat >> pid >> name) || name != "(tesset-decode)") continue;
            for (int index = 3; index <= 15 && stat >> field; ++index)
                if (index >= 14) ticks += std::stol(field);  // user and system time
            if (ticks * 5 < ::sysconf(_SC_CLK_TCK)) continue;
            const std::string status = tt::readText("/proc/" + std::to_string(child) + "/status");
            if (status.find("Seccomp:\t0") == std::string::npos && status.find("Seccomp:") != std::string::npos)
                found = child;
        }
    }
    if (tasks) ::closedir(tasks);
    return found;
}

}  // namespace

// A worker killed while it decodes: that picture is unreadable, and a fresh worker reads the next
// on the same thread.
TEST(PictureWorkers, AWorkerKilledMidPicture) {
    tt::TempDir dir("killed");
    // Scans that each refine the last over three components of 49 megapixels, with the bytes such a
    // picture has at the least: it decodes for seconds, until its deadline.
    tt::writeText(dir / "slow.jpg", tt::withComment(tt::refiningJpeg(7000, 3), 130 << 10));
    tt::writeJpeg(dir / "photo.jpg", 320, 240, tt::wavePattern(1));
    std::atomic<bool> slowDone{false}, killed{false};
    platform::ImageSourceWorker::Reading slow, next;
    std::thread reader([&] {
        slow = platform::ImageSourceWorker::read(dir / "slow.jpg", 64, 1);
        slowDone = true;
        // The next picture only once the kill is done, so that it never lands on it.
        while (!killed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        next = platform::ImageSourceWorker::read(dir / "photo.jpg", 64, 1);
    });
    pid_t worker = -1;
    // Found while it decodes, and stopped there at once: it can't finish while it is looked at.
    while (!slowDone && worker < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker = busyWorker();
    }
    if (worker > 0) ::kill(worker, SIGSTOP);
    std::string status, limits, stat;
    if (worker > 0) {
        status = tt::readText("/proc/" + std::to_string(worker) + "/status");
        limits = tt::readText("/proc/" + std::to_string(worker) + "/limits");
        stat = tt::readText("/proc/" + std::to_string(worker) + "/stat");
        ::kill(worker, SIGKILL);
    }
    killed = true;
    reader.join();
    ASSERT_GT(worker, 0) << "the worker was never seen decoding";
    // Lost mid-picture: not even its header came back (a refusal at its deadline would bring it).
    EXPECT_FALSE(slow.header);
    EXPECT_FALSE(slow.thumbnail);
    ASSERT_TRUE(next.thumbnail);
    EXPECT_EQ(next.thumbnail->width, 64);
    // Locked down by a filter, its processor time limited, and (but under the sanitizer, whose
    // shadow takes terabytes) its address space too.
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    // No capability, even when the caller is root.
    for (const char* set : {"CapEff:\t0000000000000000", "CapPrm:\t0000000000000000", "CapAmb:\t0000000000000000"})
        EXPECT_NE(status.find(set), std::string::npos) << status;
    // A session of its own (it leads it) and no controlling terminal.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long parentPid = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parentPid >> group >> session >> terminal;
    EXPECT_EQ(session, worker) << stat;
    EXPECT_EQ(terminal, 0) << stat;
    auto limited = [&](const std::string& name) {
        const size_t at = limits.find(name);
        return at != std::string::npos && limits.compare(at + 26, 9, "unlimited") != 0;
    };
    EXPECT_TRUE(limited("Max cpu time")) << limits;
    if (!tt::underAddressSanitizer()) {
        EXPECT_TRUE(limited("Max address space")) << limits;
    }
}
