#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

// Names a run and its items are recorded under, shared by the move engine and the savings in place.
namespace tesset::RunNaming {

// Item IDs of the savings in place begin with these; put-back and the Trash's look tell them by it.
inline constexpr std::string_view clonePrefix = "files.clone:";
inline constexpr std::string_view compressPrefix = "files.compress:";

// Rules whose items later readers tell apart by their IDs ("<rule>:<what>"): the emptier asks for the
// copy that was kept, the freed report counts them as duplicates.
inline constexpr std::string_view duplicateRule = "files.duplicate";
inline constexpr std::string_view similarRule = "files.similar";
// Whether `itemID` names an item of `rule`.
inline bool ofRule(std::string_view itemID, std::string_view rule) {
    return itemID.size() > rule.size() && itemID.starts_with(rule) && itemID[rule.size()] == ':';
}

// Item IDs of the startup items and cron lines the security review turned off outside the Trash.
inline constexpr const char* securitySystemPrefix = "security.system:";
inline constexpr const char* securityCronPrefix = "security.cron:";
inline bool turnedOffBySecurity(std::string_view itemID) {
    return itemID.starts_with(securitySystemPrefix) || itemID.starts_with(securityCronPrefix);
}

// Why an item whose path isn't valid UTF-8 stays: the Trash and receipts keep names as text.
inline constexpr const char* notText = "Its name isn't valid text, so it couldn't be found again to put it back.";

// "yyyyMMdd-HHmmss-" in local time and six random lower-case hexadecimal digits.
std::string makeRunID();
std::string makeRunID(std::chrono::system_clock::time_point now);

// The URL's path without a trailing "/".
std::string pathText(const std::filesystem::path& url);

}  // namespace tesset::RunNaming
