// The caller's side of the decoding workers, against workers that aren't there or don't behave:
// this test program stands in for tesset-decode when started under another name.
#include "core/finders/similar_media.h"
#include "platform/image_source_messages.h"
#include "platform/image_source_worker.h"
#include "tests/finders/home_policy.h"
#include "tests/finders/image_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

using namespace tesset;
namespace tt = tesset::testing;
namespace fs = std::filesystem;
namespace messages = platform::ImageSourceWorker::messages;

namespace {

constexpr const char* asksTwiceName = "decode-asks-twice";

// A worker taken over by its picture: it asks for a share, asks again, then answers as if all
// were well.
[[noreturn]] void askTwice() {
    messages::Request request{};
    messages::WithDescriptor receiving(&request, sizeof request);
    if (::recvmsg(0, &receiving.message, 0) != static_cast<ssize_t>(sizeof request)) ::_exit(1);
    const messages::Ask ask{messages::Kind::ask, 0, 1 << 20};
    messages::Grant grant{};
    for (int time = 0; time < 2; ++time) {
        if (::send(0, &ask, sizeof ask, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask)) ::_exit(0);
        pollfd entry{0, POLLIN, 0};
        if (::poll(&entry, 1, 2000) == 1) (void)::recv(0, &grant, sizeof grant, 0);
    }
    messages::Answer answer{};
    answer.kind = messages::Kind::answer;
    answer.hasHeader = 1;
    answer.width = 640;
    answer.height = 480;
    answer.orientation = 1;
    (void)::send(0, &answer, sizeof answer, MSG_NOSIGNAL);
    pollfd entry{0, POLLIN, 0};
    ::poll(&entry, 1, 30000);
    ::_exit(0);
}

// Runs before the tests: started under the stand-in's name, this program is that worker.
[[maybe_unused]] const bool standIn = [] {
    std::ifstream commandLine("/proc/self/cmdline");
    std::string first;
    std::getline(commandLine, first, '\0');
    if (fs::path(first).filename() == asksTwiceName) askTwice();
    return false;
}();

// Reads on a thread of its own, whose worker is started from the program in use now.
platform::ImageSourceWorker::Reading readOnFreshThread(const fs::path& path) {
    platform::ImageSourceWorker::Reading reading;
    std::thread([&] { reading = platform::ImageSourceWorker::read(path, 64, 1); }).join();
    return reading;
}

struct ProgramInUse {
    fs::path before = platform::ImageSourceWorker::program();
    explicit ProgramInUse(const fs::path& path) { platform::ImageSourceWorker::useProgram(path); }
    ~ProgramInUse() { platform::ImageSourceWorker::useProgram(before); }
};

}  // namespace

// One ask a picture: a worker that asks again has its picture taken from it, whatever it answers.
TEST(WorkerProtocol, AWorkerAskingTwiceIsEnded) {
    tt::TempDir dir("twice");
    tt::writeJpeg(dir / "photo.jpg", 320, 240, tt::wavePattern(1));
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), dir / asksTwiceName);
    platform::ImageSourceWorker::Reading reading;
    {
        ProgramInUse standIn(dir / asksTwiceName);
        reading = readOnFreshThread(dir / "photo.jpg");
    }
    EXPECT_TRUE(reading.looked);
    EXPECT_FALSE(reading.header);
    // The real worker, on the next thread, reads it.
    const auto honest = readOnFreshThread(dir / "photo.jpg");
    ASSERT_TRUE(honest.header);
    EXPECT_EQ(honest.header->width, 320);
}

// With no worker to start, the photos weren't looked at, and the finder says so: none of them is
// unreadable.
TEST(WorkerProtocol, NoWorkerMeansThePhotosWerentLookedAt) {
    tt::TempDir dir("missing");
    tt::writeJpeg(dir / "photo.jpg", 320, 240, tt::wavePattern(1));
    tt::writeJpeg(dir / "other.jpg", 320, 240, tt::wavePattern(2));
    ProgramInUse missing(dir / "tesset-decode");
    EXPECT_FALSE(readOnFreshThread(dir / "photo.jpg").looked);
    const auto report = SimilarMediaFinder(0, 0, 6, 6).find({dir.path()}, tt::homePolicy(dir.path()), {});
    EXPECT_EQ(report.notLookedAt, 2);
    EXPECT_EQ(report.unreadable, 0);
    EXPECT_EQ(report.photosExamined, 0);
    EXPECT_EQ(report.problem, "2 photos couldn't be looked at: Mivane's picture reader (tesset-decode) didn't start.");
}

// Found beside the running program first: here the test programs and tesset-decode share a folder.
TEST(WorkerProtocol, TheWorkerBesideTheProgram) {
    EXPECT_EQ(platform::ImageSourceWorker::program(), fs::read_symlink("/proc/self/exe").parent_path() / "tesset-decode");
}
