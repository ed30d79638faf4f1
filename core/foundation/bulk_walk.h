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
#include <thread>
#include <unordered_map>
#include <vector>

namespace tesset {

// The settings of one parallel measuring walk; run() measures a file or folder tree.
struct BulkWalk {
    bool clonesAware = false;
    WalkDeadline deadline;
    FolderSkip skipping;
    WalkProgress progress;
    // Notes every folder met that holds an entry named ".git" or "HEAD" (perhaps a bare repository),
    // so that a caller looking for repositories in what it measures need not list the tree again.
    bool notesGitEntries = false;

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

    // A folder holding a ".git" entry; `isFile` when that entry is a regular file (a linked
    // worktree or a submodule) rather than a folder or anything else. With `isHead` the entry is
    // "HEAD" instead: the folder may be a git folder.
    struct GitEntry {
        std::string folder;
        bool isFile = false;
        bool isHead = false;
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

    // One walk's folders still to list. `pending` and `busy` are guarded by the lock of the crew
    // that walks it; the rest may be read and changed by any of its workers.
    class FolderQueue {
    public:
        // Adds to `files` and returns the new total.
        int64_t addFiles(int64_t count);
        void requestStop();
        bool isStopRequested() const;

        std::atomic<int> foldersKept{0};  // first: pending folders still count down on the way out
        std::vector<Folder> pending;
        int busy = 0;
        std::atomic<int64_t> files{0};
        std::atomic<bool> stopRequested{false};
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
        // Lists a folder taken from the queue; past the deadline, stops the walk instead.
        void take(const Folder& folder, char* buffer, std::vector<Folder>& found);
        // Reports the files not yet reported and dates the report; once, after the walk has ended.
        void end();
        void list(const Folder& folder, char* buffer, std::vector<Folder>& found);
        void record(const Entry& entry, const std::string& prefix, std::vector<Folder>& found);
        // Opens a folder without following a link at any step from where it opens; -1 on failure.
        static int open(const Folder& folder);

        const BulkWalk& settings;
        uint64_t device;
        FolderQueue& queue;
        SizeReport report;
        LinkMap links;
        std::vector<GitEntry> gitEntries;
        int64_t visited = 0;
        int64_t uncounted = 0;
        double newest = -std::numeric_limits<double>::infinity();
        bool stopping = false;

    private:
        void reportFiles();
        void placeSubfolders(size_t nameAt);
        bool volumeKeepsClones(int fd);
        int folder_ = -1;  // the folder being listed, for sizes a listing lacks
        // Where the subfolders of the folder being listed open from.
        std::shared_ptr<const OpenFolder> subfoldersFrom_;
        size_t subfoldersFromAt_ = 0;
        bool subfoldersPlaced_ = false;
        bool keptOpen_ = false;  // the folder being listed is held open for its subfolders
        const Folder* listing_ = nullptr;
        std::optional<bool> keepsClones_;  // asked of the first folder this worker lists
    };

    struct Part {
        SizeReport report;
        Worker::LinkMap links;  // multiply linked files, not yet in `report`
        std::vector<GitEntry> gitEntries;  // with notesGitEntries, in no particular order
        bool stopped = false;  // the deadline ended the walk before every folder was listed
    };
    // The walk with its multiply linked files left unsettled, so that walks of separate trees
    // (a folder measured around the folders inside it) can be settled together.
    Part runPart(const std::filesystem::path& url) const;
    Part runPart(const std::filesystem::path& url, int workerCount) const;
    // Worker threads, each with its listing buffer, that walk the folders of every walk handed to
    // them, several walks at once. A caller that measures many small trees keeps one crew for all
    // of them, so that each walk costs its folders rather than the start of its own threads.
    class Crew {
    public:
        // `workerCount` clamped to 1...6; fewer when the system starts no more threads, and none
        // when it starts none: each walk then runs on the thread that asked for it.
        explicit Crew(int workerCount = workers());
        ~Crew();  // no walk may be running
        Crew(const Crew&) = delete;
        Crew& operator=(const Crew&) = delete;

        int size() const { return std::max(static_cast<int>(threads_.size()), 1); }
        // Walks from `start` (a folder on `device`) with the settings of `walk`; blocks until
        // that walk has ended. Any number of threads may call it at once.
        Part walk(const BulkWalk& walk, uint64_t device, Folder start);

    private:
        struct Walking;
        // Lists folders of any walk until the crew closes, or with `only` of that walk until it ends.
        void serve(size_t index, Walking* only = nullptr);
        Walking* nextWalking();  // the earliest walk with a folder to list; under lock_

        std::mutex lock_;
        std::condition_variable work_;   // a walk has folders to list, or the crew is closing
        std::condition_variable ended_;  // a walk has ended
        std::vector<Walking*> walks_;    // running, in the order they began
        bool closing_ = false;
        std::vector<std::thread> threads_;
    };
    // The same walk on a crew that may be walking other trees at the same time.
    Part runPart(const std::filesystem::path& url, Crew& crew) const;

    // Adds the reports and the link counts of the parts.
    static Part merge(const std::vector<Part>& parts);
    // Settles the hard links: a multiply linked file counts its bytes once, and is freeable only
    // when every one of its links was met.
    static SizeReport settle(const Part& part);
    static SizeReport combine(const std::vector<Part>& parts) { return settle(merge(parts)); }

private:
    // The walk on `crew`, or on one of its own with `workerCount` threads when that is null.
    Part walkFrom(const std::filesystem::path& url, Crew* crew, int workerCount) const;
};

}  // namespace tesset
