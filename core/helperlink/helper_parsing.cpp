/*
 * Turns line-based tool output into records. The two record parsers keep one unfinished record
 * while eachLine feeds them lines; the start of the next record completes it, and a last call
 * after the loop completes the final one. Lines that fit no open record are skipped, so damaged or
 * unfamiliar output costs records or fields rather than failing the whole parse.
 * profileIdentifiers needs no such state, since one line holds one whole result.
 */
#include "core/helperlink/helper_parsing.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/text.h"
#include "platform/processes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tesset::HelperParsing {

namespace {

// Pieces of the text between line feeds.
template <typename Each>
void eachLine(std::string_view text, Each&& each) {
    size_t start = 0;
    // With <= the piece after the last line feed is passed on too: "a\n" gives "a" and then an
    // empty piece, and empty text gives one empty piece. Callers therefore have to tolerate empty
    // lines. The pieces are views into `text` and live no longer than it does.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        each(text.substr(start, end - start));
        start = end + 1;
    }
}

// The code points of UTF-8 text; an invalid sequence reads as U+FFFD.
std::vector<UChar32> codePoints(std::string_view text) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves `i` past the sequence it read, valid or not, so the loop ends on malformed
        // input as well.
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Reads the number that follows the "Records for UID" header: " 501 : x" is trimmed, the run stops
// at the blank, and 501 results. A minus sign belongs to the run, so "-2" stays negative. Without
// a number the result is absent, and the records below that header carry no uid.
std::optional<int64_t> userID(std::string_view rest) {
    std::string_view trimmed = Text::trimmedBlanks(rest);
    const size_t end =
        Text::leadingRun(trimmed, [](char32_t c) { return c == '-' || u_isdigit(static_cast<UChar32>(c)); });
    // Digits of other scripts stay in the run but don't read as a number.
    return DecimalInteger::parse(trimmed.substr(0, end));
}

// True for a line such as "#12:", which starts a record. A line with text after the colon, such as
// "#1: name", ends in something else and doesn't start one.
bool isNumberedLine(std::string_view line) {
    if (line.size() < 2 || line.front() != '#' || line.back() != ':') return false;
    for (UChar32 c : codePoints(line.substr(1, line.size() - 2)))
        if (!u_isdigit(c)) return false;
    return true;
}

bool startsWithLetter(std::string_view key) {
    auto points = codePoints(key);
    return !points.empty() && u_isUAlphabetic(points.front());
}

// The text "(null)" stands for a value the tool didn't have, so it reads as absent, just like a
// key that never appeared.
std::optional<std::string> present(const std::map<std::string, std::string>& record, const std::string& key) {
    auto found = record.find(key);
    if (found == record.end() || found->second == "(null)") return std::nullopt;
    return found->second;
}

}  // namespace

std::vector<HelperListener> listeningPrograms(std::string_view text, const PathLookup& pathOf) {
    std::vector<HelperListener> out;
    // A plain value and a flag rather than an optional: GCC 12 at -O3 misreads the optional's vector as uninitialised.
    HelperListener current;
    // True from a readable "p" line until the record is stored. While it is false, "c", "u" and
    // "n" lines are dropped, so the fields of a process whose pid didn't parse can't land on
    // another one.
    bool open = false;
    auto complete = [&] {
        if (!open) return;
        current.path = pathOf ? pathOf(current.pid) : std::nullopt;
        out.push_back(std::move(current));
        // A moved-from optional still counts as set, so without a fresh value the next process
        // could inherit this one's user.
        current = HelperListener{};
        open = false;
    };
    eachLine(text, [&](std::string_view line) {
        if (line.empty()) return;
        std::string_view value = line.substr(1);
        switch (line.front()) {
            case 'p': {
                // Runs before the new pid is read, so the previous record is stored even when this
                // line turns out to be unusable.
                complete();
                auto pid = DecimalInteger::parse(value);
                if (pid && *pid >= std::numeric_limits<int32_t>::min() && *pid <= std::numeric_limits<int32_t>::max()) {
                    current.pid = static_cast<int32_t>(*pid);
                    open = true;
                }
                break;
            }
            case 'c':
                if (open) current.name = std::string(value);
                break;
            case 'u':
                if (open) {
                    auto user = DecimalInteger::parse(value);
                    // An unreadable or out-of-range user leaves the field absent instead of
                    // keeping a value from an earlier "u" line.
                    current.user.reset();
                    if (user && *user >= 0 && *user <= std::numeric_limits<uint32_t>::max()) {
                        current.user = static_cast<uint32_t>(*user);
                    }
                }
                break;
            case 'n':
                // A process can list the same address for several sockets; only the first is kept,
                // in the order met.
                if (open && std::find(current.addresses.begin(), current.addresses.end(), value) ==
                                   current.addresses.end()) {
                    current.addresses.emplace_back(value);
                }
                break;
            default: break;
        }
    });
    complete();
    return out;
}

std::vector<BackgroundItem> backgroundItems(std::string_view text) {
    std::vector<BackgroundItem> out;
    std::optional<int64_t> uid;
    std::optional<std::map<std::string, std::string>> record;
    auto finish = [&] {
        // A record without a "Name" is dropped, so the caller sees no nameless items.
        if (record && record->contains("Name")) {
            BackgroundItem item;
            item.uid = uid;
            item.name = record->at("Name");
            item.developer = present(*record, "Developer Name");
            item.teamIdentifier = present(*record, "Team Identifier");
            item.type = record->contains("Type") ? record->at("Type") : "unknown";
            if (auto found = record->find("Disposition"); found != record->end()) {
                // "disabled" wins if the text holds both words.
                item.enabled = Text::contains(found->second, "enabled") && !Text::contains(found->second, "disabled");
            }
            if (auto found = record->find("Identifier"); found != record->end()) item.identifier = found->second;
            item.url = present(*record, "URL");
            item.executable = present(*record, "Executable Path");
            out.push_back(std::move(item));
        }
        record.reset();
    };
    eachLine(text, [&](std::string_view raw) {
        std::string_view line = Text::trimmedBlanks(raw);
        static constexpr std::string_view header = "Records for UID";
        if (Text::startsWith(line, header)) {
            // Must come before the uid changes, because finish stamps the open record with the
            // current uid. The new uid then holds for the numbered records up to the next header.
            finish();
            uid = userID(line.substr(header.size()));
            return;
        }
        if (isNumberedLine(line)) {
            finish();
            record.emplace();
            return;
        }
        size_t colon = line.find(':');
        if (!record || colon == std::string_view::npos) return;
        std::string key(Text::trimmedBlanks(line.substr(0, colon)));
        // The first value of a key stays and later repeats are ignored. Keys that don't begin with
        // a letter, such as the "#1" of an embedded list entry, aren't fields of the item.
        if (key == "Embedded Item Identifiers" || record->contains(key) || !startsWithLetter(key)) return;
        (*record)[key] = std::string(Text::trimmedBlanks(line.substr(colon + 1)));
    });
    finish();
    return out;
}

std::vector<std::string> profileIdentifiers(std::string_view output) {
    static constexpr std::string_view marker = "profileIdentifier:";
    std::vector<std::string> identifiers;
    eachLine(output, [&](std::string_view line) {
        size_t at = line.find(marker);
        if (at == std::string_view::npos) return;
        std::string_view rest = line.substr(at + marker.size());
        size_t first = rest.find_first_not_of(" \t");
        if (first == std::string_view::npos) return;
        identifiers.emplace_back(rest.substr(first, rest.find_last_not_of(" \t") - first + 1));
    });
    return identifiers;
}

std::optional<std::string> executablePath(int32_t pid) {
    auto raw = platform::Processes::executablePath(pid);
    if (!raw) return std::nullopt;
    // A path is plain bytes and needn't be UTF-8. Where bytes were replaced the result is fit to
    // show, but may no longer open the file.
    return Text::repairUTF8(*raw);
}

}  // namespace tesset::HelperParsing
