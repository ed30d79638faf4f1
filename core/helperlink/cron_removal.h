#pragma once
#include <optional>
#include <string>
#include <string_view>

// The two text edits of turning a crontab line off and putting it back.
namespace tesset::CronRemoval {

// The text without the first line that, trimmed of blanks (and of one carriage return ending it),
// equals `line`; absent when there is none. The removed line's line feed goes with it.
std::optional<std::string> removing(std::string_view line, std::string_view text);
// The text with trailing empty lines collapsed to one line feed, then `line` and a line feed.
std::string adding(std::string_view line, std::string_view text);

}  // namespace tesset::CronRemoval
