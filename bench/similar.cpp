// The measuring side of bench/similar: writes the photos it compares on, runs our look-alike
// finder, and turns each tool's answer into the same form (one group a line, its paths sorted and
// joined by tabs, the lines sorted) so the script can compare them.
//   bench_similar make <root> <photos> <copies>   writes the photos, prints the planted groups
//   bench_similar find <home> <root>               our groups
//   bench_similar findimagedupes <output-file>     the peer's groups
#include "bench/common.h"
#include "core/finders/similar_media.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/protection_policy.h"
#include "tests/finders/image_fixtures.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;

namespace {

constexpr int photoWidth = 4032, photoHeight = 3024;
constexpr int copyWidth = 1024, copyHeight = 768;

using bench::Random;

// One photo's picture, in coordinates of 0...1 so that any size shows the same thing: colours
// blended smoothly between a coarse grid of random ones, a few hard-edged ellipses over them,
// and grain so that the files are about as big as a phone camera's (3 MB).
struct Scene {
    static constexpr int columns = 8, rows = 6;  // grid points across and down
    struct Ellipse {
        float x, y, rx, ry;
        std::array<float, 3> colour;
    };
    std::array<std::array<float, 3>, columns * rows> grid{};
    std::vector<Ellipse> ellipses;
    uint64_t grain;

    explicit Scene(uint64_t seed) : grain(seed * 0x9e3779b97f4a7c15ULL + 1) {
        Random random{seed * 0x2545f4914f6cdd1dULL + 0x9e3779b97f4a7c15ULL};
        for (int i = 0; i < 8; ++i) random.next();
        for (auto& point : grid)
            for (auto& c : point) c = 25 + 205 * random.unit();
        const int count = 3 + static_cast<int>(random.next() % 4);
        for (int i = 0; i < count; ++i)
            ellipses.push_back({random.unit(), random.unit(), 0.05f + 0.2f * random.unit(),
                                0.05f + 0.2f * random.unit(),
                                {25 + 205 * random.unit(), 25 + 205 * random.unit(), 25 + 205 * random.unit()}});
    }

    static float smooth(float t) { return t * t * (3 - 2 * t); }

    void row(int y, int width, int height, unsigned char* rgb) const {
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        const float gy = v * (rows - 1);
        const int j = std::min(rows - 2, static_cast<int>(gy));
        const float ty = smooth(gy - static_cast<float>(j));
        std::array<std::array<float, 3>, columns> line{};
        for (int i = 0; i < columns; ++i)
            for (int c = 0; c < 3; ++c)
                line[static_cast<size_t>(i)][static_cast<size_t>(c)] =
                    grid[static_cast<size_t>(j * columns + i)][static_cast<size_t>(c)] * (1 - ty) +
                    grid[static_cast<size_t>((j + 1) * columns + i)][static_cast<size_t>(c)] * ty;
        Random noise{grain ^ (static_cast<uint64_t>(y + 1) * 0xbf58476d1ce4e5b9ULL) ^ static_cast<uint64_t>(width)};
        for (int x = 0; x < width; ++x) {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const float gx = u * (columns - 1);
            const int i = std::min(columns - 2, static_cast<int>(gx));
            const float tx = smooth(gx - static_cast<float>(i));
            std::array<float, 3> colour;
            for (int c = 0; c < 3; ++c)
                colour[static_cast<size_t>(c)] = line[static_cast<size_t>(i)][static_cast<size_t>(c)] * (1 - tx) +
                                                 line[static_cast<size_t>(i + 1)][static_cast<size_t>(c)] * tx;
            for (const auto& e : ellipses) {
                const float dx = (u - e.x) / e.rx, dy = (v - e.y) / e.ry;
                if (dx * dx + dy * dy <= 1)
                    for (int c = 0; c < 3; ++c)
                        colour[static_cast<size_t>(c)] =
                            0.3f * colour[static_cast<size_t>(c)] + 0.7f * e.colour[static_cast<size_t>(c)];
            }
            const uint64_t n = noise.next();
            for (int c = 0; c < 3; ++c) {
                const float grained = colour[static_cast<size_t>(c)] + static_cast<float>((n >> (c * 8)) % 21) - 10;
                rgb[static_cast<size_t>(x) * 3 + static_cast<size_t>(c)] =
                    static_cast<unsigned char>(std::clamp(grained, 0.0f, 255.0f));
            }
        }
    }
};

// Photos as a camera leaves them in Camera/, and for the first `copies` of them a smaller, more
// compressed copy in Shared/ as a messaging app saves it. Prints the planted pairs.
int makePhotos(const fs::path& root, int photos, int copies) {
    fs::create_directories(root / "Camera");
    fs::create_directories(root / "Shared");
    auto name = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "IMG_%04d", 1000 + i);
        return std::string(text);
    };
    std::atomic<bool> failed{false};
    ParallelWork::run(photos + copies, 3, [&](int job) {
        const bool copy = job >= photos;
        const int i = copy ? job - photos : job;
        const Scene scene(static_cast<uint64_t>(i) + 1);
        try {
            if (copy)
                testing::writeJpegRows(root / "Shared" / (name(i) + "-small.jpg"), copyWidth, copyHeight,
                                       [&](int y, unsigned char* rgb) { scene.row(y, copyWidth, copyHeight, rgb); }, 70);
            else
                testing::writeJpegRows(root / "Camera" / (name(i) + ".jpg"), photoWidth, photoHeight,
                                       [&](int y, unsigned char* rgb) { scene.row(y, photoWidth, photoHeight, rgb); },
                                       92);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            failed = true;
        }
    });
    if (failed) return 1;
    for (int i = 0; i < copies; ++i)
        std::printf("%s\t%s\n", (root / "Camera" / (name(i) + ".jpg")).c_str(),
                    (root / "Shared" / (name(i) + "-small.jpg")).c_str());
    return 0;
}

// findimagedupes: one group a line, paths separated by blanks (the generated names have none).
std::vector<std::vector<std::string>> peerGroups(std::istream& in) {
    std::vector<std::vector<std::string>> groups;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        groups.emplace_back();
        for (std::string path; words >> path;) groups.back().push_back(fs::path(path).lexically_normal().string());
    }
    return groups;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 5) return makePhotos(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (mode == "find" && argc == 4) {
        const ProtectionPolicy policy(argv[2], {}, {}, {}, ProtectionPolicy::defaultSystemPrefixes());
        // A front end's settings: photos from 32 KiB and 256 × 256 up, at most 10 of 64 bits apart.
        const SimilarMediaFinder finder(32 * 1024, 256 * 256, 10, 12);
        const SimilarReport report = finder.find({argv[3]}, policy, {});
        std::vector<std::vector<std::string>> groups;
        for (const auto& group : report.groups) {
            groups.emplace_back();
            for (const auto& member : group.members) groups.back().push_back(member.url().string());
        }
        bench::printGroups(std::move(groups));
        std::fprintf(stderr, "ours: %lld photos hashed, %lld too plain, %lld unreadable\n",
                     static_cast<long long>(report.photosExamined), static_cast<long long>(report.tooPlain),
                     static_cast<long long>(report.unreadable));
        return report.cancelled || report.unreadable ? 1 : 0;
    }
    if (mode == "findimagedupes" && argc == 3) {
        std::ifstream in(argv[2]);
        if (!in) return 1;
        bench::printGroups(peerGroups(in));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_similar make <root> <photos> <copies> | find <home> <root> | "
                 "findimagedupes <output>\n");
    return 64;
}
