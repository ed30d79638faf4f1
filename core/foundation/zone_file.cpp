/*
 * Checks the structure of a compiled time zone file and returns the first problem as a phrase, or
 * nothing when it holds together. `problemOfZone` reads a named file up to a size limit and passes
 * its bytes to `problem`, which runs `checkPart` over the part with 4-byte times and, unless the
 * version byte is zero, over a second part with 8-byte times and a footer. The offset `at` and the
 * version carry over from one part to the next.
 */
#include "core/foundation/zone_file.h"

#include "platform/bounded_file.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tesset::ZoneFile {

namespace {

// Zone files are a few kilobytes; far more is no zone file.
constexpr std::size_t largestZoneFile = 1024 * 1024;
// Six 4-byte counts start at offset 20: 20 + 6 * 4 = 44.
constexpr std::size_t headerBytes = 44;

// Callers must have made sure that four bytes follow `at`. The cast to unsigned char keeps bytes
// from 0x80 up from spreading their sign over the value.
uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

int64_t bigEndianTime(std::string_view bytes, std::size_t at, std::size_t width) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    // Going through `int32_t` keeps the sign: FF FF FF FF is -1, not 4294967295.
    if (width == 4) return static_cast<int32_t>(static_cast<uint32_t>(value));
    return static_cast<int64_t>(value);
}

// In the order the header stores them, which the braces in `checkPart` rely on.
struct Counts {
    uint32_t isUt, isStd, leaps, times, types, chars;
};

// One part (header and data) at `at`, with times `width` bytes wide; the offset after it, or a problem.
std::optional<std::string> checkPart(std::string_view bytes, std::size_t& at, std::size_t width, char& version) {
    // `at` never exceeds the size here, so the subtraction can't wrap.
    if (bytes.size() - at < headerBytes) return "it ends inside a header";
    if (bytes.substr(at, 4) != "TZif") return "it doesn't start like a zone file";
    const char v = bytes[at + 4];
    if (v != '\0' && (v < '2' || v > '9')) return "its version isn't known";
    if (width == 8 && v != version) return "its two parts give different versions";
    version = v;
    const Counts c{bigEndian32(bytes, at + 20), bigEndian32(bytes, at + 24), bigEndian32(bytes, at + 28),
                   bigEndian32(bytes, at + 32), bigEndian32(bytes, at + 36), bigEndian32(bytes, at + 40)};
    // A transition names its type in one byte, so more than 256 could not be reached.
    if (c.types == 0 || c.types > 256) return "its count of local time types is out of range";
    if ((c.isUt != 0 && c.isUt != c.types) || (c.isStd != 0 && c.isStd != c.types)) return "its counts disagree";
    if (c.times > 100000 || c.leaps > 10000 || c.chars > 100000) return "its counts are out of range";
    at += headerBytes;
    // Summed in 64 bits before any table is read. Two 4-byte times, two types and 8 characters,
    // with the other counts zero, give 8 + 2 + 12 + 8 = 30 bytes.
    const uint64_t data = uint64_t{c.times} * width + c.times + uint64_t{c.types} * 6 + c.chars +
                          uint64_t{c.leaps} * (width + 4) + c.isStd + c.isUt;
    if (bytes.size() - at < data) return "it ends before its tables do";
    const std::size_t typesOfTimes = at + c.times * width;
    int64_t previous = INT64_MIN;
    for (uint32_t i = 0; i < c.times; ++i) {
        const int64_t when = bigEndianTime(bytes, at + i * width, width);
        // Equal times fail too. The first is exempt, as it may itself be INT64_MIN.
        if (i > 0 && when <= previous) return "its transitions aren't in order";
        previous = when;
        if (static_cast<unsigned char>(bytes[typesOfTimes + i]) >= c.types) return "a transition names a type it lacks";
    }
    const std::size_t types = typesOfTimes + c.times;
    for (uint32_t i = 0; i < c.types; ++i) {
        // Each type record takes 6 bytes: the offset from UT in four, then the daylight flag and
        // the index of its abbreviation.
        const auto isDst = static_cast<unsigned char>(bytes[types + i * 6 + 4]);
        const auto abbreviation = static_cast<unsigned char>(bytes[types + i * 6 + 5]);
        if (isDst > 1 || (c.chars > 0 && abbreviation >= c.chars) || (c.chars == 0 && abbreviation != 0))
            return "a local time type is out of range";
    }
    // Now at the next part's header or at the footer.
    at += static_cast<std::size_t>(data);
    return std::nullopt;
}

}  // namespace

std::filesystem::path folder() { return "/usr/share/zoneinfo"; }

std::optional<std::string> problem(std::string_view bytes) {
    std::size_t at = 0;
    char version = 0;
    if (auto wrong = checkPart(bytes, at, 4, version)) return wrong;
    // Version zero has neither a second part nor a footer.
    if (version == '\0') return std::nullopt;
    if (auto wrong = checkPart(bytes, at, 8, version)) return wrong;
    // The footer: a line feed, a rule that may be empty, a line feed.
    if (bytes.size() - at < 2 || bytes[at] != '\n' || bytes.find('\n', at + 1) == std::string_view::npos)
        return "its closing rule is cut short";
    return std::nullopt;
}

std::optional<std::string> problemOfZone(const std::string& name) {
    // An absolute name would replace `folder()` in the join below, and ".." could climb out of it.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return "its name isn't a zone's";
    // One byte over the limit is asked for, so that a file of exactly the limit can be told from a
    // larger one.
    const auto head = platform::BoundedFile::readHead(folder() / name, largestZoneFile + 1, platform::BoundedFile::Links::follow);
    if (!head) return "it can't be opened";
    if (head->error != 0) return std::string("it can't be read (") + std::strerror(head->error) + ")";
    if (head->bytes.size() > largestZoneFile) return "it is far too large";
    return problem(head->bytes);
}

}  // namespace tesset::ZoneFile
