#pragma once
#include "core/foundation/cancel_flag.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct ActionLog;

namespace ICloudCopies {
inline constexpr const char* relativeFolder = "Library/Mobile Documents/com~apple~CloudDocs";
inline constexpr int64_t minimumBytes = 50'000'000;
inline constexpr bool isEnabledInThisBuild = false;
}  // namespace ICloudCopies

// What the system says about one file. An absent flag means the system did not say; the rules read
// it as unsafe (only an absent "excluded from sync" keeps nothing).
struct ICloudSignals {
    bool isRegularFile = false;
    std::optional<bool> isUbiquitous;
    std::optional<bool> isCurrent;
    std::optional<bool> isUploaded;
    std::optional<bool> isUploading;
    std::optional<bool> hasConflicts;
    std::optional<bool> isShared;
    std::optional<bool> isExcludedFromSync;
    bool isPinned = false;
    bool isDataless = false;
    int64_t linkCount = 1;
    int64_t size = 0;
    int64_t allocated = 0;

    // This system keeps no iCloud values: the seven flags stay absent. Never fails.
    static ICloudSignals of(const std::filesystem::path& url);
    // The keep-downloaded mark on the item or a folder above it, up to "Mobile Documents".
    static bool hasPin(const std::filesystem::path& url);
    // Why the file must keep its local copy; absent when it may go.
    std::optional<std::string> reasonToKeep(const std::string& name) const;

    bool operator==(const ICloudSignals&) const = default;
};

struct ICloudCopy {
    std::filesystem::path url;
    int64_t bytes = 0;  // what removing the local copy frees

    std::string id() const { return url.string(); }
    bool operator==(const ICloudCopy&) const = default;
};

struct ICloudCopyReport {
    std::vector<ICloudCopy> copies;  // largest first
    std::map<std::string, int> kept;  // reason -> files
    int filesLookedAt = 0;
    bool folderMissing = false;

    int64_t bytes() const;
    bool operator==(const ICloudCopyReport&) const = default;
};

using ICloudSignalReader = std::function<ICloudSignals(const std::filesystem::path&)>;

// Finds the large local copies under iCloud Drive that can go; downloads stay off throughout.
struct ICloudCopyFinder {
    int64_t minimumBytes = ICloudCopies::minimumBytes;
    ICloudSignalReader signals = ICloudSignals::of;

    ICloudCopyReport find(const std::filesystem::path& home,
                          const std::optional<std::filesystem::path>& folder = std::nullopt,
                          const CancelFlag* cancel = nullptr) const;
};

struct ICloudRemoval {
    std::vector<ICloudCopy> removed;
    std::map<std::string, std::string> kept;  // path -> why it stayed
    int64_t freedBytes = 0;

    std::string sentence() const;
    bool operator==(const ICloudRemoval&) const = default;
};

// Drops chosen local copies through the caller's `evict`, reading each file's signals again first
// and checking afterwards that space came free.
struct ICloudEvictor {
    ICloudSignalReader signals = ICloudSignals::of;
    std::function<void(const std::filesystem::path&)> evict;  // throws when the system refuses

    ICloudRemoval run(const std::vector<ICloudCopy>& copies, const ActionLog* log = nullptr) const;
};

}  // namespace tesset
