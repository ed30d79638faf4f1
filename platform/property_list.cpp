#include "platform/property_list.h"

#include "platform/bounded_file.h"

#include <plist/plist.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tesset::platform {

namespace {

// Seconds between 1970-01-01 and the property-list epoch, 2001-01-01.
constexpr double referenceDateOffset = 978307200;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHandle = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

bool convert(plist_t node, int depth, PropertyList& out) {
    if (depth > PropertyList::maximumDepth) return false;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        out.value = flag != 0;
        return true;
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        out.value = static_cast<int64_t>(number);  // negative integers are stored two's complement
        return true;
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        out.value = number;
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        out.value = text ? std::string(text, static_cast<size_t>(length)) : std::string();
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        PropertyList::Data data;
        if (bytes) data.bytes.assign(reinterpret_cast<const uint8_t*>(bytes),
                                     reinterpret_cast<const uint8_t*>(bytes) + length);
        out.value = std::move(data);
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        out.value = PropertyList::DateValue{referenceDateOffset + seconds + micros / 1e6};
        return true;
    }
    case PLIST_ARRAY: {
        PropertyList::Array array;
        const uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            PropertyList element;
            if (!convert(plist_array_get_item(node, i), depth + 1, element)) return false;
            array.push_back(std::move(element));
        }
        out.value = std::move(array);
        return true;
    }
    case PLIST_DICT: {
        PropertyList::Dictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        if (!iterator) return false;
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!item) {
                std::free(key);
                break;
            }
            PropertyList element;
            ok = key && convert(item, depth + 1, element);
            if (ok) dictionary.insert_or_assign(std::string(key), std::move(element));
            std::free(key);
            if (!ok) break;
        }
        std::free(iterator);
        if (!ok) return false;
        out.value = std::move(dictionary);
        return true;
    }
    default:
        out.value = std::monostate{};
        return true;
    }
}


// libplist builds (and frees) the tree recursively, and reads a binary object once per reference to
// it, so a hostile file is measured here, without recursion, before libplist sees a byte.

// Open elements of XML nesting past `limit`, found by scanning the tags, or a tag cut short;
// comments, processing instructions, declarations and CDATA open nothing.
bool xmlNestsTooDeeply(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t i = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, i);
        i = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((i = text.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            skipPast("?>");
        } else if (rest.starts_with("<!")) {
            skipPast(">");
        } else if (rest.starts_with("</")) {
            if (depth > 0) --depth;
            skipPast(">");
        } else {
            // To the tag's end, past quoted attribute values; "/>" closes what it opens. libplist
            // reads only double quotes as quotes: a single one is a plain character to it.
            bool quoted = false;
            std::size_t k = i + 1;
            for (; k < text.size(); ++k) {
                const char c = text[k];
                if (c == '"') quoted = !quoted;
                else if (c == '>' && !quoted) break;
            }
            // A tag or quote cut short isn't measured: refused with the rest.
            if (k >= text.size()) return true;
            if (text[k - 1] != '/' && ++depth > limit) return true;
            i = k + 1;
        }
    }
    return false;
}

// libplist copies a data or string object once per reference to it: what all the copies of one
// list come to may be this many times the largest file.
constexpr uint64_t largestCopiedBytes = 4 * static_cast<uint64_t>(PropertyList::maximumFileBytes);

// A binary property list's objects, walked from the top object as libplist would read them (every
// reference counted again): false when an object nests past `maximumDepth`, more than
// `maximumBinaryObjects` would be read, their data and strings would come to more than
// `largestCopiedBytes`, or an offset or reference lies outside the file.
bool binaryShapeIsBounded(std::string_view bytes) {
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < 8 + trailerSize) return false;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // A big-endian number of `width` bytes at `at`; absent past the end or wider than 8.
    const auto number = [&](uint64_t at, uint64_t width) -> std::optional<uint64_t> {
        if (width == 0 || width > 8 || at > bytes.size() || width > bytes.size() - at) return std::nullopt;
        uint64_t value = 0;
        for (uint64_t k = 0; k < width; ++k) value = value << 8 | byteAt(static_cast<std::size_t>(at + k));
        return value;
    };
    const std::size_t trailer = bytes.size() - trailerSize;
    const uint64_t offsetWidth = byteAt(trailer + 6), referenceWidth = byteAt(trailer + 7);
    const auto objectCount = number(trailer + 8, 8), top = number(trailer + 16, 8), table = number(trailer + 24, 8);
    if (!objectCount || !top || !table || *objectCount == 0 || *objectCount > PropertyList::maximumBinaryObjects ||
        *top >= *objectCount || offsetWidth == 0 || offsetWidth > 8 || referenceWidth == 0 || referenceWidth > 8)
        return false;
    if (*table > trailer || *objectCount > (trailer - *table) / offsetWidth) return false;

    struct Pending {
        uint64_t object;
        int depth;
        bool key;
    };
    std::vector<Pending> pending{{*top, 0, false}};
    uint64_t seen = 1;
    uint64_t copied = 0;
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        if (current.object >= *objectCount) return false;
        const auto offset = number(*table + current.object * offsetWidth, offsetWidth);
        if (!offset || *offset < 8 || *offset >= trailer) return false;
        const unsigned kind = byteAt(static_cast<std::size_t>(*offset)) >> 4;
        const bool text = kind == 0x5 || kind == 0x6;  // ASCII or UTF-16
        if (kind != 0x4 && kind != 0xA && kind != 0xC && kind != 0xD && !text) continue;  // nothing inside
        uint64_t count = byteAt(static_cast<std::size_t>(*offset)) & 0xF;
        uint64_t references = *offset + 1;
        if (count == 0xF) {
            // The count follows as an integer object of 2^n bytes.
            if (references >= trailer || byteAt(static_cast<std::size_t>(references)) >> 4 != 0x1) return false;
            const uint64_t width = uint64_t{1} << (byteAt(static_cast<std::size_t>(references)) & 0xF);
            const auto stated = number(references + 1, width);
            if (!stated) return false;
            count = *stated;
            references += 1 + width;
        }
        if (kind == 0x4 || text) {
            // UTF-16 becomes up to 3 bytes of UTF-8 a unit.
            const uint64_t unit = kind == 0x6 ? 3 : 1;
            if (count > (largestCopiedBytes - copied) / unit) return false;
            copied += count * unit;
        }
        if (kind == 0x4 || (text && !current.key)) continue;
        if (current.key && text) {
            // libplist aborts the process on a key with a zero unit inside, so such a list is refused here.
            const uint64_t unit = kind == 0x6 ? 2 : 1;
            if (references > trailer || count > (trailer - references) / unit) return false;
            for (uint64_t k = 0; k < count; ++k)
                if (byteAt(static_cast<std::size_t>(references + k * unit)) == 0 &&
                    byteAt(static_cast<std::size_t>(references + k * unit + unit - 1)) == 0)
                    return false;
            continue;
        }
        if (count > 0 && current.depth >= PropertyList::maximumDepth) return false;
        if (kind == 0xD) {
            if (count > PropertyList::maximumBinaryObjects) return false;
            count *= 2;  // the keys, then the values
        }
        if (count > PropertyList::maximumBinaryObjects - seen) return false;
        if (references > trailer || count > (trailer - references) / referenceWidth) return false;
        seen += count;
        for (uint64_t k = 0; k < count; ++k)
            pending.push_back({*number(references + k * referenceWidth, referenceWidth), current.depth + 1,
                               kind == 0xD && k < count / 2});
    }
    return true;
}

}  // namespace

std::optional<std::string> PropertyList::string(const std::string& key) const {
    const auto* entries = dictionary();
    if (!entries) return std::nullopt;
    const auto found = entries->find(key);
    if (found == entries->end()) return std::nullopt;
    if (const auto* text = found->second.string()) return *text;
    return std::nullopt;
}

std::optional<PropertyList> PropertyList::parse(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(maximumFileBytes)) return std::nullopt;
    // The element holding the top object and a value's own element add two levels to the XML.
    if (bytes.starts_with("bplist00") ? !binaryShapeIsBounded(bytes)
                                      : xmlNestsTooDeeply(bytes, static_cast<std::size_t>(maximumDepth) + 2))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) return std::nullopt;
    PlistHandle handle(root);
    PropertyList out;
    if (!convert(root, 0, out)) return std::nullopt;
    return out;
}

namespace {

// XML can't hold most control characters even escaped, a carriage return doesn't read back, and a
// NUL would cut the text short: such text is refused rather than written wrong.
const std::string& writable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n') {
            char code[8];
            std::snprintf(code, sizeof code, "U+%04X", byte);
            throw std::invalid_argument(std::string("The property list holds a control character (") + code +
                                        "), which it can't write.");
        }
    }
    return text;
}

PlistHandle toNode(const PropertyList& value, int depth) {
    if (depth > PropertyList::maximumDepth) throw std::invalid_argument("The property list nests too deeply.");
    struct Visitor {
        int depth;
        PlistHandle operator()(std::monostate) const {
            throw std::invalid_argument("The property list holds a value it can't write.");
        }
        PlistHandle operator()(bool flag) const { return PlistHandle(plist_new_bool(flag ? 1 : 0)); }
        // The writer keeps the 64 bits and prints them signed.
        PlistHandle operator()(int64_t number) const {
            return PlistHandle(plist_new_uint(static_cast<uint64_t>(number)));
        }
        PlistHandle operator()(double number) const { return PlistHandle(plist_new_real(number)); }
        PlistHandle operator()(const std::string& text) const {
            return PlistHandle(plist_new_string(writable(text).c_str()));
        }
        PlistHandle operator()(const PropertyList::Data& data) const {
            return PlistHandle(plist_new_data(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
        }
        PlistHandle operator()(const PropertyList::DateValue& when) const {
            // The XML form holds whole seconds only: a date with a fraction would read back as another.
            const double sinceReference = when.secondsSince1970 - referenceDateOffset;
            if (!(sinceReference >= INT32_MIN && sinceReference < INT32_MAX) ||
                sinceReference != std::floor(sinceReference))
                throw std::invalid_argument("The property list holds a date it can't write.");
            return PlistHandle(plist_new_date(static_cast<int32_t>(sinceReference), 0));
        }
        PlistHandle operator()(const PropertyList::Array& array) const {
            PlistHandle node(plist_new_array());
            for (const auto& element : array) plist_array_append_item(node.get(), toNode(element, depth + 1).release());
            return node;
        }
        PlistHandle operator()(const PropertyList::Dictionary& dictionary) const {
            PlistHandle node(plist_new_dict());
            for (const auto& [key, element] : dictionary) {
                // The key is judged before its value is made, so a refused key leaks no released value.
                const std::string& name = writable(key);
                PlistHandle child = toNode(element, depth + 1);
                plist_dict_set_item(node.get(), name.c_str(), child.release());
            }
            return node;
        }
    };
    return std::visit(Visitor{depth}, value.value);
}

}  // namespace

std::string PropertyList::xml() const {
    PlistHandle root = toNode(*this, 0);
    char* text = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &text, &length);
    if (!text) throw std::invalid_argument("The property list couldn't be written.");
    std::string out(text, length);
    plist_to_xml_free(text);
    return out;
}

std::optional<PropertyList> PropertyList::read(const std::filesystem::path& file) {
    auto bytes = BoundedFile::read(file, static_cast<std::size_t>(maximumFileBytes));
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

}  // namespace tesset::platform
