#pragma once
#include "core/finders/age_index.h"
#include "core/foundation/folder_skip.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tesset {

class CancelFlag;

// One parallel pass over the roots that fills an age index: a record per folder, a record per file
// of at least 1,000,000 allocated bytes, everything smaller folded into its folder. Never follows a
// link, never leaves a root's device, never enters a skipped folder.
struct AgeWalk {
    FolderSkip skipping;
    const CancelFlag* cancel = nullptr;
    std::function<void(int64_t)> progress;  // folders listed so far, every 2,000th; from worker threads

    static constexpr size_t bufferBytes = 262144;
    static constexpr int64_t recordedBytes = 1000000;
    static constexpr int64_t foldersPerProgress = 2000;
    // Indexes are 32-bit: a walk that would pass this many folders or files stops as if cancelled.
    static constexpr int64_t largestCount = 2147483647;

    // Fills folders, files, roots and unreadableFolders of `index` (and `stopped` when it outgrew
    // its indexes); blocks until every worker has ended.
    void run(const std::vector<std::filesystem::path>& roots, AgeIndex& index, const std::filesystem::path& home) const;

    struct Pending {
        int32_t index = 0;
        std::string path;
        uint64_t device = 0;
    };

    struct Entry {
        std::string name;
        uint64_t device = 0;
        uint32_t type = 0;  // platform::VnodeType: 1 regular file, 2 folder
        double created = AgeIndex::noDate;
        double modified = AgeIndex::noDate;
        double added = AgeIndex::noDate;
        bool isMountPoint = false;
        int64_t allocated = 0;
        bool hasAllocated = false;
        bool hasDirectoryAllocated = false;
    };

    struct Listing {
        std::vector<AgeIndex::Folder> folders;  // child folders, not yet placed
        std::vector<std::string> folderNames;
        std::vector<AgeIndex::File> files;
        int64_t bytes = 0;
        int32_t fileCount = 0;
        double used = AgeIndex::noDate;
        double modified = AgeIndex::noDate;
        uint8_t flags = 0;
        std::map<std::string, double> companions;  // "._name" companions: name to their used date
    };

    // The workers' shared state; the condition's lock guards every field.
    class Store {
    public:
        std::optional<Pending> next();
        // Folds the listing of a taken folder in; returns the number of folders listed so far.
        int64_t finished(const Pending& folder, Listing& listing);
        void stop();

        std::mutex lock;
        std::condition_variable condition;
        std::vector<AgeIndex::Folder> folders;
        std::vector<AgeIndex::File> files;
        std::vector<Pending> pending;
        int64_t unreadable = 0;
        int64_t busy = 0;
        int64_t listed = 0;
        bool stopped = false;
        bool outgrown = false;
    };

    class Worker {
    public:
        Worker(const AgeWalk& walk, Store& store) : walk_(walk), store_(store) {}
        void work();
        void list(const std::string& path, uint64_t device, int32_t parent, char* buffer, Listing& listing);
        void record(Entry entry, const std::string& prefix, uint64_t device, int32_t parent, Listing& listing);
        bool isPackage(const std::string& name);
        static const std::set<std::string>& packageExtensions();

    private:
        const AgeWalk& walk_;
        Store& store_;
        std::unordered_map<std::string, bool> packages_;
    };
};

}  // namespace tesset
