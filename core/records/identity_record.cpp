#include "core/records/identity_record.h"

namespace tesset::IdentityRecord {

nlohmann::json toJson(const platform::ItemIdentity& identity) {
    nlohmann::json j{{"device", identity.device}, {"inode", identity.inode}};
    if (identity.bornNanoseconds) j["born"] = *identity.bornNanoseconds;
    return j;
}

std::optional<platform::ItemIdentity> fromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("device") || !j.contains("inode")) return std::nullopt;
    platform::ItemIdentity identity;
    identity.device = j.at("device").get<uint64_t>();
    identity.inode = j.at("inode").get<uint64_t>();
    if (j.contains("born")) identity.bornNanoseconds = j.at("born").get<int64_t>();
    return identity;
}

}  // namespace tesset::IdentityRecord
