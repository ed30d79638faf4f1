/*
 * Derives an item's list identity and the judgements about who stands behind it from its own
 * fields alone, and converts it to and from JSON. Both directions pass through one list of
 * optional fields, so their keys stay the same.
 */
#include "core/helperlink/background_item.h"

#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

namespace tesset {

std::string BackgroundItem::id() const {
    // Uid 501, name "Sync" and neither identifier nor url give "501:Sync:"; the last colon stays.
    return std::to_string(uid.value_or(-1)) + ":" + identifier.value_or(name) + ":" + url.value_or("");
}

std::string BackgroundItem::kind() const {
    size_t cut = type.find(" (");
    return cut == std::string::npos ? type : type.substr(0, cut);
}

bool BackgroundItem::isApples() const {
    // One sign is enough. The identifier may hold "com.apple." anywhere, not just at its start,
    // and an absent field matches nothing.
    return Text::contains(identifier.value_or(""), "com.apple.") || Text::startsWith(url.value_or(""), "file:///System/") ||
           Text::startsWith(executable.value_or(""), "/System/");
}

bool BackgroundItem::isThirdParty() const {
    return teamIdentifier && *teamIdentifier != "Apple" && !Text::contains(identifier.value_or(""), "com.apple.");
}

// The isApples() test matters for system items that carry no team, which would otherwise be
// flagged.
bool BackgroundItem::isWorthALook() const { return enabled && !teamIdentifier && !isApples(); }

namespace {

template <typename T>
void put(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <typename T>
void take(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    // Cleared first, so an item being reused keeps no old value; a missing key and a null both
    // read as absent, while a wrong type throws.
    value.reset();
    if (auto found = json.find(key); found != json.end() && !found->is_null()) value = found->get<T>();
}

// The fields an item may lack, each under its key; `Item` is const when writing.
template <typename Item, typename Visit>
void eachOptional(Item& item, Visit visit) {
    // A new optional field is added here once, for writing and reading alike.
    visit("uid", item.uid);
    visit("developer", item.developer);
    visit("teamIdentifier", item.teamIdentifier);
    visit("identifier", item.identifier);
    visit("url", item.url);
    visit("executable", item.executable);
}

}  // namespace

void to_json(nlohmann::json& json, const BackgroundItem& item) {
    // This assignment replaces the whole value, so it has to come before the optional keys are put
    // in.
    json = {{"name", item.name}, {"type", item.type}, {"enabled", item.enabled}};
    eachOptional(item, [&](const char* key, const auto& value) { put(json, key, value); });
}

void from_json(const nlohmann::json& json, BackgroundItem& item) {
    item.name = json.at("name").get<std::string>();
    item.type = json.at("type").get<std::string>();
    item.enabled = json.at("enabled").get<bool>();
    eachOptional(item, [&](const char* key, auto& value) { take(json, key, value); });
}

}  // namespace tesset
