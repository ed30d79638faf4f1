#include "core/finders/similar_media.h"

#include "core/finders/personal_files.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/json_io.h"
#include "core/foundation/command_running.h"
#include "core/foundation/locked_box.h"
#include "core/foundation/no_network.h"
#include "core/foundation/parallel_work.h"
#include "core/foundation/paths.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"
#include "platform/image_source.h"
#include "platform/file_descriptor.h"
#include "platform/image_source_worker.h"
#include "platform/processors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace tesset {

namespace {

constexpr int thumbnailPixels = 64;
constexpr int plainRange = 11;
constexpr double probeTimeout = 15;
constexpr double frameTimeout = 30;
// ffmpeg and ffprobe map about 300 MiB of libraries before they read a byte; past that, a video
// frame is held to the decode budget and the processor time a picture gets.
constexpr int64_t videoToolOwnBytes = int64_t{512} << 20;

platform::ChildProcess::Limits videoToolLimits() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's no-network wrapper reserves terabytes for its shadow memory before it
    // starts the tool: no address space limit can hold there, as for the picture workers.
    const std::optional<uint64_t> addressSpace;
#else
    const std::optional<uint64_t> addressSpace = platform::ImageSource::decodeBudgetBytes + videoToolOwnBytes;
#endif
    return {addressSpace, static_cast<uint64_t>(platform::ImageSource::pictureProcessorSeconds)};
}

// Decoders of one thread, a heap of one arena (each further arena maps 64 MiB), and no frame larger
// than a picture may be.
const std::vector<std::string>& videoToolLimitArguments() {
    static const std::vector<std::string> arguments{"-threads", "1", "-max_pixels",
                                                    std::to_string(platform::ImageSource::largestWholePixels)};
    return arguments;
}

std::vector<std::string> withLimits(std::vector<std::string> before, const std::vector<std::string>& after) {
    before.insert(before.end(), videoToolLimitArguments().begin(), videoToolLimitArguments().end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
}

int distance(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

double ratio(const SimilarMedia& m) {
    const double height = m.height < 2 ? 1.0 : static_cast<double>(m.height);
    return static_cast<double>(m.width) / height;
}

bool similar(const SimilarMedia& candidate, const SimilarMedia& other, int threshold) {
    if (candidate.isVideo != other.isVideo) return false;
    if (distance(candidate.hash, other.hash) > threshold) return false;
    const double a = ratio(candidate), b = ratio(other);
    if (std::abs(a - b) > 0.1 * std::max(a, b)) return false;
    if (candidate.duration && other.duration) {
        const double longer = std::max(*candidate.duration, *other.duration);
        if (std::abs(*candidate.duration - *other.duration) > std::max(1.0, 0.02 * longer)) return false;
    }
    return true;
}

bool inDownloads(const std::filesystem::path& url) {
    for (const auto& part : url)
        if (part == "Downloads") return true;
    return false;
}

double dateOf(const FileFacts& facts) {
    return facts.created ? static_cast<double>(facts.created->time_since_epoch().count()) : facts.modified;
}

std::string dimensions(const SimilarMedia& m) { return std::to_string(m.width) + " × " + std::to_string(m.height); }

std::optional<double> number(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (end && end != text.c_str() && *end == '\0') return parsed;
    }
    return std::nullopt;
}

// The size a rotation by `degrees` shows, as absolute values; quarter turns are exact.
std::optional<std::pair<double, double>> turned(double width, double height, double degrees) {
    if (!std::isfinite(degrees)) return std::nullopt;
    const double turn = std::fmod(std::abs(degrees), 360.0);
    if (turn == 90.0 || turn == 270.0) return std::make_pair(height, width);
    if (turn == 0.0 || turn == 180.0) return std::make_pair(width, height);
    const double r = degrees * M_PI / 180.0;
    return std::make_pair(std::abs(width * std::cos(r) - height * std::sin(r)),
                          std::abs(width * std::sin(r) + height * std::cos(r)));
}

// A binary PGM ("P5") as ffmpeg writes it; absent for anything else or anything over 64 pixels a side.
std::optional<platform::GreyImage> pgm(const std::string& bytes) {
    size_t at = 0;
    auto field = [&]() -> std::optional<long> {
        while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        size_t start = at;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) && at - start < 6) ++at;
        if (at == start) return std::nullopt;
        return std::stol(bytes.substr(start, at - start));
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '5') return std::nullopt;
    at = 2;
    const auto width = field(), height = field(), maximum = field();
    if (!width || !height || !maximum || *maximum != 255 || at >= bytes.size()) return std::nullopt;
    if (*width < 1 || *height < 1 || *width > thumbnailPixels || *height > thumbnailPixels) return std::nullopt;
    at += 1;  // the one white-space byte before the data
    const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    if (bytes.size() - at < count) return std::nullopt;
    return platform::GreyImage{static_cast<int>(*width), static_cast<int>(*height),
                               std::vector<uint8_t>(bytes.begin() + static_cast<long>(at),
                                                    bytes.begin() + static_cast<long>(at + count))};
}

// The regular file the listing judged, opened without following a link or waiting on a FIFO: absent
// when what is at its name now is another object or no regular file.
std::optional<platform::FileDescriptor> openedAsJudged(const FileFacts& facts) {
    platform::FileDescriptor fd(
        platform::openRetrying(AT_FDCWD, facts.url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<int32_t>(st.st_dev) != facts.device || st.st_ino != facts.inode)
        return std::nullopt;
    return fd;
}

// A path through which a tool this process starts reads the file open at `fd`: that file, whatever
// its name has become, for as long as `fd` stays open.
std::string readablePath(int fd) { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd); }

}  // namespace

std::vector<SimilarMedia> SimilarGroup::extras() const {
    if (members.size() < 2) return {};
    return {members.begin() + 1, members.end()};
}

void SimilarGroup::keep(const std::filesystem::path& url, int threshold) {
    const auto chosen = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.url() == url; });
    if (chosen == members.end() || chosen == members.begin()) return;
    const SimilarMedia keeper = *chosen;
    std::vector<SimilarMedia> kept{keeper};
    for (auto it = members.begin(); it != members.end(); ++it)
        if (it != chosen && distance(it->hash, keeper.hash) <= threshold) kept.push_back(*it);
    members = std::move(kept);
    keepReason = "You chose to keep this one.";
}

int64_t SimilarReport::extraCount() const {
    int64_t count = 0;
    for (const auto& g : groups) count += static_cast<int64_t>(g.extras().size());
    return count;
}

SimilarMediaFinder::SimilarMediaFinder(int64_t minimumBytes, int64_t minimumPixels, int photoThreshold,
                                       int videoThreshold)
    : minimumBytes(minimumBytes),
      minimumPixels(minimumPixels),
      photoThreshold(photoThreshold),
      videoThreshold(videoThreshold),
      runner(std::make_shared<ProcessRunner>(ProcessRunner::defaultMaximumStreamBytes, videoToolLimits())) {}

const std::set<std::string>& SimilarMediaFinder::photoExtensions() {
    static const std::set<std::string> extensions{"jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "gif", "webp",
                                                  "bmp", "dng",  "cr2", "cr3",  "nef",  "arw", "raf",  "orf"};
    return extensions;
}

const std::set<std::string>& SimilarMediaFinder::videoExtensions() {
    static const std::set<std::string> extensions{"mov", "mp4", "m4v"};
    return extensions;
}

SimilarReport SimilarMediaFinder::find(const std::vector<std::filesystem::path>& roots,
                                       const ProtectionPolicy& policy, const std::set<std::string>& excluding,
                                       const CancelFlag* cancel,
                                       const std::function<void(const std::string&)>& progress) const {
    std::set<std::string> excluded;
    for (const auto& text : excluding) excluded.insert(SizeCache::canonicalPath(text));
    auto cancelled = [&] { return cancel && cancel->isCancelled(); };

    SimilarReport report;
    DuplicateReport tally;
    std::set<std::string> seen;
    std::vector<FileFacts> photos, videos;
    for (const auto& root : roots) {
        if (progress) progress("Listing " + policy.display(root));
        for (const auto& url : PersonalFiles::walk(root, policy, cancel, tally)) {
            const std::string extension = Text::lowercased(Paths::extension(url.string()));
            const bool isPhoto = photoExtensions().count(extension) > 0;
            if (!isPhoto && !videoExtensions().count(extension)) continue;
            if (excluded.count(SizeCache::canonicalPath(url))) continue;
            if (!seen.insert(ProtectionPolicy::key(url)).second) continue;
            auto facts = FileFacts::of(url);
            if (!facts || facts->size < minimumBytes) continue;
            if (facts->isDataless) {
                report.skippedCloudOnly += 1;
                continue;
            }
            (isPhoto ? photos : videos).push_back(std::move(*facts));
        }
    }

    if (progress) progress("Looking at " + std::to_string(photos.size()) + " photos");
    LockedBox<std::vector<std::optional<SimilarMedia>>> slots(std::vector<std::optional<SimilarMedia>>(photos.size()));
    LockedBox<int64_t> plain(0), small(0), notLookedAt(0);
    // One photo per processor at a time, each in its thread's decoding worker; their decodes share
    // the image source's one memory budget, so a folder of pictures declaring billions of pixels
    // waits its turn instead of filling memory.
    ParallelWork::run(static_cast<int>(photos.size()), platform::activeProcessorCount(), [&](int i) {
        if (cancelled()) return;
        Hashed hashed = photo(photos[static_cast<size_t>(i)], minimumPixels);
        switch (hashed.kind) {
        case Hashed::Kind::media:
            slots.withLock([&](auto& s) { s[static_cast<size_t>(i)] = std::move(hashed.media); });
            break;
        case Hashed::Kind::plain: plain.withLock([](int64_t& n) { n += 1; }); break;
        case Hashed::Kind::small: small.withLock([](int64_t& n) { n += 1; }); break;
        case Hashed::Kind::notLookedAt: notLookedAt.withLock([](int64_t& n) { n += 1; }); break;
        case Hashed::Kind::unreadable: break;
        }
    });
    std::vector<SimilarMedia> photoMedia;
    for (auto& slot : slots.stored)
        if (slot) photoMedia.push_back(std::move(*slot));
    report.photosExamined = static_cast<int64_t>(photoMedia.size());
    report.tooPlain = plain.get();
    report.notLookedAt = notLookedAt.get();
    report.unreadable = tally.unreadable + static_cast<int64_t>(photos.size()) - report.photosExamined -
                        report.tooPlain - small.get() - report.notLookedAt;
    if (report.notLookedAt > 0)
        report.problem = std::string(report.notLookedAt == 1 ? "1 photo" : std::to_string(report.notLookedAt) + " photos") +
                         " couldn't be looked at: Mivane's picture reader (tesset-decode) didn't start.";

    std::vector<SimilarMedia> videoMedia;
    for (size_t i = 0; i < videos.size(); ++i) {
        if (cancelled()) break;
        if (progress) progress("Looking at video " + std::to_string(i + 1) + " of " + std::to_string(videos.size()));
        Hashed hashed = video(videos[i]);
        if (hashed.kind == Hashed::Kind::media) videoMedia.push_back(std::move(*hashed.media));
        else if (hashed.kind == Hashed::Kind::plain) report.tooPlain += 1;
        else if (hashed.kind == Hashed::Kind::unreadable) report.unreadable += 1;
    }
    report.videosExamined = static_cast<int64_t>(videoMedia.size());

    if (cancelled()) {
        report.cancelled = true;
        return report;
    }
    report.groups = group(photoMedia, photoThreshold);
    for (auto& g : group(videoMedia, videoThreshold)) report.groups.push_back(std::move(g));
    auto extraBytes = [](const SimilarGroup& g) {
        int64_t total = 0;
        for (const auto& m : g.extras()) total += m.facts.size;
        return total;
    };
    std::stable_sort(report.groups.begin(), report.groups.end(),
                     [&](const SimilarGroup& a, const SimilarGroup& b) { return extraBytes(a) > extraBytes(b); });
    return report;
}

SimilarMediaFinder::Hashed SimilarMediaFinder::photo(const FileFacts& facts, int64_t minimumPixels) {
    const auto read = platform::ImageSourceWorker::read(facts.url, thumbnailPixels, minimumPixels);
    if (!read.looked) return Hashed::notLookedAt();
    const auto& header = read.header;
    if (!header || header->width <= 0 || header->height <= 0) return Hashed::unreadable();
    int64_t pixels = 0;
    if (__builtin_mul_overflow(header->width, header->height, &pixels)) return Hashed::unreadable();
    if (pixels < minimumPixels) return Hashed::small();
    const auto& thumbnail = read.thumbnail;
    if (!thumbnail) return Hashed::unreadable();
    int64_t width = header->width, height = header->height;
    if (header->orientation >= 5) std::swap(width, height);
    const auto hash = differenceHash(*thumbnail);
    if (!hash) return Hashed::plain();
    return Hashed::of(SimilarMedia{facts, false, width, height, std::nullopt, *hash});
}

SimilarMediaFinder::Hashed SimilarMediaFinder::video(const FileFacts& facts) const {
    if (!runner) return Hashed::unreadable();
    // The file the listing judged, and only it, read as the one container family these extensions
    // share: a crafted file can't point ffmpeg at other files or the network.
    const std::optional<platform::FileDescriptor> judged = openedAsJudged(facts);
    if (!judged) return Hashed::unreadable();
    const std::string input = "file:" + readablePath(judged->get());
    const Environment oneArena{{"MALLOC_ARENA_MAX", "1"}};
    const auto tool = [&](const char* executable, const std::vector<std::string>& arguments, double timeout) {
        return NoNetwork::run(*runner, executable, arguments, std::nullopt, oneArena, timeout,
                              NoNetwork::isLockedDown());
    };
    const ProcessResult probe = tool(
        "/usr/bin/ffprobe",
        withLimits({"-v", "error"},
                   {"-protocol_whitelist", "file", "-f", "mov", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height:stream_side_data=rotation:stream_tags=rotate:format=duration", "-of", "json",
                    input}),
        probeTimeout);
    if (!probe.succeeded()) return Hashed::unreadable();
    const auto parsed = JsonIO::decode(probe.stdoutBytes);
    if (!parsed || !parsed->is_object()) return Hashed::unreadable();
    const nlohmann::json& json = *parsed;
    const auto format = json.find("format");
    const auto streams = json.find("streams");
    if (format == json.end() || !format->is_object() || streams == json.end() || !streams->is_array() ||
        streams->empty() || !streams->front().is_object())
        return Hashed::unreadable();
    const auto duration = format->contains("duration") ? number((*format)["duration"]) : std::nullopt;
    if (!duration || !std::isfinite(*duration) || *duration <= 0) return Hashed::unreadable();
    const nlohmann::json& stream = streams->front();
    const auto width = stream.contains("width") ? number(stream["width"]) : std::nullopt;
    const auto height = stream.contains("height") ? number(stream["height"]) : std::nullopt;
    if (!width || !height) return Hashed::unreadable();
    double rotation = 0;
    if (auto side = stream.find("side_data_list"); side != stream.end() && side->is_array()) {
        for (const auto& entry : *side)
            if (entry.is_object() && entry.contains("rotation"))
                if (auto r = number(entry["rotation"])) rotation = *r;
    } else if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object() && tags->contains("rotate")) {
        if (auto r = number((*tags)["rotate"])) rotation = *r;
    }
    const auto shown = turned(*width, *height, rotation);
    constexpr double largest = 9.0e15;  // whole numbers a double holds exactly
    if (!shown || !std::isfinite(shown->first) || !std::isfinite(shown->second) || shown->first > largest ||
        shown->second > largest)
        return Hashed::unreadable();
    const auto shownWidth = static_cast<int64_t>(shown->first), shownHeight = static_cast<int64_t>(shown->second);
    int64_t pixels = 0;
    if (__builtin_mul_overflow(shownWidth, shownHeight, &pixels)) return Hashed::unreadable();

    char at[32];
    std::snprintf(at, sizeof at, "%.3f", std::min(*duration / 10.0, 1.0));
    const ProcessResult frame = tool(
        "/usr/bin/ffmpeg",
        withLimits({"-v", "error", "-nostdin", "-filter_threads", "1"},
                   {"-protocol_whitelist", "file", "-f", "mov", "-ss", at, "-i", input, "-frames:v", "1", "-vf",
                    "scale=64:64:force_original_aspect_ratio=decrease", "-pix_fmt", "gray", "-f", "image2pipe",
                    "-c:v", "pgm", "-"}),
        frameTimeout);
    if (!frame.succeeded()) return Hashed::unreadable();
    const auto image = pgm(frame.stdoutBytes);
    if (!image) return Hashed::unreadable();
    const auto hash = differenceHash(*image);
    if (!hash) return Hashed::plain();
    return Hashed::of(SimilarMedia{facts, true, shownWidth, shownHeight, *duration, *hash});
}

std::optional<uint64_t> SimilarMediaFinder::differenceHash(const platform::GreyImage& image) {
    const platform::GreyImage small = platform::scaledGrey(image, 9, 8);
    const auto [low, high] = std::minmax_element(small.pixels.begin(), small.pixels.end());
    if (*high - *low <= plainRange) return std::nullopt;
    uint64_t hash = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            hash = (hash << 1) | (small.pixels[static_cast<size_t>(y * 9 + x)] < small.pixels[static_cast<size_t>(y * 9 + x + 1)]
                                      ? 1u
                                      : 0u);
    return hash;
}

std::vector<SimilarMedia> SimilarMediaFinder::order(std::vector<SimilarMedia> media) {
    std::stable_sort(media.begin(), media.end(), [](const SimilarMedia& a, const SimilarMedia& b) {
        if (a.pixels() != b.pixels()) return a.pixels() > b.pixels();
        if (a.facts.size != b.facts.size) return a.facts.size > b.facts.size;
        const bool aDown = inDownloads(a.url()), bDown = inDownloads(b.url());
        if (aDown != bDown) return !aDown;
        if (dateOf(a.facts) != dateOf(b.facts)) return dateOf(a.facts) < dateOf(b.facts);
        return a.url().string() < b.url().string();
    });
    return media;
}

std::vector<SimilarGroup> SimilarMediaFinder::group(const std::vector<SimilarMedia>& media, int threshold) {
    const std::vector<SimilarMedia> sorted = order(media);
    std::set<std::string> placed;
    std::vector<SimilarGroup> groups;
    for (const auto& candidate : sorted) {
        if (placed.count(candidate.url().string())) continue;
        std::vector<SimilarMedia> members;
        for (const auto& other : sorted) {
            if (other.url() == candidate.url() || placed.count(other.url().string())) continue;
            if (similar(candidate, other, threshold)) members.push_back(other);
        }
        if (members.empty()) continue;
        SimilarGroup g;
        g.members.push_back(candidate);
        placed.insert(candidate.url().string());
        const bool allFewerPixels =
            std::all_of(members.begin(), members.end(), [&](const auto& m) { return m.pixels() < candidate.pixels(); });
        const bool allSmallerFiles = std::all_of(members.begin(), members.end(),
                                                 [&](const auto& m) { return m.facts.size < candidate.facts.size; });
        for (auto& m : members) {
            placed.insert(m.url().string());
            g.members.push_back(std::move(m));
        }
        if (allFewerPixels) g.keepReason = "Kept: the highest resolution (" + dimensions(candidate) + ").";
        else if (allSmallerFiles) g.keepReason = "Kept: the same resolution, and the biggest file (the most detail kept).";
        else g.keepReason = "Kept: the same resolution and size; it's not in Downloads or it's the oldest.";
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace tesset
