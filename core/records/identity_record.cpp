/*
 * Converts an item's identity to and from its journal form. One field list, IdentityFields, drives
 * the tree, the direct text and the reading, so a key added there reaches all three.
 */
#include "core/records/identity_record.h"

#include "core/records/record_fields.h"

#include <type_traits>

namespace tesset::IdentityRecord {

namespace {

// Keys in sorted order (record_fields.h).
struct IdentityFields {
    // Identity is const when writing and mutable when reading.
    template <class Identity, class Field>
    void operator()(Identity& identity, Field&& field) const {
        field("born", identity.bornNanoseconds);
        field("device", identity.device);
        field("inode", identity.inode);
    }
};

}  // namespace

nlohmann::json toJson(const platform::ItemIdentity& identity) {
    nlohmann::json j;
    RecordFields::put(j, identity, IdentityFields{});
    return j;
}

void appendJson(std::string& out, const platform::ItemIdentity& identity) {
    RecordFields::append(out, identity, IdentityFields{});
}

std::optional<platform::ItemIdentity> fromJson(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("device") || !j.contains("inode")) return std::nullopt;
    // Read leniently through the same fields: journals written before the strict readers are read as they were.
    platform::ItemIdentity identity;
    IdentityFields{}(identity, [&](const char* key, auto& value) {
        const auto found = j.find(key);
        // Only "born" can be missing here, as the other two were checked above; it then keeps its
        // default.
        if (found == j.end()) return;
        using Value = std::remove_cvref_t<decltype(value)>;
        // Read as a plain number, so a stored null throws instead of counting as absent.
        if constexpr (std::is_same_v<Value, std::optional<int64_t>>)
            value = found->get<int64_t>();
        else
            value = found->get<Value>();
    });
    return identity;
}

}  // namespace tesset::IdentityRecord
