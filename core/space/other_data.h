#pragma once
#include "core/foundation/installed_apps.h"
#include "core/foundation/protection_policy.h"
#include "core/space/explorer_entry.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The big stores a person never opens (mail, messages, backups, virtual machines, other apps'
// containers): rows that show only their totals, never what's inside.
namespace tesset::OtherData {

struct Store {
    std::string id;
    std::string title;
    std::vector<std::string> folders;  // relative to the home folder
    bool operator==(const Store&) const = default;
};

const std::vector<Store>& stores();
// Folders (relative to home) no size walk enters.
const std::vector<std::string>& neverWalked();

// The store rows in table order, one row per app group (and its caches), then the macOS row.
std::vector<ExplorerEntry> entries(const std::filesystem::path& home, const ProtectionPolicy& policy,
                                   const std::vector<InstalledApp>& apps);

// A container's name without "group." and a leading team identifier.
std::string bareName(std::string_view name);
bool isApple(std::string_view name);

// Whether a folder holds an app's own data store anywhere inside; absent when the walk can't start
// or passes the deadline (read every 2,000 entries). Links are not followed, mounts not entered.
std::optional<bool> holdsAppData(const std::filesystem::path& url, std::chrono::system_clock::time_point deadline);

}  // namespace tesset::OtherData
