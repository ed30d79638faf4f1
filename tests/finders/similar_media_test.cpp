/*
 * Checks the search for look-alike photos and videos, from the hash of one small grey picture up
 * to a run over a folder. Pictures are hashed both from memory and from files written to a
 * temporary folder, and hashes are compared by how many of their bits differ. The grouping and
 * keeper tests need no files: they build records by hand, so that one field at a time decides the
 * outcome. The video tests first use the real ffmpeg, then put a recording runner in its place, to
 * see what the tools are asked and how their answers are judged.
 */
#include "core/finders/similar_media.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/no_network.h"
#include "core/foundation/process_runner.h"
#include "platform/image_source.h"
#include "tests/finders/home_policy.h"
#include "tests/finders/image_fixtures.h"
#include "tests/support/fake_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <bit>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using tesset::testing::FakeRunner;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;
using Kind = SimilarMediaFinder::Hashed::Kind;

namespace {

// Answers for the tools run behind the no-network wrapper, by the tool's path; records each call as
// the tool's path and its arguments.
struct WrappedTools : CommandRunning {
    std::map<std::string, ProcessResult> answers;
    // Mutable because run() is const in the interface and still has to record.
    mutable std::vector<std::vector<std::string>> calls;
    ProcessResult run(const fs::path& executable, const std::vector<std::string>& arguments,
                      const std::optional<fs::path>&, const Environment&, double) const override {
        // The wrapper's arguments are "-p", its value, the tool's path, then the tool's own
        // arguments. A tool started without the wrapper fails to launch and leaves no record, so a
        // test that expects calls also proves they were wrapped.
        if (executable != NoNetwork::sandboxExec() || arguments.size() < 3 || arguments[0] != "-p")
            return FakeRunner::launchFailure();
        // Dropping the first two arguments leaves the tool's path at the front. The call is
        // recorded before the answer is looked up, so a tool with no answer set still shows in
        // calls.
        calls.emplace_back(arguments.begin() + 2, arguments.end());
        const auto found = answers.find(arguments[2]);
        return found == answers.end() ? FakeRunner::launchFailure() : found->second;
    }
    using CommandRunning::run;
};

platform::GreyImage grey(int width, int height, const std::function<uint8_t(int, int)>& value) {
    platform::GreyImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.pixels[static_cast<size_t>(y * width + x)] = value(x, y);
    return image;
}

// A record with no file behind it, for the tests of grouping and order. Giving a duration is what
// makes it a video; without one it is a photo.
SimilarMedia media(const std::string& path, int64_t width, int64_t height, uint64_t hash, int64_t size = 100,
                   std::optional<double> duration = std::nullopt) {
    SimilarMedia m;
    m.facts.url = path;
    m.facts.size = size;
    m.isVideo = duration.has_value();
    m.width = width;
    m.height = height;
    m.duration = duration;
    m.hash = hash;
    return m;
}

std::vector<std::string> paths(const SimilarGroup& group) {
    std::vector<std::string> out;
    for (const auto& m : group.members) out.push_back(m.url().string());
    return out;
}

// The result is dereferenced unchecked, so the file must be written before this is called.
FileFacts factsOf(const fs::path& path) { return *FileFacts::of(path); }

}  // namespace

TEST(SimilarMedia, DifferenceHashBitsAndThePlainRule) {
    // Rising rows: every left pixel is darker.
    EXPECT_EQ(SimilarMediaFinder::differenceHash(grey(9, 8, [](int x, int) { return uint8_t(x * 20); })),
              ~uint64_t{0});
    // Falling rows run from 200 down to 40: no left pixel is darker than its right neighbour, so
    // no bit is set.
    EXPECT_EQ(SimilarMediaFinder::differenceHash(grey(9, 8, [](int x, int) { return uint8_t(200 - x * 20); })),
              uint64_t{0});
    // Only the first comparison of the first row rises: the most significant bit.
    const auto first = grey(9, 8, [](int x, int y) { return uint8_t(x == 1 && y == 0 ? 112 : 100); });
    // Row 0 reads 100, 112, 100 and so on: 100 < 112 sets the first bit, 112 < 100 doesn't set the
    // second, and equal neighbours set none.
    EXPECT_EQ(SimilarMediaFinder::differenceHash(first), uint64_t{1} << 63);
    // Eleven levels of contrast are plain; twelve are hashed.
    EXPECT_EQ(SimilarMediaFinder::differenceHash(grey(9, 8, [](int x, int y) { return uint8_t(x == 1 && y == 0 ? 111 : 100); })),
              std::nullopt);
    // A larger picture is averaged down to 9 × 8 first.
    EXPECT_EQ(SimilarMediaFinder::differenceHash(grey(90, 80, [](int x, int) { return uint8_t(x * 2); })), ~uint64_t{0});
}

TEST(SimilarMedia, SamplesRealPhotos) {
    TempDir dir("photos");
    const auto wave = tt::wavePattern(1);
    tt::writeJpeg(dir / "big.jpg", 1600, 1200, wave, 92);
    tt::writeJpeg(dir / "copy.jpg", 400, 300, wave, 40);
    tt::writePng(dir / "copy.png", 200, 150, wave);
    // Stored 4000 × 3000 and turned a quarter by its orientation: the stored picture is the
    // others' picture lying on its side.
    const auto sideways = [&](int x, int y, int w, int h) { return wave(w - 1 - x, y, w, h); };
    // The stored pixel (x, y) takes the upright picture's point (2999 - y, x). The stored top left
    // corner thus holds the upright top right one, which is where orientation 6, the last
    // argument, puts it when shown.
    tt::writeJpeg(dir / "sideways.jpg", 4000, 3000, [&](int x, int y, int, int) { return sideways(y, x, 3000, 4000); },
                  80, 6);
    // The same pattern over the same 3:4 shape, stored upright, to compare with the turned one.
    tt::writeJpeg(dir / "upright.jpg", 300, 400, [&](int x, int y, int, int) { return wave(x, y, 300, 400); }, 80);
    tt::writeJpeg(dir / "flat.jpg", 300, 200, [](int, int, int, int) { return uint8_t(90); });
    tt::writeJpeg(dir / "tiny.jpg", 20, 10, wave);
    {
        std::ifstream in(dir / "copy.jpg", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Half of the file keeps the beginning, so it still looks like a JPEG, but the picture's
        // data stops early.
        tt::writeText(dir / "cut.jpg", bytes.substr(0, bytes.size() / 2));
        // Two markers of the largest size the reader skips, so the skip spans its reads.
        std::string marked = bytes.substr(0, 2);
        // FF E2 opens an application segment and FF FF is its length, 65535, which counts its own
        // two bytes: 65533 bytes of filler follow. The segments go right after the two-byte start
        // marker, ahead of everything a reader needs.
        for (int i = 0; i < 2; ++i) marked += std::string("\xFF\xE2\xFF\xFF", 4) + std::string(65533, char('a' + i));
        tt::writeText(dir / "marked.jpg", marked + bytes.substr(2));
        std::ifstream side(dir / "sideways.jpg", std::ios::binary);
        const std::string sideBytes((std::istreambuf_iterator<char>(side)), {});
        tt::writeText(dir / "cut-big.jpg", sideBytes.substr(0, sideBytes.size() * 3 / 4));
        tt::writeText(dir / "cut.png", tt::readText(dir / "copy.png").substr(0, 300));
        tt::writeText(dir / "fake.jpg", "not a picture at all");
    }
    tt::writeText(dir / "frame.gif", "GIF89a....");

    const auto big = SimilarMediaFinder::photo(factsOf(dir / "big.jpg"), 1000);
    ASSERT_EQ(big.kind, Kind::media);
    EXPECT_EQ(big.media->width, 1600);
    EXPECT_EQ(big.media->height, 1200);
    EXPECT_FALSE(big.media->isVideo);
    const auto marked = SimilarMediaFinder::photo(factsOf(dir / "marked.jpg"), 1000);
    ASSERT_EQ(marked.kind, Kind::media);
    // Equal to the bit, unlike the copies below: the coded picture is the same and only skipped
    // segments were added.
    EXPECT_EQ(marked.media->hash, SimilarMediaFinder::photo(factsOf(dir / "copy.jpg"), 1000).media->hash);
    for (const char* copy : {"copy.jpg", "copy.png"}) {
        const auto hashed = SimilarMediaFinder::photo(factsOf(dir / copy), 1000);
        ASSERT_EQ(hashed.kind, Kind::media) << copy;
        // The XOR leaves a 1 for each bit that differs, and popcount counts them. Scaling and
        // coarser compression may flip a few of the 64, so the copies needn't match exactly.
        EXPECT_LE(std::popcount(hashed.media->hash ^ big.media->hash), 4) << copy;
    }
    const auto turned = SimilarMediaFinder::photo(factsOf(dir / "sideways.jpg"), 1000);
    ASSERT_EQ(turned.kind, Kind::media);
    // The size is the one shown, after the turn: stored 4000 × 3000, reported 3000 × 4000.
    EXPECT_EQ(turned.media->width, 3000);
    EXPECT_EQ(turned.media->height, 4000);
    const auto upright = SimilarMediaFinder::photo(factsOf(dir / "upright.jpg"), 1000);
    ASSERT_EQ(upright.kind, Kind::media);
    EXPECT_LE(std::popcount(turned.media->hash ^ upright.media->hash), 4);

    EXPECT_EQ(SimilarMediaFinder::photo(factsOf(dir / "flat.jpg"), 1000).kind, Kind::plain);
    // 20 × 10 is a kind of its own, so a picture too small to judge is counted neither as plain
    // nor as broken.
    EXPECT_EQ(SimilarMediaFinder::photo(factsOf(dir / "tiny.jpg"), 1000).kind, Kind::small);
    // The cut files begin like good pictures, so a decoder that fills in the missing part and
    // carries on would give them a hash. They must be refused instead.
    for (const char* broken : {"cut.jpg", "cut-big.jpg", "cut.png", "fake.jpg", "frame.gif"})
        EXPECT_EQ(SimilarMediaFinder::photo(factsOf(dir / broken), 1).kind, Kind::unreadable) << broken;
}

TEST(SimilarMedia, GroupingBoundaries) {
    const uint64_t h = 0x0F0F0F0F0F0F0F0FULL;
    // Each pair sits on one side of a limit. Shapes may differ by a tenth: 1.35 / 1.5 is 0.9 and
    // passes, 1.34 / 1.5 is 0.893 and doesn't. For length no single share would do: 1 s in 31
    // (3.2%) passes while 3 s in 103 (2.9%) fails, so short videos get more room for their length.
    struct Case {
        const char* what;
        SimilarMedia a, b;
        bool together;
    } cases[] = {
        {"distance at threshold", media("/a", 300, 200, h), media("/b", 300, 200, h ^ 0b111), true},
        {"one bit more", media("/a", 300, 200, h), media("/b", 300, 200, h ^ 0b1111), false},
        {"ratios 1.5 and 1.35", media("/a", 150, 100, h), media("/b", 135, 100, h), true},
        {"ratios 1.5 and 1.34", media("/a", 150, 100, h), media("/b", 134, 100, h), false},
        {"30 s and 31 s", media("/a", 64, 48, h, 100, 30), media("/b", 64, 48, h, 90, 31), true},
        {"100 s and 102 s", media("/a", 64, 48, h, 100, 100), media("/b", 64, 48, h, 90, 102), true},
        {"100 s and 103 s", media("/a", 64, 48, h, 100, 100), media("/b", 64, 48, h, 90, 103), false},
        {"photo and video", media("/a", 64, 48, h), media("/b", 64, 48, h, 90, 5), false},
        // A height below 2 counts as 1.
        {"flat heights", media("/a", 10, 1, h), media("/b", 10, 0, h), true},
    };
    // A group needs two members, so a pair that is kept apart gives no group at all, not two
    // groups of one.
    for (const auto& c : cases)
        EXPECT_EQ(SimilarMediaFinder::group({c.a, c.b}, 3).size(), c.together ? 1u : 0u) << c.what;
}

TEST(SimilarMedia, KeeperOrderReasonsAndTheABCCase) {
    // A is within 2 of B and of C; B and C are 4 apart.
    const uint64_t a = 0, b = 0b11, c = 0b1100;
    // Passed in the reverse of the expected order, so the result can't come from the input's
    // order. A leads by its resolution, and members are measured against the keeper only: B and C
    // both join although they differ from each other by 4 bits.
    auto groups = SimilarMediaFinder::group({media("/C", 100, 100, c), media("/B", 100, 100, b),
                                             media("/A", 200, 200, a)},
                                            2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"/A", "/B", "/C"}));
    EXPECT_EQ(groups[0].keepReason, "Kept: the highest resolution (200 × 200).");

    // B first: B takes A only; C stays alone.
    groups = SimilarMediaFinder::group({media("/C", 100, 100, c), media("/B", 300, 300, b), media("/A", 200, 200, a)}, 2);
    // C is within 2 of A, but A is now a member and not the keeper. Likeness isn't passed along
    // from member to member, so C, 4 bits from B, has no group.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(paths(groups[0]), (std::vector<std::string>{"/B", "/A"}));

    groups = SimilarMediaFinder::group({media("/x", 100, 100, a, 50), media("/y", 100, 100, a, 80)}, 2);
    EXPECT_EQ(groups[0].keepReason, "Kept: the same resolution, and the biggest file (the most detail kept).");
    EXPECT_EQ(groups[0].keeper().url(), "/y");
    // Equal size: the one outside Downloads, then the older one, then the path.
    auto dated = [&](const std::string& path, double modified) {
        // Resolution, hash and size are fixed here, which leaves only the path and the date to
        // decide.
        auto m = media(path, 100, 100, a, 80);
        m.facts.modified = modified;
        return m;
    };
    // The copy in Downloads is the older one (1 against 9) and still loses: the place is weighed
    // before the age.
    groups = SimilarMediaFinder::group({dated("/u/Downloads/p.jpg", 1), dated("/u/Pictures/p.jpg", 9)}, 2);
    EXPECT_EQ(groups[0].keepReason, "Kept: the same resolution and size; it's not in Downloads or it's the oldest.");
    EXPECT_EQ(groups[0].keeper().url(), "/u/Pictures/p.jpg");
    EXPECT_EQ(SimilarMediaFinder::order({dated("/b", 5), dated("/a", 5), dated("/c", 1)})[0].url(), "/c");
    EXPECT_EQ(SimilarMediaFinder::order({dated("/b", 5), dated("/a", 5)})[0].url(), "/a");
}

TEST(SimilarMedia, ChoosingAnotherKeeper) {
    // In bits, /m is 1 from /k, /far is 3 from /k and 4 from /m. /far is thus already past the
    // threshold of 2 used below.
    SimilarGroup group{{media("/k", 100, 100, 0), media("/m", 90, 90, 0b1), media("/far", 90, 90, 0b1110)},
                       "Kept: the highest resolution (100 × 100)."};
    const SimilarGroup before = group;
    // Neither the present keeper nor a path outside the group changes anything. The group isn't
    // even measured again, or /far, 3 bits away, would drop out here.
    group.keep("/k", 2);
    group.keep("/elsewhere", 2);
    EXPECT_EQ(group, before);
    // The new keeper becomes the measure: /k at 1 bit stays, /far at 4 bits leaves the group.
    group.keep("/m", 2);
    EXPECT_EQ(paths(group), (std::vector<std::string>{"/m", "/k"}));
    EXPECT_EQ(group.keepReason, "You chose to keep this one.");

    SimilarGroup lonely = before;
    // Both others are more than 2 bits from /far, so it stays as a group of one with nothing to
    // remove.
    lonely.keep("/far", 2);
    EXPECT_EQ(paths(lonely), std::vector<std::string>{"/far"});
    EXPECT_TRUE(lonely.extras().empty());

    SimilarReport report;
    for (size_t n : {2u, 3u, 5u}) report.groups.push_back(SimilarGroup{std::vector<SimilarMedia>(n), ""});
    // Each group counts all but its keeper: 1 + 2 + 4 = 7.
    EXPECT_EQ(report.extraCount(), 7);
}

TEST(SimilarMedia, FindsLookAlikesOnceAndCounts) {
    TempDir home("home");
    const fs::path stuff = home / "Stuff";
    tt::makeFolder(stuff / "Old");
    const auto wave = tt::wavePattern(2);
    tt::writeJpeg(stuff / "Old/beach.jpg", 1600, 1200, wave, 95);
    tt::writeJpeg(stuff / "beach small.jpg", 800, 600, wave, 50);
    tt::writeJpeg(stuff / "other.jpg", 800, 600, tt::wavePattern(5));
    tt::writeJpeg(stuff / "excluded.jpg", 800, 600, wave, 70);
    tt::writeJpeg(stuff / "flat.jpg", 800, 600, [](int, int, int, int) { return uint8_t(40); });
    tt::writeText(stuff / "broken.jpg", std::string(5000, 'x'));
    // One byte keeps this out of the 5 photos looked at, while broken.jpg with its 5000 bytes is
    // opened and counted as unreadable.
    tt::writeText(stuff / "tiny.jpg", "x");
    // The exclusion is given as this link, while the search meets the file under its real name, so
    // the two match only if the link is resolved.
    tt::makeSymlink(stuff / "excluded.jpg", home / "link.jpg");

    SimilarMediaFinder finder(100, 10000, 6, 6);
    std::vector<std::string> messages;
    // The folders overlap on purpose. Each is listed, as the messages show, but a photo reached by
    // several ways counts once; otherwise beach.jpg would be looked at again and the total would
    // pass 5.
    const auto report = finder.find({stuff, stuff / "Old", stuff}, tt::homePolicy(home.path()),
                                    {(home / "link.jpg").string()}, nullptr,
                                    [&](const std::string& m) { messages.push_back(m); });
    EXPECT_EQ(messages, (std::vector<std::string>{"Listing ~/Stuff", "Listing ~/Stuff/Old", "Listing ~/Stuff",
                                                  "Looking at 5 photos"}));
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(paths(report.groups[0]),
              (std::vector<std::string>{(stuff / "Old/beach.jpg").string(), (stuff / "beach small.jpg").string()}));
    // The two beaches and other.jpg, which was hashed but is like neither. With one plain and one
    // unreadable this makes up the 5.
    EXPECT_EQ(report.photosExamined, 3);
    EXPECT_EQ(report.tooPlain, 1);
    EXPECT_EQ(report.unreadable, 1);
    EXPECT_FALSE(report.cancelled);

    CancelFlag cancel;
    // Set before the search starts, so the report must say it was cancelled and hold no groups.
    cancel.cancel();
    const auto stopped = finder.find({stuff}, tt::homePolicy(home.path()), {}, &cancel);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.groups.empty());
}

TEST(SimilarMedia, SamplesARealVideoFrame) {
    TempDir dir("videos");
    const ProcessRunner runner;
    const fs::path plain = dir / "plain.mp4", clip = dir / "clip.mov";
    ASSERT_TRUE(runner
                    .run("/usr/bin/ffmpeg",
                         {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                          "-c:v", "mpeg4", plain.string()},
                         60)
                    .succeeded());
    // The stream is copied, so its frames stay 320 × 240 and only the metadata asks for a quarter
    // turn. The 240 × 320 expected below shows that the turn was taken into account.
    ASSERT_TRUE(runner
                    .run("/usr/bin/ffmpeg",
                         {"-v", "error", "-nostdin", "-y", "-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
                          "rotate=90", "-f", "mov", clip.string()},
                         60)
                    .succeeded());
    SimilarMediaFinder finder(1, 1, 6, 6);
    const auto hashed = finder.video(factsOf(clip));
    ASSERT_EQ(hashed.kind, Kind::media);
    EXPECT_TRUE(hashed.media->isVideo);
    EXPECT_EQ(hashed.media->width, 240);
    EXPECT_EQ(hashed.media->height, 320);
    EXPECT_NEAR(*hashed.media->duration, 2.0, 0.05);

    // Odd answers from the tools are unreadable.
    struct Case {
        const char* what;
        std::string probe;
    } cases[] = {
        {"no video stream", R"({"programs":[],"streams":[],"format":{"duration":"2.000000"}})"},
        {"no duration", R"({"streams":[{"width":320,"height":240}],"format":{"duration":"N/A"}})"},
        {"endless", R"({"streams":[{"width":320,"height":240}],"format":{"duration":"inf"}})"},
        {"overflowing size", R"({"streams":[{"width":9e15,"height":9e15}],"format":{"duration":"2"}})"},
        {"not json", "Invalid data found when processing input"},
    };
    // Some of these answers parse well and must still be refused. A parser such as strtod takes
    // "inf" for a number, and 9e15 fits in 64 bits, but 9e15 × 9e15 is 8.1e31, far past the signed
    // limit of about 9.2e18.
    for (const auto& c : cases) {
        auto fake = std::make_shared<WrappedTools>();
        fake->answers["/usr/bin/ffprobe"] = FakeRunner::ok(c.probe);
        fake->answers["/usr/bin/ffmpeg"] = FakeRunner::ok("P5\n2 1\n255\n\x10\x80");
        finder.runner = fake;
        EXPECT_EQ(finder.video(factsOf(clip)).kind, Kind::unreadable) << c.what;
    }
    auto fake = std::make_shared<WrappedTools>();
    fake->answers["/usr/bin/ffprobe"] = FakeRunner::ok(R"({"streams":[{"width":320,"height":240}],"format":{"duration":"30"}})");
    // A binary grey picture of 9 × 8: 72 bytes, all of the same value, so it has no contrast.
    // Getting plain rather than unreadable shows that both answers were understood.
    fake->answers["/usr/bin/ffmpeg"] = FakeRunner::ok(std::string("P5\n9 8\n255\n") + std::string(72, '\x50'));
    finder.runner = fake;
    EXPECT_EQ(finder.video(factsOf(clip)).kind, Kind::plain);
    // The frame is taken at a tenth of the length, at most 1 s in, from the file judged (through this
    // process's descriptor of it) only, by one decoder thread held to the pixels a picture may have;
    // the probe holds to them too. Both run without network.
    const auto& calls = fake->calls;
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].front(), "/usr/bin/ffprobe");
    EXPECT_EQ(calls[1].front(), "/usr/bin/ffmpeg");
    const std::vector<std::string> limits{"-threads", "1", "-max_pixels",
                                          std::to_string(platform::ImageSource::largestWholePixels)};
    // A tenth of 30 s would be 3 s, so the limit of 1 s applies and gives 1.000.
    const std::vector<std::string> input{"-protocol_whitelist", "file", "-f", "mov", "-ss", "1.000", "-i"};
    // Looks for the words side by side and in order, so that an option counts only with its own
    // value after it.
    auto holds = [](const std::vector<std::string>& arguments, const std::vector<std::string>& part) {
        return std::search(arguments.begin(), arguments.end(), part.begin(), part.end()) != arguments.end();
    };
    EXPECT_TRUE(holds(calls[0], limits));
    EXPECT_TRUE(holds(calls[1], limits));
    EXPECT_TRUE(holds(calls[1], input));
    const auto at = [&](const std::string& word) {
        return std::find(calls[1].begin(), calls[1].end(), word) - calls[1].begin();
    };
    // ffmpeg applies an option to the next file named after it, so behind -i the pixel limit would
    // no longer govern the reading of the video.
    EXPECT_LT(at("-max_pixels"), at("-i")) << "an input option";
    const std::string& opened = calls[1][static_cast<size_t>(at("-i")) + 1];
    // The path names this process by its number because /proc/self, opened by ffmpeg, would mean
    // ffmpeg's own descriptors.
    EXPECT_TRUE(opened.starts_with("file:/proc/" + std::to_string(::getpid()) + "/fd/")) << opened;
}

// What is at a video's name once it was listed may be another thing: it is never handed to the tools.
TEST(SimilarMedia, AVideoSwappedAfterTheListingIsNotRead) {
    TempDir dir("swapped");
    tt::writeText(dir / "other.mov", "another file's bytes");
    auto fake = std::make_shared<WrappedTools>();
    // Both tools have an answer ready, so an unreadable result can't be put down to a tool that
    // failed to launch.
    fake->answers["/usr/bin/ffprobe"] = FakeRunner::ok(R"({"streams":[{"width":320,"height":240}],"format":{"duration":"30"}})");
    fake->answers["/usr/bin/ffmpeg"] = FakeRunner::ok(std::string("P5\n2 1\n255\n\x10\x80"));
    SimilarMediaFinder finder(1, 1, 6, 6);
    finder.runner = fake;
    const struct {
        const char* what;
        std::function<void(const fs::path&)> swap;
    } swaps[] = {
        {"a link", [&](const fs::path& at) { fs::create_symlink(dir / "other.mov", at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"another file", [&](const fs::path& at) { fs::copy_file(dir / "other.mov", at); }},
    };
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here: a finder
    // that opened it that way would hang instead of failing.
    for (const auto& s : swaps) {
        SCOPED_TRACE(s.what);
        const fs::path clip = dir / (std::string(s.what) + ".mov"), swapped = dir / "swapped";
        tt::writeText(clip, "the listed video");
        // Taken before the swap, so these facts describe a file that is no longer at that name
        // when video() runs.
        const FileFacts listed = factsOf(clip);
        // Made while the listed one is still there, so it can't have the listed one's inode.
        s.swap(swapped);
        // The rename puts the new thing over the listed name in one step and frees the name
        // "swapped" for the next round.
        fs::rename(swapped, clip);
        EXPECT_EQ(finder.video(listed).kind, Kind::unreadable);
    }
    // Checked after all the swaps: the refusals came before either tool was started, not from what
    // a tool answered.
    EXPECT_TRUE(fake->calls.empty());
}
