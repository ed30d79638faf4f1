#pragma once
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One user's cron table as the privileged helper read it.
struct HelperCronTable {
    std::string user;  // the file's name, the owner's short name
    std::string text;  // at most the first 262,144 bytes, as UTF-8 (a cut character becomes U+FFFD)
    bool cut = false;  // the file is longer: `text` is only its start

    // The folder of the per-user crontabs.
    static constexpr std::string_view folder = "/usr/lib/cron/tabs";

    // Every plain file with a user's name in the folder, sorted by name; links, folders, pipes and
    // other names are left out, and a file whose read fails is listed with empty text. Never fails.
    static std::vector<HelperCronTable> read(const std::string& folder);
    // Could be a user's short name: 1 to 64 ASCII letters, digits, ".", "_" or "-", not starting
    // with "." or "-". Such a name never leaves the folder it is joined to.
    static bool isUserName(std::string_view name);

    bool operator==(const HelperCronTable&) const = default;
};

// "user" and "text" are required when reading (nlohmann::json::exception otherwise); "cut" is written
// only when true, and a table without it was read whole.
void to_json(nlohmann::json& json, const HelperCronTable& table);
void from_json(const nlohmann::json& json, HelperCronTable& table);

}  // namespace tesset
