/*
 * Reads Docker's JSON disk usage report into plain records and judges which image names must be
 * protected. Fields arrive as loosely typed values, so they pass through one text conversion
 * before being read as counts, flags, sizes or dates. A value that can't be understood becomes
 * empty rather than zero, which lets the caller tell unknown from none. Rows for the same image
 * are merged by ID, and names learned later can be added before the protected words are looked
 * for.
 */
#include "core/devrules/docker_usage.h"

#include "core/foundation/json_io.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

namespace tesset {

namespace {

// The pointer refers into the row and lasts as long as the document does. A missing key gives
// null, which the text, count and flag readers accept.
const nlohmann::json* field(const nlohmann::json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

std::vector<const nlohmann::json*> rows(const nlohmann::json& document, const char* key) {
    std::vector<const nlohmann::json*> out;
    auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return out;
    for (const auto& row : *it) {
        // One entry that isn't an object discards the whole list, so a list of unexpected shape
        // isn't half read. A missing list is simply empty.
        if (!row.is_object()) return {};
        out.push_back(&row);
    }
    return out;
}

// Keeps the order in which values were first seen, so titles and commands list tags as Docker
// reported them.
void appendOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// U8_NEXT yields a negative value for malformed UTF-8, which is ruled out before the lookup. The
// test is wider than the digits 0 to 9 and also accepts characters such as a half sign.
bool isNumeric(UChar32 c) { return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE; }

}  // namespace

// Brings strings, booleans and numbers to one form, so a count sent as 2, 2.0 or "2" reads the
// same. Null, arrays and objects give an empty result. The bound of 1e15 lies within the range
// where a double holds whole numbers exactly.
std::optional<std::string> DockerUsage::text(const nlohmann::json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    if (value->is_number_integer() || value->is_number_unsigned()) return value->dump();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // Whole numbers read as integers ("2", not "2.0"), as the platform writes them.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
            return std::to_string(static_cast<int64_t>(number));
        return value->dump();
    }
    return std::nullopt;
}

// Accepts an optional sign followed by digits alone; text such as "N/A" or a number too large for
// 64 bits gives an empty result.
std::optional<int64_t> DockerUsage::count(const nlohmann::json* value) {
    auto raw = text(value);
    if (!raw) return std::nullopt;
    const std::string kept = trimmedSpacesAndTabs(*raw);
    std::string_view digits = kept;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    int64_t result = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (__builtin_mul_overflow(result, 10, &result)) return std::nullopt;
        // Digits are subtracted for a negative number instead of flipping the sign at the end:
        // "-12" goes 0, -1, -12. That way the lowest 64-bit value can be read without overflowing.
        if (__builtin_add_overflow(result, negative ? -digit : digit, &result)) return std::nullopt;
    }
    return result;
}

bool DockerUsage::flag(const nlohmann::json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    auto raw = text(value);
    return raw && Text::asciiLowercased(*raw) == "true";
}

std::string DockerUsage::repository(const std::string& reference) {
    if (auto at = reference.find('@'); at != std::string::npos) return reference.substr(0, at);
    const auto colon = reference.rfind(':');
    const auto slash = reference.rfind('/');
    // A colon before the last slash belongs to a port, not a tag. "localhost:5000/app" is returned
    // unchanged, while "localhost:5000/app:1.2" loses ":1.2".
    if (colon != std::string::npos && (slash == std::string::npos || slash < colon)) return reference.substr(0, colon);
    return reference;
}

std::string DockerUsage::Image::shortID() const {
    std::string_view rest = id;
    if (rest.starts_with("sha256:")) rest.remove_prefix(7);
    return std::string(rest.substr(0, 12));
}

// Throws ParseError if the text isn't a JSON object or has none of the three main lists. A single
// missing list is accepted and read as empty.
DockerUsage DockerUsage::parse(std::string_view bytes) {
    auto document = JsonIO::decode(bytes);
    if (!document || !document->is_object()) throw ParseError("Docker's disk use wasn't in the expected format.");
    if (!document->contains("Images") && !document->contains("BuildCache") && !document->contains("Volumes"))
        throw ParseError("Docker's disk use had no images, volumes or build cache in it.");
    DockerUsage usage;
    std::map<std::string, Image> byID;
    // The map sorts by ID, so this list remembers the order of the report for the final copy.
    std::vector<std::string> order;
    for (const nlohmann::json* row : rows(*document, "Images")) {
        const auto id = text(field(*row, "ID"));
        if (!id || id->empty()) continue;
        const std::string repositoryName = text(field(*row, "Repository")).value_or("<none>");
        const std::string tag = text(field(*row, "Tag")).value_or("<none>");
        const auto rowContainers = count(field(*row, "Containers"));
        auto found = byID.find(*id);
        if (found == byID.end()) {
            Image image{*id,
                        {},
                        {},
                        rowContainers,
                        DockerSize::bytes(text(field(*row, "Size"))),
                        DockerSize::bytes(text(field(*row, "UniqueSize"))),
                        text(field(*row, "CreatedSince")).value_or("")};
            found = byID.emplace(*id, std::move(image)).first;
            order.push_back(*id);
        }
        Image& image = found->second;
        // Two rows with the same ID, app:1 and app:2, end up as one image with both references. A
        // row with a repository but no tag adds just the repository, which protectedWord can still
        // examine.
        if (repositoryName != "<none>") {
            appendOnce(image.repositories, repositoryName);
            if (tag != "<none>") appendOnce(image.references, repositoryName + ":" + tag);
        }
        // A row without a count makes the count unknown for good, whatever other rows say.
        // Otherwise the highest wins: rows saying 0 and 2 give 2, so the image counts as in use.
        if (!rowContainers || !image.containers)
            image.containers = std::nullopt;
        else
            image.containers = std::max(*image.containers, *rowContainers);
    }
    for (const std::string& id : order) usage.images.push_back(byID.at(id));
    for (const nlohmann::json* row : rows(*document, "BuildCache"))
        usage.buildCache.push_back({text(field(*row, "ID")).value_or(""), text(field(*row, "CacheType")).value_or(""),
                                    flag(field(*row, "InUse")), flag(field(*row, "Shared")),
                                    DockerSize::bytes(text(field(*row, "Size"))),
                                    DockerDate::parse(text(field(*row, "LastUsedAt"))),
                                    text(field(*row, "LastUsedSince")).value_or("")});
    for (const nlohmann::json* row : rows(*document, "Volumes"))
        usage.volumes.push_back({text(field(*row, "Name")).value_or(""), count(field(*row, "Links")),
                                 DockerSize::bytes(text(field(*row, "Size")))});
    for (const nlohmann::json* row : rows(*document, "Containers")) {
        bool running = false;
        // State decides when it is present; Status, with text such as "Up 3 hours", is read only
        // in its absence. With neither, the container counts as not running.
        if (auto state = text(field(*row, "State")))
            running = Text::asciiLowercased(*state) == "running";
        else if (auto status = text(field(*row, "Status")))
            running = status->starts_with("Up");
        usage.containers.push_back({text(field(*row, "Names")).value_or(""), running});
    }
    return usage;
}

// Extends images already in the report and ignores IDs it doesn't know, so the number of images
// stays the same. Adding the same names twice changes nothing.
void DockerUsage::add(const std::map<std::string, Names>& names) {
    for (Image& image : images) {
        auto it = names.find(image.id);
        if (it == names.end()) continue;
        for (const auto& tag : it->second.tags) appendOnce(image.references, tag);
        for (const auto& repositoryName : it->second.repositories) appendOnce(image.repositories, repositoryName);
    }
}

// Splits the text into a leading number and a unit: "1.5GB" becomes 1.5 and "gb", giving
// 1,500,000,000, while "1KiB" gives 1024. A number without a unit is taken as bytes. "12MB (45%)"
// leaves the unit "mb (45%)", which isn't in the table, so the result is empty.
std::optional<int64_t> DockerSize::bytes(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    const std::string text = trimmedSpacesAndTabs(*raw);
    if (text.empty()) return std::nullopt;
    const size_t end = Text::leadingRun(text, [](char32_t c) {
        return isNumeric(static_cast<UChar32>(c)) || c == '.' || c == 'e' || c == '+' || c == '-';
    });
    const std::string number = text.substr(0, end);
    std::string unit = Text::asciiLowercased(trimmedSpacesAndTabs(std::string_view(text).substr(end)));
    if (unit.empty()) unit = "b";
    static const std::map<std::string, double> units{
        {"b", 1.0},          {"kb", 1e3},          {"mb", 1e6},          {"gb", 1e9},
        {"tb", 1e12},        {"pb", 1e15},         {"kib", 1024.0},      {"mib", 1048576.0},
        {"gib", 1073741824.0}, {"tib", 1099511627776.0}};
    if (number.empty() || number.find_first_not_of("0123456789.e+-") != std::string::npos) return std::nullopt;
    char* stop = nullptr;
    const double value = std::strtod(number.c_str(), &stop);
    // The number must be used up completely. In "1-2" the conversion stops at the minus sign, and
    // the text is refused instead of being read as 1.
    if (stop != number.c_str() + number.size() || !std::isfinite(value) || value < 0) return std::nullopt;
    auto factor = units.find(unit);
    if (factor == units.end()) return std::nullopt;
    const double product = std::round(value * factor->second);
    // Only what a 64-bit count holds becomes one.
    if (!std::isfinite(product) || product >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(product);
}

// Reads text like "2024-05-01 10:20:30.123 +0200 CEST". Pieces after the third are ignored, the
// fraction is cut off, and the rest becomes "2024-05-01T10:20:30+02:00" for the ISO parser.
std::optional<Date> DockerDate::parse(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest = *raw;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const std::string_view piece = rest.substr(0, space);
        if (!piece.empty()) pieces.emplace_back(piece);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
    }
    if (pieces.size() < 3) return std::nullopt;
    std::string time = pieces[1];
    if (auto dot = time.find('.'); dot != std::string::npos && time.find_first_not_of('.') != std::string::npos)
        time = time.substr(0, dot);
    const std::string& offset = pieces[2];
    // yyyy-MM-dd HH:mm:ss and a numeric offset such as +0200.
    if (offset.size() != 5 || (offset[0] != '+' && offset[0] != '-') ||
        offset.find_first_not_of("0123456789", 1) != std::string::npos)
        return std::nullopt;
    const std::string stamp = pieces[0] + "T" + time + offset.substr(0, 3) + ":" + offset.substr(3);
    return IsoDate::parse(stamp);
}

// These are the four answers protectedWord can give. The matching below doesn't read this list, so
// a new word has to be added in both places.
const std::vector<std::string>& DockerNames::protectedWords() {
    static const std::vector<std::string> words{"backup", "rollback", "pin", "keep"};
    return words;
}

// Cuts the lowercased name into words at every character that is neither a letter nor a number,
// then tests the words in order. Whole words matter for the short ones: "app-pin" is protected,
// "spinner" and "housekeeping" are not. For "backup" and "rollback" a part of a word is enough, so
// "dbbackup2" matches.
std::optional<std::string> DockerNames::protectedWord(std::string_view name) {
    const std::string lower = Text::lowercased(name);
    const auto* data = reinterpret_cast<const uint8_t*>(lower.data());
    const auto length = static_cast<int32_t>(lower.size());
    std::vector<std::string> words;
    std::string word;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c >= 0 && (u_isalpha(c) || u_isdigit(c) || isNumeric(c))) {
            word.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is emptied before the next word
            // is collected.
            word.clear();
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    for (const std::string& w : words) {
        if (w.find("backup") != std::string::npos || w == "bak") return "backup";
        if (w.find("rollback") != std::string::npos) return "rollback";
        if (w == "pin" || w.starts_with("pinned")) return "pin";
        // Covers a pin followed by a number: "pin42" is protected, "pin4a" and "ping" are not. The
        // scan starts at byte 3 because "pin" takes one byte per letter.
        if (w.starts_with("pin") && w.size() > 3) {
            const auto* tail = reinterpret_cast<const uint8_t*>(w.data());
            const auto tailLength = static_cast<int32_t>(w.size());
            int32_t k = 3;
            bool allNumeric = true;
            while (k < tailLength && allNumeric) {
                UChar32 c;
                U8_NEXT(tail, k, tailLength, c);
                allNumeric = isNumeric(c);
            }
            if (allNumeric) return "pin";
        }
        if (w == "keep") return "keep";
    }
    return std::nullopt;
}

// Repositories are examined as well as references, so an image that has lost its tag keeps its
// protection.
std::optional<std::string> DockerNames::protectedWord(const DockerUsage::Image& image) {
    for (const auto* list : {&image.references, &image.repositories})
        for (const auto& name : *list)
            if (auto word = protectedWord(name)) return word;
    return std::nullopt;
}

}  // namespace tesset
