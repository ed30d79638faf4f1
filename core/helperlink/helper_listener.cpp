/*
 * Maps a listener to a JSON object and back; an optional that to_json leaves out comes back
 * absent.
 */
#include "core/helperlink/helper_listener.h"

#include <nlohmann/json.hpp>

namespace tesset {

void to_json(nlohmann::json& json, const HelperListener& listener) {
    json = {{"pid", listener.pid}, {"name", listener.name}, {"addresses", listener.addresses}};
    if (listener.path) json["path"] = *listener.path;
    if (listener.user) json["user"] = *listener.user;
}

void from_json(const nlohmann::json& json, HelperListener& listener) {
    listener.pid = json.at("pid").get<int32_t>();
    listener.name = json.at("name").get<std::string>();
    listener.addresses = json.at("addresses").get<std::vector<std::string>>();
    // The target may hold an earlier listener, so both optionals are emptied first; otherwise a
    // record without "user" would keep the old one.
    listener.path.reset();
    listener.user.reset();
    // A null counts as absent, like a missing key.
    if (auto found = json.find("path"); found != json.end() && !found->is_null()) listener.path = found->get<std::string>();
    if (auto found = json.find("user"); found != json.end() && !found->is_null()) listener.user = found->get<uint32_t>();
}

}  // namespace tesset
