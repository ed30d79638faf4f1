#include "core/foundation/fingerprint.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace tesset {

std::optional<Fingerprint> Fingerprint::of(const std::filesystem::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    return Fingerprint{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), S_ISLNK(st.st_mode)};
}

void to_json(nlohmann::json& json, const Fingerprint& fingerprint) {
    json = nlohmann::json{{"device", fingerprint.device},
                          {"inode", fingerprint.inode},
                          {"isSymbolicLink", fingerprint.isSymbolicLink}};
}

void from_json(const nlohmann::json& json, Fingerprint& fingerprint) {
    Fingerprint read;
    read.device = json.at("device").get<uint64_t>();
    read.inode = json.at("inode").get<uint64_t>();
    read.isSymbolicLink = json.at("isSymbolicLink").get<bool>();
    fingerprint = read;
}

}  // namespace tesset
