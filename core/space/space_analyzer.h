#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/folder_skip.h"
#include "core/foundation/protection_policy.h"
#include "core/space/apfs_container.h"
#include "core/space/disk_figures.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// A big item whose size the caller already knows (found by name and size), perhaps in a place the
// home walk skips.
struct KnownSpaceItem {
    std::string title;
    std::filesystem::path url;
    int64_t bytes = 0;
    bool operator==(const KnownSpaceItem&) const = default;
};

// Where the startup disk's space goes: what macOS reports for its volumes, what the engine measures
// in apps, home and shared folders, and what is left unexplained. It never changes anything.
struct SpaceAnalyzer {
    std::filesystem::path home;
    ProtectionPolicy policy;
    std::shared_ptr<const CommandRunning> runner;
    std::vector<std::filesystem::path> applicationFolders;
    std::vector<std::filesystem::path> sharedFolders;
    std::optional<std::filesystem::path> userTemporaryFolder;  // absent: no temporary row
    std::vector<std::filesystem::path> lookedInside;  // protected folders the user asked to look inside
    std::vector<KnownSpaceItem> knownItems;
    std::vector<SpaceBreakdown::Part> alreadyMeasured;  // rows the caller measured itself
    // Names the device that holds a path; the file system's answer unless a test gives its own.
    std::function<std::optional<std::string>(const std::filesystem::path&)> deviceOf;

    // Absent application folders are "/Applications" and ~/Applications; absent shared folders are
    // listed from the data volume.
    SpaceAnalyzer(std::filesystem::path home, ProtectionPolicy policy, std::shared_ptr<const CommandRunning> runner,
                  std::optional<std::vector<std::filesystem::path>> applicationFolders = std::nullopt,
                  std::optional<std::vector<std::filesystem::path>> sharedFolders = std::nullopt,
                  std::optional<std::filesystem::path> userTemporaryFolder = std::nullopt);

    // Runs the tools and the walks one after another; never fails (failures give a smaller breakdown
    // or a note). `progress` may be called from any thread.
    SpaceBreakdown analyze(const std::function<void(const std::string&)>& progress = nullptr) const;

    // The reported side only; absent when the volumes can't be read or the home's volume isn't listed.
    std::optional<DiskFigures> figures() const;

    // The personal-data folders, then the policy's never-entered folders.
    std::vector<std::filesystem::path> homeFoldersSkipped() const;
    // What the home walk leaves out: the folders above, the application folders, and Apple's own
    // folders directly in Library and Library/Application Support.
    FolderSkip homeSkip() const;

    // Personal data and other apps' data that the home walk never enters, relative to the home folder.
    static const std::vector<std::string>& personalDataHomeRelative();
    // Shared places only the system reads, which the shared-folder walk never enters.
    static const std::vector<std::string>& sharedFoldersSkipped();
    // Folders (relative to home) inside which "com.apple." folders are Apple's own and skipped.
    static const std::vector<std::string>& appleFolderParents();
    // APFS roles that make a volume part of the system.
    static const std::set<std::string>& systemRoles();
    // The folders directly in home that are protected unless the user looks inside.
    static const std::vector<std::string>& protectedFolderNames();

    // The system's own rows of one container, given the volume that holds the data.
    static DiskFigures figures(const APFSContainer& container, const APFSContainer::Volume& data);
    // The BSD name (such as "disk3s5") of the volume holding `url`: the mount with the path's device
    // numbers, its source without "/dev/"; absent for a source elsewhere ("overlay", "tmpfs").
    static std::optional<std::string> device(const std::filesystem::path& url);
    static std::optional<std::string> device(const std::filesystem::path& url, std::string_view mountInfo);
    // The names of the snapshot tool's output: trimmed lines that begin with "com.apple.".
    static std::vector<std::string> snapshotNames(std::string_view output);

    // The per-user folder that holds the user's temporary and cache folders; absent on a system
    // without one (this one).
    static std::optional<std::filesystem::path> findUserTemporaryFolder();
    // The same from the temporary directory's path: its parent, only under /private/var/folders/.
    static std::optional<std::filesystem::path> userTemporaryFolderFrom(std::string_view temporaryDirectory);

    // The protected folders (but iCloud Drive) that are real folders in home.
    static std::vector<std::filesystem::path> defaultProtectedFolders(const std::filesystem::path& home);
    // The names in home that look like a cloud service's folder, as they are.
    static std::vector<std::string> cloudFolderNames(const std::filesystem::path& home);
    // The URLs that no other URL of the list contains, once per key, in input order.
    static std::vector<std::filesystem::path> outermost(const std::vector<std::filesystem::path>& urls);
    // Whether `url` or a folder on its way strictly below `below` is skipped by `skip`.
    static bool isInside(const std::filesystem::path& url, const FolderSkip& skip, const std::filesystem::path& below);

    static constexpr double listingTimeout = 30;
    static constexpr double snapshotTimeout = 20;
};

}  // namespace tesset
