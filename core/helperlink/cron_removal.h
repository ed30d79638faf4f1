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

// A turned-off line as it stood, so that it goes back byte for byte.
struct Kept {
    std::string bytes;  // its own bytes, blanks included, without its ending
    // "\n", "\r\n", or "" or "\r" for a last line without a line feed. Absent (records from before
    // endings were kept): it ends like the line before it.
    std::optional<std::string> ending;
    size_t count = 1;  // how many lines of the table read as it, itself included
    bool operator==(const Kept&) const = default;
};

struct Removal {
    std::string text;  // the text without the line
    Place place;       // where it stood
    Kept kept;         // what it was
    bool operator==(const Removal&) const = default;
};

// A line as lines are compared: trimmed of blanks and of one carriage return ending it.
std::string_view compared(std::string_view line);
// The text without the first line that, compared, equals `line`, with its place; absent when there
// is none. Exactly that line's bytes go, with its own line feed when it has one.
std::optional<Removal> removal(std::string_view line, std::string_view text);
// removal()'s text alone.
std::optional<std::string> removing(std::string_view line, std::string_view text);
// The text with trailing empty lines collapsed to one line feed, then `line` and a line feed.
std::string adding(std::string_view line, std::string_view text);
// The text with the kept line back in its place, or absent when the text already holds `kept.count`
// lines that, compared, equal `line`. Its place: after the line that reads as `place.after` with `place.before`
// such lines before it (the last of them when there are fewer now), or at the start; at the end (as
// adding()) when the place is unknown or no line reads so. It ends with its own ending; a line
// that had none goes back without one only where it is last again, else it ends like its
// neighbour. Put back into the text removal() left, the text is again byte for byte what it was.
std::optional<std::string> puttingBack(std::string_view line, const Kept& kept, std::string_view text,
                                       const Place& place);

}  // namespace tesset::CronRemoval
