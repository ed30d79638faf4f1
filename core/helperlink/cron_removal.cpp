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

std::string_view lineOf(std::string_view text, const Piece& piece) { return text.substr(piece.start, piece.end - piece.start); }

size_t countOf(std::string_view line, std::string_view text, const std::vector<Piece>& list) {
    size_t count = 0;
    for (const Piece& piece : list) count += compared(lineOf(text, piece)) == line ? 1 : 0;
    return count;
}

// The ending of a line that is followed by another: CR LF when it holds a carriage return.
std::string_view endingOf(std::string_view line) { return line.ends_with('\r') ? "\r\n" : "\n"; }

}  // namespace

std::string_view compared(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return Text::trimmedBlanks(line);
}

std::optional<Removal> removal(std::string_view line, std::string_view text) {
    const auto list = pieces(text);
    for (size_t i = 0; i < list.size(); ++i) {
        if (compared(lineOf(text, list[i])) != line) continue;
        Removal out;
        if (i > 0) {
            // The place is kept as text in the held record, so bytes that aren't UTF-8 are repaired
            // there and here alike when it is looked for again.
            out.place = {Place::Kind::after, Text::repairUTF8(compared(lineOf(text, list[i - 1]))), 0, false};
            for (size_t j = 0; j + 1 < i; ++j) {
                if (Text::repairUTF8(compared(lineOf(text, list[j]))) == out.place.after) ++out.place.before;
            }
        } else {
            out.place.kind = Place::Kind::start;
        }
        const size_t start = list[i].start;
        const size_t end = list[i].end;
        out.place.unterminated = end == text.size();
        std::string_view own = lineOf(text, list[i]);
        const bool carriageReturn = own.ends_with('\r');
        if (carriageReturn) own.remove_suffix(1);
        out.kept.bytes = std::string(own);
        out.kept.ending = out.place.unterminated ? (carriageReturn ? "\r" : "") : (carriageReturn ? "\r\n" : "\n");
        out.kept.count = countOf(line, text, list);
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

std::optional<std::string> puttingBack(std::string_view line, const Kept& kept, std::string_view text,
                                       const Place& place) {
    const auto list = pieces(text);
    if (countOf(line, text, list) >= kept.count) return std::nullopt;
    // Its own ending; one without a line feed only where nothing follows it.
    const auto ending = [&](bool last, std::string_view neighbour) -> std::string_view {
        if (!kept.ending) return place.unterminated && last ? "" : neighbour;
        if (!last && !kept.ending->ends_with('\n')) return neighbour;
        return *kept.ending;
    };
    std::string out;
    out.reserve(text.size() + kept.bytes.size() + 4);
    if (place.kind == Place::Kind::start) {
        const std::string_view neighbour = list.empty() ? "\n" : endingOf(lineOf(text, list.front()));
        return out.append(kept.bytes).append(ending(text.empty(), neighbour)).append(text);
    }
    if (place.kind == Place::Kind::after) {
        std::optional<Piece> found;
        size_t seen = 0;
        for (const Piece& piece : list) {
            if (Text::repairUTF8(compared(lineOf(text, piece))) != place.after) continue;
            found = piece;
            if (seen++ == place.before) break;
        }
        if (found) {
            const Piece piece = *found;
            const std::string_view neighbour = endingOf(lineOf(text, piece));
            if (piece.end < text.size()) {
                const bool last = piece.end + 1 == text.size();
                return out.append(text.substr(0, piece.end + 1))
                    .append(kept.bytes)
                    .append(ending(last, neighbour))
                    .append(text.substr(piece.end + 1));
            }
            // After an unterminated last line: that line is ended first (a carriage return it has
            // stays its own).
            return out.append(text).append(text.ends_with('\r') ? "\n" : neighbour).append(kept.bytes).append(ending(true, neighbour));
        }
    }
    out = adding(kept.bytes, text);
    if (kept.ending == "\r\n") out.insert(out.size() - 1, "\r");
    return out;
}

}  // namespace tesset::CronRemoval
