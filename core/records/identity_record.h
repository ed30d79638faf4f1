#pragma once
#include "platform/item_identity.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// An item's identity as journals store it: {"born"?, "device", "inode"}.
namespace tesset::IdentityRecord {

nlohmann::json toJson(const platform::ItemIdentity& identity);
// The same written straight into `out`, byte for byte what JsonIO::encode gives for toJson's tree:
// a journal line goes out before every move.
void appendJson(std::string& out, const platform::ItemIdentity& identity);
// Absent when `j` isn't such a record (no object, or no device or inode); a value of the wrong type
// throws a JSON error.
std::optional<platform::ItemIdentity> fromJson(const nlohmann::json& j);

}  // namespace tesset::IdentityRecord
