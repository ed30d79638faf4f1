#pragma once
#include <optional>
#include <string>
#include <string_view>

// The text edits of turning a crontab line off and putting it back. They work on the crontab's
// bytes as they are: nothing is decoded, and every byte they don't cut or add stays.
namespace tesset::CronRemoval {

// Where a turned-off line stood: after a line (trimmed of blanks and of a carriage return ending it),
// at the start, or unknown (put back at the end).
struct Place {
    enum class Kind { end, start, after } kind = Kind::end;
    std::string after;
    bool operator==(const Place&) const = default;
};

struct Removal {
    std::string text;  // the text without the line
    Place place;       // where it stood
    bool operator==(const Removal&) const = default;
};

// The text without the first line that, trimmed of blanks (and of one carriage return ending it),
// equals `line`, with the line before it; absent when there is none. Exactly that line's bytes go,
// with its line feed (the last line's goes with the line feed before it).
std::optional<Removal> removal(std::string_view line, std::string_view text);
// removal()'s text alone.
std::optional<std::string> removing(std::string_view line, std::string_view text);
// The text with trailing empty lines collapsed to one line feed, then `line` and a line feed.
std::string adding(std::string_view line, std::string_view text);
// The text with `line` back in its place: after the first line that still reads as `place.after`, or
// at the start; at the end (as adding()) when the place is unknown or that line is gone. The line
// ends like the line before it (CR LF or LF).
std::string puttingBack(std::string_view line, std::string_view text, const Place& place);

}  // namespace tesset::CronRemoval
