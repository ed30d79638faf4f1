#pragma once
#include "core/foundation/folder_skip.h"
#include "core/foundation/size_report.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesset {

// When a walk must stop; whole-second dates convert implicitly.
using WalkDeadline = std::optional<std::chrono::system_clock::time_point>;
// Called with the running total of files counted; may come from any worker thread.
using WalkProgress = std::function<void(int64_t)>;

// Measures file and folder trees.
struct DiskUsage {
    // Regular files count only their private (unshared) bytes towards freeableBytes.
    bool clonesAware = false;

    struct LinkKey {
        uint64_t device = 0;
        uint64_t inode = 0;
        bool operator==(const LinkKey&) const = default;
    };
    struct LinkKeyHash {
        size_t operator()(const LinkKey& key) const noexcept {
            return std::hash<uint64_t>{}(key.inode * 0x9E3779B97F4A7C15ull ^ key.device);
        }
    };
    struct LinkTally {
        int64_t seen = 0;
        int64_t total = 0;
        int64_t freeable = 0;
    };

    // The parallel bulk walk.
    SizeReport measure(const std::filesystem::path& url, WalkDeadline deadline = std::nullopt,
                       const FolderSkip& skipping = {}, WalkProgress progress = nullptr) const;
    // The same measurement on the calling thread with fts and one stat per entry.
    SizeReport measureWithFTS(const std::filesystem::path& url, WalkDeadline deadline = std::nullopt) const;

    // Canonical path, NFC, lower-cased.
    static std::string skipKey(const std::filesystem::path& url);
};

}  // namespace tesset
