#pragma once
#include "core/foundation/folder_skip.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/space_explorer_names.h"
#include "core/moving/hand_picked_check.h"
#include "core/scan/cleanup_item.h"
#include "core/space/explorer_entry.h"
#include "platform/file_flags.h"
#include "platform/mounted_volumes.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// The space browser: the home folder, the policy in force and the folders it lists apart. A plain
// value; every operation reads the file system at the moment of the call and never throws.
struct SpaceExplorer {
    std::filesystem::path home;
    ProtectionPolicy policy;
    std::vector<std::filesystem::path> applicationFolders;
    std::vector<std::filesystem::path> sharedFolders;

    // Absent application folders are the policy's; absent shared folders are listed from the data volume.
    SpaceExplorer(std::filesystem::path home, ProtectionPolicy policy,
                  std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt,
                  std::optional<std::vector<std::filesystem::path>> sharedFolders = std::nullopt);

    // What a size walk of `folder` leaves out: never-entered folders (but chosen cleanup roots),
    // personal data, the cloud folders and the shared places only the system reads, less those at
    // or around `folder`, plus Apple's own folders directly in Library and Library/Application Support.
    FolderSkip skip(const std::filesystem::path& folder) const;

    // The cloud folders, relative to the home folder.
    static const std::vector<std::string>& cloudFoldersHomeRelative();

    static const std::set<std::string>& appLibraryExtensions() { return SpaceExplorerNames::appLibraryExtensions(); }
    static const std::set<std::string>& driveSystemNames() { return SpaceExplorerNames::driveSystemNames(); }

    // Listing: the rows of a place, in the browser's order.
    std::vector<ExplorerEntry> entries(const ExplorerPlace& place) const;
    // The row for one path; absent when its status can't be read.
    std::optional<ExplorerEntry> entry(const std::filesystem::path& url) const;
    // How far the engine looks inside a folder.
    ExplorerEntry::Access access(const std::filesystem::path& url) const;
    // A "com.apple." folder directly in ~/Library or ~/Library/Application Support.
    bool isAppleFolder(const std::filesystem::path& url) const;
    // The key's first component under home names a cloud service's folder.
    bool isCloudFolder(std::string_view key, std::string_view homeKey) const;
    static std::string sharedName(const std::filesystem::path& url);

    // Drives: the other mounted volumes (not the root file system, /System/Volumes or the home's device).
    std::vector<ExplorerEntry> drives() const;
    std::vector<ExplorerEntry> drives(const std::vector<platform::MountedVolume>& volumes) const;
    ExplorerEntry::Access accessForDrive(const std::filesystem::path& url) const;
    // The row with its size, file count, newest change and completeness; closed rows and rows that
    // aren't folders or packages come back unchanged.
    ExplorerEntry measure(ExplorerEntry entry) const;
    // A picked row as the cleanup item the move engine moves; `measuring` walks it anew (clone-aware).
    CleanupItem item(const ExplorerEntry& entry, bool measuring) const;
    // One item per move URL of an app's cache row, else the row's one item.
    std::vector<CleanupItem> items(const ExplorerEntry& entry, bool measuring) const;
    // Both on one device; true when either can't be read.
    static bool sameDrive(const std::filesystem::path& a, const std::filesystem::path& b);

    // Move routes and move checks: whether, and by whom, an item may go to the Trash.

    // Who may move an item: only Finder (with the reason), nothing (with the reason), or the program.
    struct MoveRoute {
        enum class Kind { finder, never, tesset };
        Kind kind = Kind::tesset;
        std::string reason;  // empty for `tesset`

        static MoveRoute finder(std::string reason) { return {Kind::finder, std::move(reason)}; }
        static MoveRoute never(std::string reason) { return {Kind::never, std::move(reason)}; }
        static MoveRoute tesset() { return {}; }
        bool operator==(const MoveRoute&) const = default;
    };

    using Deadline = HandPickedCheck::Deadline;

    // The one sentence saying why a hand-picked item must not move; absent when it may. The move engine
    // asks the same check before it moves such an item.
    static std::optional<std::string> moveProblem(const std::filesystem::path& url, Deadline deadline) {
        return HandPickedCheck::problem(url, deadline);
    }

    // How the item can be moved at all; `isDirectory` is true for folders, packages and drives.
    static MoveRoute route(const std::filesystem::path& url, bool isDirectory);
    // Sets a row's `stays` and `viaFinder` from the route of an item the policy lets go.
    static void settleRoute(ExplorerEntry& row, const MoveRoute& route);

    // The nearest enclosing folder (never the item itself, never "/") holding a ".git" entry of any kind.
    static std::optional<std::filesystem::path> repositoryAbove(const std::filesystem::path& url) {
        return HandPickedCheck::repositoryAbove(url);
    }

    // Whether a ".git" entry lies anywhere below the folder: absent when the walk can't start or the
    // deadline passes (the clock is read every 2,000 entries). Links are not followed, mounts not entered.
    static std::optional<bool> containsRepository(const std::filesystem::path& url, Deadline deadline) {
        return HandPickedCheck::containsRepository(url, deadline);
    }

private:
    // The keys the access rules compare with, made once per listing.
    struct AccessKeys;
    // What a move route reads of an item's folder.
    struct RouteFolder {
        bool writable = false;
        std::optional<struct stat> status;  // read only when writable
        uid_t me = 0;
        static RouteFolder of(const std::string& folder);
    };
    // What every entry of a listed folder shares, read once for the whole listing.
    struct ListedFolder;
    // What a move route reads of the item itself: its name, its lstat, its protection flags (absent
    // when it can't be locked or they can't be read) and whether it may be written (access W_OK).
    struct RouteItem {
        std::string_view name;
        const struct stat& status;
        std::function<std::optional<platform::FileFlags>()> flags;
        std::function<bool()> writable;
    };
    static MoveRoute route(const RouteItem& item, bool isDirectory, const RouteFolder& folder);
    ExplorerEntry::Access accessByKey(const std::string& key, const AccessKeys& keys) const;
    static bool isAppleKey(const std::string& key, const AccessKeys& keys);
    std::optional<ExplorerEntry> entryWith(const std::filesystem::path& url, const AccessKeys& keys) const;
    // The row of an item whose lstat was just read. `listed`: the folder it lies in, when the caller
    // lists it; the row's key, verdict and route then come from what the folder already holds.
    ExplorerEntry rowFor(std::filesystem::path url, std::string name, const struct stat& status,
                         const AccessKeys& keys, ListedFolder* listed) const;
    void decideMove(ExplorerEntry& row, const struct stat& status, const std::string& key,
                    ListedFolder* listed) const;
    // The rows of the sorted `names` of `folder`, which `listed` holds open, in their order.
    std::vector<ExplorerEntry> listedRows(const std::filesystem::path& folder, std::vector<std::string>& names,
                                          bool inRepository, const AccessKeys& keys, ListedFolder& listed) const;
};

}  // namespace tesset
