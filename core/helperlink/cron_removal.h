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
    size_t before = 0;          // after: how many lines reading as `after` stood before that one
    bool unterminated = false;  // it was the last line and had no line feed
    bool operator==(const Place&) const = default;
};

struct Removal {
    std::string text;  // the text without the line
    Place place;       // where it stood
    bool operator==(const Removal&) const = default;
};

// The text without the first line that, trimmed of blanks (and of one carriage return ending it),
// equals `line`, with its place; absent when there is none. Exactly that line's bytes go, with its
// own line feed when it has one.
std::optional<Removal> removal(std::string_view line, std::string_view text);
// removal()'s text alone.
std::optional<std::string> removing(std::string_view line, std::string_view text);
// The text with trailing empty lines collapsed to one line feed, then `line` and a line feed.
std::string adding(std::string_view line, std::string_view text);
// The text with `line` back in its place: after the line that reads as `place.after` with
// `place.before` such lines before it (the last of them when there are fewer now), or at the start;
// at the end (as adding()) when the place is unknown or no line reads so. The line ends like the
// line before it (CR LF or LF), or with nothing when it was an unterminated last line and is again.
std::string puttingBack(std::string_view line, std::string_view text, const Place& place);

}  // namespace tesset::CronRemoval
