#pragma once
#include "core/foundation/file_facts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;
class CommandRunning;
class ProtectionPolicy;

namespace platform {
struct GreyImage;
}

// One hashed photo or video; width and height as it is shown (turned by its orientation).
struct SimilarMedia {
    FileFacts facts;
    bool isVideo = false;
    int64_t width = 0;
    int64_t height = 0;
    std::optional<double> duration;  // seconds, videos only
    uint64_t hash = 0;

    const std::filesystem::path& url() const { return facts.url; }
    int64_t pixels() const { return width * height; }
    bool operator==(const SimilarMedia&) const = default;
};

// Look-alikes: the copy that stays first, the others in keeper order.
struct SimilarGroup {
    std::vector<SimilarMedia> members;
    std::string keepReason;

    const SimilarMedia& keeper() const { return members.front(); }
    std::vector<SimilarMedia> extras() const;
    std::string id() const { return keeper().url().string(); }
    bool isVideo() const { return keeper().isVideo; }
    // Makes the member at `url` the one that stays; members farther than `threshold` from it leave.
    void keep(const std::filesystem::path& url, int threshold);

    bool operator==(const SimilarGroup&) const = default;
};

struct SimilarReport {
    std::vector<SimilarGroup> groups;  // most bytes to win first
    int64_t photosExamined = 0;
    int64_t videosExamined = 0;
    int64_t skippedCloudOnly = 0;
    int64_t tooPlain = 0;
    int64_t unreadable = 0;
    // Photos that couldn't be looked at (the program that reads them didn't start), and why.
    int64_t notLookedAt = 0;
    std::optional<std::string> problem;
    bool cancelled = false;

    int64_t extraCount() const;
    bool operator==(const SimilarReport&) const = default;
};

// Finds photos and videos that look alike from a 64-bit difference hash of a tiny grey thumbnail
// (of a video, of one early frame), their shape and length. It only reads.
struct SimilarMediaFinder {
    int64_t minimumBytes;
    int64_t minimumPixels;
    int photoThreshold;
    int videoThreshold;
    std::shared_ptr<const CommandRunning> runner;  // ffprobe and ffmpeg for videos

    SimilarMediaFinder(int64_t minimumBytes, int64_t minimumPixels, int photoThreshold, int videoThreshold);

    struct Hashed {
        enum class Kind { media, plain, small, unreadable, notLookedAt };
        Kind kind = Kind::unreadable;
        std::optional<SimilarMedia> media;

        static Hashed of(SimilarMedia media) { return {Kind::media, std::move(media)}; }
        static Hashed plain() { return {Kind::plain, std::nullopt}; }
        static Hashed small() { return {Kind::small, std::nullopt}; }
        static Hashed unreadable() { return {Kind::unreadable, std::nullopt}; }
        static Hashed notLookedAt() { return {Kind::notLookedAt, std::nullopt}; }
        bool operator==(const Hashed&) const = default;
    };

    static const std::set<std::string>& photoExtensions();
    static const std::set<std::string>& videoExtensions();

    // Blocks until done; photos are sampled on all processors, videos one by one.
    SimilarReport find(const std::vector<std::filesystem::path>& roots, const ProtectionPolicy& policy,
                       const std::set<std::string>& excluding, const CancelFlag* cancel = nullptr,
                       const std::function<void(const std::string&)>& progress = nullptr) const;

    static Hashed photo(const FileFacts& facts, int64_t minimumPixels);
    Hashed video(const FileFacts& facts) const;
    // Absent when the picture is plain (its greys span 11 levels or less).
    static std::optional<uint64_t> differenceHash(const platform::GreyImage& image);
    static std::vector<SimilarGroup> group(const std::vector<SimilarMedia>& media, int threshold);
    static std::vector<SimilarMedia> order(std::vector<SimilarMedia> media);
};

}  // namespace tesset
