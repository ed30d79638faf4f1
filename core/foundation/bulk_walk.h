#pragma once
#include "core/foundation/disk_usage.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/size_report.h"
#include "platform/bulk_listing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tesset {

// The settings of one parallel measuring walk; run() measures a file or folder tree.
struct BulkWalk {
    bool clonesAware = false;
    WalkDeadline deadline;
    FolderSkip skipping;
    WalkProgress progress;

    static constexpr size_t bufferBytes = 262144;
    static constexpr int64_t filesPerProgress = 256;
    static constexpr int64_t entriesPerCheck = 4096;
    // Listed folders kept open across the whole walk so that the folders found in them open
    // relative to them; past this, a folder opens step by step from its nearest kept ancestor.
    static constexpr int openFoldersKept = 256;

    // The processor count, clamped to 1...6; computed once per process.
    static int workers();

    // Blocks until every worker has finished; never fails. A final link is measured as the link, even
    // when the path ends in "/".
    SizeReport run(const std::filesystem::path& url) const;
    // The same walk on a given number of worker threads (clamped to 1...6).
    SizeReport run(const std::filesystem::path& url, int workerCount) const;

    // A listed folder held open while folders found in it wait to be listed.
    struct OpenFolder {
        int fd = -1;
        std::atomic<int>* kept = nullptr;  // the walk's count of folders held open
        OpenFolder(int fd, std::atomic<int>* kept) : fd(fd), kept(kept) {}
        OpenFolder(const OpenFolder&) = delete;
        OpenFolder& operator=(const OpenFolder&) = delete;
        ~OpenFolder();
    };

    struct Folder {
        std::string path;
        int64_t allocated = 0;
        // Where the folder opens from: `path` after `fromAt` is relative to `from` (absent: the
        // whole path, for the start only). Never a path looked up again from the root, so a
        // folder above swapped for a link is not followed.
        std::shared_ptr<const OpenFolder> from;
        size_t fromAt = 0;
    };

    // One entry of a folder listing.
    struct Entry {
        std::string_view name;  // a view into the listing buffer
        uint64_t device = 0;
        uint32_t type = 0;  // platform::VnodeType
        uint64_t fileID = 0;
        double modified = -std::numeric_limits<double>::infinity();
        bool isMountPoint = false;
        int64_t directoryAllocated = 0;
        uint32_t linkCount = 1;
        int64_t logical = 0;
        int64_t allocated = 0;
        std::optional<int64_t> privateBytes;
        bool hasDirectoryAllocated = false;
        bool hasLogical = false;
        bool hasAllocated = false;

        Entry() = default;
        Entry(std::string_view name, const platform::EntryAttributes& attributes);
    };

    // The shared stack of folders still to list; its condition's lock guards every field.
    class FolderQueue {
    public:
        // The next folder, or absent when the walk is over (waits while others may still find some).
        std::optional<Folder> next();
        // Returns the folders found while listing a taken one and ends that one.
        void finish(std::vector<Folder>& found);
        // Adds to `files` and returns the new total.
        int64_t addFiles(int64_t count);
        void requestStop();
        bool isStopRequested();

        std::atomic<int> foldersKept{0};  // first: pending folders still count down on the way out
        std::mutex lock;
        std::condition_variable condition;
        std::vector<Folder> pending;
        int busy = 0;
        int64_t files = 0;
        bool stopRequested = false;
    };

    class Worker {
    public:
        struct Link {
            int64_t seen = 0;
            int64_t total = 0;
            int64_t allocated = 0;
            int64_t logical = 0;
            int64_t freeable = 0;
        };
        using LinkMap = std::unordered_map<DiskUsage::LinkKey, Link, DiskUsage::LinkKeyHash>;

        Worker(const BulkWalk& settings, uint64_t device, FolderQueue& queue);
        void work();
        void list(const Folder& folder, char* buffer, std::vector<Folder>& found);
        void record(const Entry& entry, const std::string& prefix, std::vector<Folder>& found);
        // Opens a folder without following a link at any step from where it opens; -1 on failure.
        static int open(const Folder& folder);

        const BulkWalk& settings;
        uint64_t device;
        FolderQueue& queue;
        SizeReport report;
        LinkMap links;
        int64_t visited = 0;
        int64_t uncounted = 0;
        double newest = -std::numeric_limits<double>::infinity();
        bool stopping = false;

    private:
        void reportFiles();
        void placeSubfolders(size_t nameAt);
        int folder_ = -1;  // the folder being listed, for sizes a listing lacks
        // Where the subfolders of the folder being listed open from.
        std::shared_ptr<const OpenFolder> subfoldersFrom_;
        size_t subfoldersFromAt_ = 0;
        bool subfoldersPlaced_ = false;
        bool keptOpen_ = false;  // the folder being listed is held open for its subfolders
        const Folder* listing_ = nullptr;
        platform::AttributeBatch attributes_;
    };

    struct Part {
        SizeReport report;
        Worker::LinkMap links;  // multiply linked files, not yet in `report`
    };
    // The walk with its multiply linked files left unsettled, so that walks of separate trees
    // (a folder measured around the folders inside it) can be settled together.
    Part runPart(const std::filesystem::path& url) const;
    Part runPart(const std::filesystem::path& url, int workerCount) const;
    // Adds the reports and the link counts of the parts.
    static Part merge(const std::vector<Part>& parts);
    // Settles the hard links: a multiply linked file counts its bytes once, and is freeable only
    // when every one of its links was met.
    static SizeReport settle(const Part& part);
    static SizeReport combine(const std::vector<Part>& parts) { return settle(merge(parts)); }
};

}  // namespace tesset
