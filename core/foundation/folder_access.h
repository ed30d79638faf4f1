#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Which guarded folders the foreground application could read and which it was refused.
struct FolderAccessRecord {
    std::vector<std::string> allowed;  // standardised paths, sorted ascending
    std::vector<std::string> refused;  // standardised paths, sorted ascending
    std::optional<Date> checkedAt;

    bool operator==(const FolderAccessRecord&) const = default;
};

nlohmann::json toJson(const FolderAccessRecord& record);
// Absent unless `allowed` and `refused` are lists of text and `checkedAt`, when present, a date.
std::optional<FolderAccessRecord> folderAccessRecordFromJson(const nlohmann::json& json);

namespace FolderAccess {

// Whether the system asks the user before the path is read (Desktop, Documents, Downloads,
// cloud folders, anything under /Volumes). Paths compare exactly after resolving links.
bool asksPermission(const std::filesystem::path& url, const std::filesystem::path& home);

struct AgentRoots {
    std::vector<std::filesystem::path> look;
    std::vector<std::filesystem::path> leave;
    bool operator==(const AgentRoots&) const = default;
};
// The roots the background agent may read without a prompt; both lists keep the roots' order.
AgentRoots agentRoots(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& home,
                      const FolderAccessRecord& record, bool fullDiskAccess);

}  // namespace FolderAccess

// `folder-access.json` in the support directory.
struct FolderAccessStore {
    std::filesystem::path directory;

    std::filesystem::path file() const { return directory / "folder-access.json"; }
    // The empty record on any problem.
    FolderAccessRecord load() const;
    // Stores what the front end could read; writes only when the outcome changed. Never fails.
    void record(const std::vector<std::filesystem::path>& roots, const std::vector<std::filesystem::path>& notAllowed,
                const std::filesystem::path& home, Date now) const;
};

namespace FullDiskAccess {

// Probes the home folder's Trash: true when it opens, false when refused, absent when the probe
// cannot tell (no Trash folder).
std::optional<bool> isGranted(const std::filesystem::path& home);
// The System Settings link to the Full Disk Access list.
inline const std::string settingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

}  // namespace FullDiskAccess

}  // namespace tesset
