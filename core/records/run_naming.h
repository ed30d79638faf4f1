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

// Why an item whose path isn't valid UTF-8 stays: the Trash and receipts keep names as text.
inline constexpr const char* notText = "Its name isn't valid text, so it couldn't be found again to put it back.";

// "yyyyMMdd-HHmmss-" in local time and six random lower-case hexadecimal digits.
std::string makeRunID();
std::string makeRunID(std::chrono::system_clock::time_point now);

// The URL's path without a trailing "/".
std::string pathText(const std::filesystem::path& url);

}  // namespace tesset::RunNaming
