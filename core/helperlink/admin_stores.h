#pragma once
#include "core/foundation/disk_usage.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// The size of one store only an administrator can read.
struct AdminStoreTotal {
    std::string id;  // a place's id, or "accounts"
    int64_t bytes = 0;
    bool complete = false;
    bool operator==(const AdminStoreTotal&) const = default;
};

// All three keys are written and required (nlohmann::json::exception otherwise).
void to_json(nlohmann::json& json, const AdminStoreTotal& total);
void from_json(const nlohmann::json& json, AdminStoreTotal& total);

// Measures, as root, the stores of the data volume that only an administrator can read, and the
// other accounts' home folders as one total.
namespace AdminStores {

struct Place {
    std::string_view id;
    std::string_view path;  // relative to the data volume's root
};
// In measuring order; "rosetta" lies inside "private".
const std::vector<Place>& places();
// Relative to the data volume's root; no walk enters them.
const std::vector<std::string>& neverWalked();
inline constexpr std::string_view accountsID = "accounts";
// Store id to (title, detail).
const std::map<std::string, std::pair<std::string, std::string>>& wording();

// The places that are real folders, in order, then "accounts" when another account's home was
// measured: never the caller's own, root's, or "Shared". Every walk shares the one deadline; none
// downloads cloud files. Never fails.
std::vector<AdminStoreTotal> measure(const std::filesystem::path& root, const std::filesystem::path& users,
                                     uint32_t caller, WalkDeadline deadline);

}  // namespace AdminStores

}  // namespace tesset
