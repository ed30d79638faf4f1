// Pictures whose few bytes declare billions of pixels: each reads as unreadable, or within the
// decode budget, and what its decode took is read from a child process's resident peak.
#include "core/finders/similar_media.h"
#include "platform/image_source.h"
#include "platform/image_source_budget.h"
#include "platform/image_source_worker.h"
#include "tests/finders/bomb_fixtures.h"
#include "tests/finders/home_policy.h"
#include "tests/finders/image_fixtures.h"
#include "tests/support/memory_peak.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tesset;
using platform::ImageSource::decodeBudgetBytes;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// A child whose decode takes more than this has run away: the bombs below took 512 MiB to 6 GiB.
constexpr int64_t runaway = int64_t{512} << 20;

std::string realHeif() {
    return tt::readText(fs::path(TESSET_SOURCE_DIR) / "tests/fuzz/corpus/image/plain.heic");
}

// A real HEIF picture (a grid of one tile) whose size boxes declare 30000 × 30000.
std::string hugeHeif() {
    std::string bytes = realHeif();
    for (size_t at = bytes.find("ispe"); at != std::string::npos; at = bytes.find("ispe", at + 4)) {
        std::string size;
        tt::bigEndian(size, 30000, 4);
        tt::bigEndian(size, 30000, 4);
        bytes.replace(at + 8, 8, size);
    }
    return bytes;
}

// The same picture, 48 × 32 by its size boxes, whose grids lay their tiles out over 30000 × 30000:
// a decoder that trusts the grid fills 3.6 GB of planes.
std::string gridHeif() {
    std::string bytes = realHeif();
    const size_t data = bytes.find("idat") + 4;
    uint32_t length = 0;
    for (size_t i = data - 8; i < data - 4; ++i) length = length << 8 | static_cast<uint8_t>(bytes[i]);
    length -= 8;
    // Each grid: version, flags (0: 16-bit sizes), rows - 1, columns - 1, width, height.
    for (size_t grid = data; grid + 8 <= data + length; grid += 8) {
        std::string size;
        tt::bigEndian(size, 30000, 2);
        tt::bigEndian(size, 30000, 2);
        bytes.replace(grid + 4, 4, size);
    }
    return bytes;
}

// The real picture with a colour profile of `bytes` among its properties: libheif reads every
// property when it opens the file.
std::string profiledHeif(size_t bytes) {
    std::string file = realHeif();
    const auto sizeAt = [&](const char* type) { return file.find(type) - 4; };
    const auto sizeOf = [&](size_t at) {
        uint32_t size = 0;
        for (size_t i = at; i < at + 4; ++i) size = size << 8 | static_cast<uint8_t>(file[i]);
        return size;
    };
    std::string colr;
    tt::bigEndian(colr, 12 + bytes, 4);
    colr += "colrprof" + std::string(bytes, '\x42');
    const size_t ipco = sizeAt("ipco");
    const size_t end = ipco + sizeOf(ipco);
    for (const size_t box : {sizeAt("meta"), sizeAt("iprp"), ipco}) {
        std::string grown;
        tt::bigEndian(grown, sizeOf(box) + colr.size(), 4);
        file.replace(box, 4, grown);
    }
    return file.insert(end, colr);
}

std::string describe(const std::optional<tt::PeakGrowth>& growth, const std::string& failure) {
    return growth ? std::to_string(growth->bytes >> 20) + " MiB" : failure;
}

}  // namespace

TEST(PictureBombs, ReadAsUnreadableWithinABoundedPeak) {
    tt::TempDir dir("bombs");
    struct Bomb {
        const char* name;
        std::string bytes;
        int64_t width;
    };
    const std::vector<Bomb> bombs{
        // Three components of 32768 × 32768: 6 GiB of coefficients.
        {"progressive.jpg", tt::progressiveJpeg(32768, 3), 32768},
        {"interlaced.png", tt::flatPng(32768, true), 32768},
        {"lossless.webp", tt::losslessWebp(16384, 16384), 16384},
        {"huge.heic", hugeHeif(), 30000},
        {"grid.heic", gridHeif(), 48},
    };
    for (const auto& bomb : bombs) {
        const fs::path path = dir / bomb.name;
        tt::writeText(path, bomb.bytes);
        // Their headers read as they stand: the finder then judges the size.
        const auto header = platform::ImageSource::header(path);
        ASSERT_TRUE(header) << bomb.name;
        EXPECT_EQ(header->width, bomb.width) << bomb.name;
        std::string failure;
        const auto growth =
            tt::peakGrowthInChild([&] { return platform::ImageSource::thumbnail(path, 64) ? 1 : 0; }, runaway, &failure);
        ASSERT_TRUE(growth) << bomb.name << ": " << failure;
        EXPECT_EQ(growth->answer, 0) << bomb.name << " read as a picture";
        // Refused before the decoder allocates: what a header read takes, even with the
        // sanitizer's shadow memory.
        EXPECT_LT(growth->bytes, int64_t{64} << 20) << bomb.name << " took " << describe(growth, failure);
    }
    // The similar-photos finder, decoding them side by side, counts each as unreadable.
    std::string failure;
    const auto growth = tt::peakGrowthInChild(
        [&] {
            const auto report = SimilarMediaFinder(0, 0, 6, 6).find({dir.path()}, tt::homePolicy(dir.path()), {});
            return static_cast<int>(report.unreadable);
        },
        runaway, &failure);
    ASSERT_TRUE(growth) << failure;
    EXPECT_EQ(growth->answer, static_cast<int>(bombs.size()));
    EXPECT_LT(growth->bytes, int64_t{64} << 20) << "the finder took " << describe(growth, failure);
}

// A 90 MiB colour profile is metadata far past a photo's: refused before libheif reads it, in the
// caller and in the worker. The same picture with a small one still reads.
TEST(PictureBombs, AHeifWithAHugeProfileIsRefusedUnread) {
    tt::TempDir dir("profile");
    tt::writeText(dir / "small.heic", profiledHeif(4096));
    tt::writeText(dir / "huge.heic", profiledHeif(size_t{90} << 20));
    // (Its pictures' data moved with the profile: its header reads, its pixels can't.)
    ASSERT_TRUE(platform::ImageSource::header(dir / "small.heic"));
    std::string failure;
    const auto growth = tt::peakGrowthInChild(
        [&] {
            const auto read = platform::ImageSourceWorker::read(dir / "huge.heic", 64, 1);
            return (read.header ? 1 : 0) + (platform::ImageSource::header(dir / "huge.heic") ? 2 : 0);
        },
        runaway, &failure);
    ASSERT_TRUE(growth) << failure;
    EXPECT_EQ(growth->answer, 0);
    EXPECT_LT(growth->bytes, int64_t{64} << 20) << describe(growth, failure);
}

// Grids cut from one real tile. An honest one reads; one of more tiles than its picture needs is
// refused before libheif opens it (10,000 of them took 5 s to open, and as long to decode); one
// whose tiles each code 2048 × 2048 under a declared 256 × 256 is stopped at its pixels' deadline
// (libheif decodes and crops them: 64 such tiles take seconds).
TEST(PictureBombs, HeifGridsCostWhatTheirPicturesNeed) {
    tt::TempDir dir("grids");
    tt::writeHeif(dir / "tile.heic", 64, 64);
    tt::writeHeif(dir / "large.heic", 2048, 2048);
    const std::string tile = tt::readText(dir / "tile.heic");
    std::string large = tt::readText(dir / "large.heic");
    std::string declared;
    tt::bigEndian(declared, 256, 4);
    tt::bigEndian(declared, 256, 4);
    large.replace(large.find("ispe") + 8, 8, declared);
    struct Case {
        const char* name;
        std::string bytes;
        int64_t width;  // 0: refused unopened
        int thumbWidth, thumbHeight;  // 0: no thumbnail
    };
    const Case cases[] = {
        {"2x2.heic", tt::tiledHeif(tile, 2, 2, 128, 128), 128, 64, 64},
        {"cropped.heic", tt::tiledHeif(tile, 3, 2, 150, 100), 150, 64, 43},
        {"tiles-past-the-picture.heic", tt::tiledHeif(tile, 100, 100, 48, 32), 0, 0, 0},
        {"finely-cut.heic", tt::tiledHeif(tile, 100, 100, 6400, 6400), 0, 0, 0},
        {"costly-tiles.heic", tt::tiledHeif(large, 8, 8, 2048, 2048), 2048, 0, 0},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        tt::writeText(path, c.bytes);
        const auto header = platform::ImageSource::header(path);
        EXPECT_EQ(header.has_value(), c.width > 0) << c.name;
        if (header) {
            EXPECT_EQ(header->width, c.width) << c.name;
        }
        const auto thumbnail = platform::ImageSource::thumbnail(path, 64);
        EXPECT_EQ(thumbnail.has_value(), c.thumbWidth > 0) << c.name;
        if (!thumbnail) continue;
        EXPECT_EQ(thumbnail->width, c.thumbWidth) << c.name;
        EXPECT_EQ(thumbnail->height, c.thumbHeight) << c.name;
    }
}

// Decodes that fit the budget alone wait for each other: pictures whose coefficients take 210 MiB
// each, decoded at once as the similar-photos finder's workers do, never hold more than the budget
// together (two would hold 420 MiB).
TEST(PictureBombs, DecodesRunningAtOnceShareOneBudget) {
    tt::TempDir dir("budget");
    const fs::path path = dir / "large.jpg";
    // Comments carry the bytes a picture of that many pixels has at the least.
    tt::writeText(path, tt::withComment(tt::progressiveJpeg(10500, 1), 120 << 10));
    std::string failure;
    const auto growth = tt::peakGrowthInChild(
        [&] {
            // What is shown here is the budget, not the time: a busy machine, more so under the
            // sanitizer, can take these decodes past what their pixels allow.
            platform::detail::scaleDecodeDeadlines(10);
            std::atomic<int> decoded{0};
            std::vector<std::thread> workers;
            for (int i = 0; i < 3; ++i)
                workers.emplace_back([&] {
                    if (const auto thumbnail = platform::ImageSource::thumbnail(path, 64);
                        thumbnail && thumbnail->width == 64 && thumbnail->height == 64)
                        decoded += 1;
                });
            for (auto& worker : workers) worker.join();
            return decoded.load();
        },
        2 * runaway, &failure);  // room for the sanitizer's quarantine
    ASSERT_TRUE(growth) << failure;
    EXPECT_EQ(growth->answer, 3);
    if (tt::underAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so its peak isn't the decoders'";
    EXPECT_GT(growth->bytes, int64_t{150} << 20) << "the decodes took " << describe(growth, failure);
    EXPECT_LT(growth->bytes, decodeBudgetBytes + (int64_t{48} << 20)) << "the decodes took " << describe(growth, failure);
}

// Small real pictures of each format, as the image source reads them.
TEST(PictureBombs, RealPicturesOfEachFormatDecode) {
    struct Case {
        const char* name;
        int64_t width, height;
        int thumbWidth, thumbHeight;
    };
    const Case cases[] = {
        {"baseline-turned.jpg", 40, 30, 30, 40},  // orientation 6: the thumbnail stands upright
        {"progressive.jpg", 40, 30, 40, 30},
        {"progressive-arithmetic.jpg", 24, 17, 24, 17},
        {"rgb.png", 40, 30, 40, 30},
        {"interlaced-palette.png", 37, 23, 37, 23},
        {"interlaced-grey-alpha-16.png", 9, 7, 9, 7},
        {"grey-1bit.png", 40, 30, 40, 30},
        {"lossy.webp", 40, 30, 40, 30},
        {"lossless.webp", 40, 30, 40, 30},
        {"lossy-alpha.webp", 40, 30, 40, 30},
        {"with-thumbnail.heic", 64, 48, 32, 24},  // from its embedded thumbnail
        {"plain.heic", 48, 32, 48, 32},
    };
    for (const auto& c : cases) {
        const fs::path path = fs::path(TESSET_SOURCE_DIR) / "tests/fuzz/corpus/image" / c.name;
        const auto header = platform::ImageSource::header(path);
        ASSERT_TRUE(header) << c.name;
        EXPECT_EQ(header->width, c.width) << c.name;
        EXPECT_EQ(header->height, c.height) << c.name;
        const auto thumbnail = platform::ImageSource::thumbnail(path, 64);
        ASSERT_TRUE(thumbnail) << c.name;
        EXPECT_EQ(thumbnail->width, c.thumbWidth) << c.name;
        EXPECT_EQ(thumbnail->height, c.thumbHeight) << c.name;
    }
}

// An interlaced PNG is read pass by pass into the same thumbnail as the plain one.
TEST(PictureBombs, InterlacedPngGivesThePlainOnesThumbnail) {
    tt::TempDir dir("interlaced");
    const auto pattern = tt::wavePattern(3);
    for (const auto& [width, height] : {std::pair{301, 203}, {7, 5}, {1, 9}, {130, 1}}) {
        tt::writePng(dir / "plain.png", width, height, pattern);
        tt::writePng(dir / "interlaced.png", width, height, pattern, true);
        const auto plain = platform::ImageSource::thumbnail(dir / "plain.png", 64);
        const auto interlaced = platform::ImageSource::thumbnail(dir / "interlaced.png", 64);
        ASSERT_TRUE(plain && interlaced) << width << " x " << height;
        EXPECT_EQ(interlaced->width, plain->width);
        EXPECT_EQ(interlaced->height, plain->height);
        EXPECT_EQ(interlaced->pixels, plain->pixels) << width << " x " << height;
    }
}
