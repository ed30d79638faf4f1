/*
 * Handles both ends of the command line: checking and reading the words a user typed, and turning
 * a command's result into a JSON envelope. On the input side, problem() should run first, because
 * value(), number() and positional() assume a well-formed line and report little by themselves.
 * They share the set of options that take a value, so checking and reading agree on which word
 * belongs to which option. On the output side, json() wraps the data in a map value and plain()
 * converts it recursively.
 */
#include "core/frontend/cli.h"

#include "core/foundation/json_io.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tesset {

namespace CLIOutput {

nlohmann::json plain(const CLIValue& value) {
    using Kind = CLIValue::Kind;
    switch (value.kind) {
        case Kind::absent: return nullptr;
        case Kind::boolean: return value.boolean;
        case Kind::integer: return value.integer;
        case Kind::unsignedInteger: return value.unsignedInteger;
        case Kind::real: return value.real;
        // A Linux file name need not be UTF-8; one bad text must not spoil the whole envelope.
        case Kind::text: return Text::repairUTF8(value.text);
        case Kind::date: return IsoDate::format(value.date);
        case Kind::path: return Text::repairUTF8(value.path.string());
        case Kind::list: {
            nlohmann::json array = nlohmann::json::array();
            // Nulls are kept here because dropping one would shift the position of every element
            // after it.
            for (const auto& element : value.list) array.push_back(plain(element));
            return array;
        }
        case Kind::map: {
            nlohmann::json object = nlohmann::json::object();
            for (const auto& [key, member] : value.map) {
                nlohmann::json converted = plain(member);
                // The test is on the converted value, so an absent member disappears, while a
                // nested map that ends up with no members stays as an empty object.
                if (!converted.is_null()) object[Text::repairUTF8(key)] = std::move(converted);
            }
            return object;
        }
    }
    return nullptr;
}

// Exceptions derived from std::exception end here, so a caller gets parseable JSON even when
// conversion or encoding fails.
std::string json(const std::string& command, const std::map<std::string, CLIValue>& data) {
    try {
        nlohmann::json envelope{{"schema", schema}, {"command", Text::repairUTF8(command)}, {"data", plain(CLIValue(data))}};
        return JsonIO::encodePretty(envelope);
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace CLIOutput

namespace CLIOptions {

const std::set<std::string>& everywhere() {
    static const std::set<std::string> set{"--json", "--no-input", "--verbose"};
    return set;
}

// An option listed here consumes the next word wherever it appears. A new option with a value must
// be added both here and to its command's set below; otherwise its value would be taken for a
// positional word.
const std::set<std::string>& takingValue() {
    static const std::set<std::string> set{"--folder", "--min-mb", "--months", "--min-free-gb", "--to", "--remote"};
    return set;
}

const std::map<std::string, std::set<std::string>>& commands() {
    static const std::map<std::string, std::set<std::string>> table{
        {"scan", {"--fresh"}},
        {"report", {}},
        {"declutter", {"--folder", "--min-mb", "--similar"}},
        {"old", {"--everywhere", "--months", "--min-mb", "--list", "--outside-personal"}},
        {"space", {"--explain"}},
        {"measure", {"--check"}},
        {"policy", {}},
        {"trash", {"--all"}},
        {"malware", {"--all", "--browsers"}},
        {"growth", {}},
        {"secrets", {}},
        {"suggest", {}},
        {"network", {}},
        {"backup", {}},
        {"free", {}},
        {"apps", {"--folder"}},
        {"icloud", {"--folder", "--remove"}},
        {"ci", {"--min-free-gb", "--fresh"}},
        {"archive", {"--to", "--remote", "--write", "--dry-run"}},
    };
    return table;
}

const std::set<std::string>& helpWords() {
    static const std::set<std::string> set{"help", "--help", "-h", "version", "--version"};
    return set;
}

// Only the first problem in word order is returned. Words that don't start with "--" pass
// unchecked, so "-x" is treated as a positional word rather than an unknown option.
std::optional<std::string> problem(const std::vector<std::string>& words) {
    if (words.empty() || helpWords().contains(words[0])) return std::nullopt;
    auto command = commands().find(words[0]);
    if (command == commands().end()) return "Unknown command: " + words[0] + ".";
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!Text::startsWith(word, "--")) continue;
        if (!command->second.contains(word) && !everywhere().contains(word)) {
            return words[0] + " has no option " + word + ".";
        }
        if (takingValue().contains(word)) {
            // A following word that starts with "--" counts as the next option, not as the value,
            // so "--to --write" reports that --to needs a value. A single dash is accepted:
            // "--months -5" passes here and is refused later by number().
            if (i + 1 < words.size() && !Text::startsWith(words[i + 1], "--")) {
                ++i;
            } else {
                return word + " needs a value.";
            }
        }
    }
    return std::nullopt;
}

// The first occurrence wins when an option is repeated. An option that is missing and one that is
// the last word both give nothing; problem() is what tells them apart.
std::optional<std::string> value(const std::string& option, const std::vector<std::string>& words) {
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == option) return i + 1 < words.size() ? std::optional(words[i + 1]) : std::nullopt;
    }
    return std::nullopt;
}

// Both halves are empty when the option has no value, so a caller can apply its default; otherwise
// exactly one half is set.
std::pair<std::optional<double>, std::optional<std::string>> number(const std::string& option,
                                                                    const std::vector<std::string>& words) {
    auto text = value(option, words);
    if (!text) return {std::nullopt, std::nullopt};
    // The POSIX locale's number syntax, whatever the process locale says.
    static const locale_t posix = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* start = text->c_str();
    char* end = nullptr;
    double number = 0;
    // strtod skips leading white space by itself, so " 5" has to be refused before the call.
    bool reads = !text->empty() && !std::isspace(static_cast<unsigned char>(text->front())) && posix;
    if (reads) {
        number = ::strtod_l(start, &end, posix);
        // Parsing must stop exactly at the end of the text: "12abc" stops after two characters and
        // is refused.
        reads = end == start + text->size() && end != start;
    }
    // An overflowing number such as "1e999" reads as infinity and is refused by the finite test.
    if (reads && std::isfinite(number) && !(number < 0)) return {number, std::nullopt};
    return {std::nullopt, option + " needs a number, not " + *text + "."};
}

// Starts after the command and steps over option values: "archive --to disk notes" gives only
// "notes".
std::vector<std::string> positional(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (size_t i = 1; i < words.size(); ++i) {
        if (Text::startsWith(words[i], "--")) {
            if (takingValue().contains(words[i])) ++i;
            continue;
        }
        out.push_back(words[i]);
    }
    return out;
}

}  // namespace CLIOptions

}  // namespace tesset
