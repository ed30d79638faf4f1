/*
 * Reads the crontabs of one folder and carries them as JSON. Names are gathered and sorted first;
 * then a name must pass isUserName before CronTabStore::readPlain gets its path, and the bytes
 * become valid UTF-8 before they are stored as text.
 */
#include "core/helperlink/helper_cron_table.h"

#include "core/foundation/text.h"
#include "core/helperlink/cron_tab_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tesset {

std::vector<HelperCronTable> HelperCronTable::read(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    // A folder that is missing or can't be opened gives an empty list, the same as one without
    // tables.
    if (error) return {};
    for (const auto& entry : listing) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());  // byte order of UTF-8 is code-point order
    std::vector<HelperCronTable> out;
    for (const auto& name : names) {
        if (!isUserName(name)) continue;
        auto plain = CronTabStore::readPlain((std::filesystem::path(folder) / name).string());
        if (!plain) continue;
        // JSON text must be UTF-8: by default nlohmann's dump throws on other bytes, so one odd
        // crontab would spoil the whole reply.
        out.push_back({name, Text::repairUTF8(plain->bytes), plain->cut});
    }
    return out;
}

bool HelperCronTable::isUserName(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

void to_json(nlohmann::json& json, const HelperCronTable& table) {
    json = {{"user", table.user}, {"text", table.text}};
    if (table.cut) json["cut"] = true;
}

void from_json(const nlohmann::json& json, HelperCronTable& table) {
    table.user = json.at("user").get<std::string>();
    table.text = json.at("text").get<std::string>();
    // Looked up with find because the writer omits a false "cut"; at() would throw for tables read
    // whole.
    auto cut = json.find("cut");
    table.cut = cut != json.end() && cut->get<bool>();
}

}  // namespace tesset
