#include "core/helperlink/cron_removal.h"

#include "core/foundation/text.h"

#include <optional>
#include <vector>

namespace tesset::CronRemoval {

namespace {

// One line of a text: [start, end) without its line feed.
struct Piece {
    size_t start = 0;
    size_t end = 0;
};

std::vector<Piece> pieces(std::string_view text) {
    std::vector<Piece> out;
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // Nothing after a final line feed is a line of its own.
            if (start < text.size()) out.push_back({start, text.size()});
            return out;
        }
        out.push_back({start, end});
        start = end + 1;
    }
}

// A line as it is compared: without a carriage return ending it and trimmed of blanks.
std::string_view compared(std::string_view text, const Piece& piece) {
    std::string_view line = text.substr(piece.start, piece.end - piece.start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return Text::trimmedBlanks(line);
}

}  // namespace

std::optional<Removal> removal(std::string_view line, std::string_view text) {
    const auto list = pieces(text);
    for (size_t i = 0; i < list.size(); ++i) {
        if (compared(text, list[i]) != line) continue;
        Removal out;
        if (i > 0) {
            // The place is kept as text in the held record, so bytes that aren't UTF-8 are repaired
            // there and here alike when it is looked for again.
            out.place = {Place::Kind::after, Text::repairUTF8(compared(text, list[i - 1])), 0, false};
            for (size_t j = 0; j + 1 < i; ++j) {
                if (Text::repairUTF8(compared(text, list[j])) == out.place.after) ++out.place.before;
            }
        } else {
            out.place.kind = Place::Kind::start;
        }
        const size_t start = list[i].start;
        const size_t end = list[i].end;
        out.place.unterminated = end == text.size();
        const size_t cut = out.place.unterminated ? end : end + 1;
        out.text.reserve(text.size() - (cut - start));
        out.text.append(text.substr(0, start)).append(text.substr(cut));
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> removing(std::string_view line, std::string_view text) {
    auto found = removal(line, text);
    if (!found) return std::nullopt;
    return std::move(found->text);
}

std::string adding(std::string_view line, std::string_view text) {
    std::string out(text);
    while (out.size() >= 2 && out.ends_with("\n\n")) out.pop_back();
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line;
    out += '\n';
    return out;
}

std::string puttingBack(std::string_view line, std::string_view text, const Place& place) {
    if (place.kind == Place::Kind::start) {
        if (text.empty() && place.unterminated) return std::string(line);
        const bool crlf = text.find('\n') != std::string_view::npos && text.substr(0, text.find('\n')).ends_with('\r');
        return std::string(line).append(crlf ? "\r\n" : "\n").append(text);
    }
    if (place.kind == Place::Kind::after) {
        std::optional<Piece> found;
        size_t seen = 0;
        for (const Piece& piece : pieces(text)) {
            if (Text::repairUTF8(compared(text, piece)) != place.after) continue;
            found = piece;
            if (seen++ == place.before) break;
        }
        if (found) {
            const Piece piece = *found;
            const bool crlf = piece.end > piece.start && text[piece.end - 1] == '\r';
            const std::string_view ending = crlf ? "\r\n" : "\n";
            const bool last = piece.end + 1 >= text.size();
            // An unterminated last line that goes back last is unterminated again.
            const std::string_view lineEnding = place.unterminated && last ? "" : ending;
            std::string out;
            out.reserve(text.size() + line.size() + 2 * ending.size());
            if (piece.end < text.size()) {
                out.append(text.substr(0, piece.end + 1)).append(line).append(lineEnding).append(text.substr(piece.end + 1));
            } else {
                out.append(text).append(ending).append(line).append(lineEnding);
            }
            return out;
        }
    }
    return adding(line, text);
}

}  // namespace tesset::CronRemoval
