/*
 * Records which object a path names from two separate looks, lstat and platform::itemIdentity, and
 * compares such records later. The JSON form leaves out an unknown birth time, and reading accepts
 * it missing or null.
 */
#include "core/foundation/fingerprint.h"

#include "platform/item_identity.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tesset {

std::optional<Fingerprint> Fingerprint::of(const std::filesystem::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    Fingerprint fingerprint{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), S_ISLNK(st.st_mode),
                            std::nullopt};
    // Only when it is still the same object that lstat saw.
    if (const auto identity = platform::itemIdentity(url);
        identity && identity->device == fingerprint.device && identity->inode == fingerprint.inode)
        fingerprint.bornNanoseconds = identity->bornNanoseconds;
    return fingerprint;
}

// A birth time missing on either side does not count as a difference: 5 against none is the same
// object, 5 against 7 is not. The == operator is stricter, as it also compares isSymbolicLink and
// tells a missing time from a known one.
bool Fingerprint::isSameObject(const Fingerprint& now) const {
    if (device != now.device || inode != now.inode) return false;
    return !bornNanoseconds || !now.bornNanoseconds || *bornNanoseconds == *now.bornNanoseconds;
}

void to_json(nlohmann::json& json, const Fingerprint& fingerprint) {
    json = nlohmann::json{{"device", fingerprint.device},
                          {"inode", fingerprint.inode},
                          {"isSymbolicLink", fingerprint.isSymbolicLink}};
    if (fingerprint.bornNanoseconds) json["bornNanoseconds"] = *fingerprint.bornNanoseconds;
}

void from_json(const nlohmann::json& json, Fingerprint& fingerprint) {
    // Filled in a local first, since at() and get() throw on a missing or mistyped field;
    // `fingerprint` then keeps its old value.
    Fingerprint read;
    read.device = json.at("device").get<uint64_t>();
    read.inode = json.at("inode").get<uint64_t>();
    read.isSymbolicLink = json.at("isSymbolicLink").get<bool>();
    if (auto it = json.find("bornNanoseconds"); it != json.end() && !it->is_null())
        read.bornNanoseconds = it->get<int64_t>();
    fingerprint = read;
}

}  // namespace tesset
