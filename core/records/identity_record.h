#pragma once
#include "platform/item_identity.h"

#include <nlohmann/json.hpp>

#include <optional>

// An item's identity as journals store it: {"device", "inode", "born"?}.
namespace tesset::IdentityRecord {

nlohmann::json toJson(const platform::ItemIdentity& identity);
// Absent when `j` isn't such a record.
std::optional<platform::ItemIdentity> fromJson(const nlohmann::json& j);

}  // namespace tesset::IdentityRecord
