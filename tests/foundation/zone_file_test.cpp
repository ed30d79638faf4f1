// Zone files the date library would trip on (an assertion, an iostream exception, an index out of
// its table) are found before it reads them.
#include "core/foundation/calendar.h"
#include "core/foundation/zone_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

using namespace tesset;

namespace {

std::string berlin() { return tesset::testing::readText(ZoneFile::folder() / "Europe/Berlin"); }

// Reads four bytes as a big-endian number. The step through uint8_t matters where char is signed:
// a byte such as 0xff would otherwise widen to a huge value. at + 3 must lie inside bytes.
std::size_t count(const std::string& bytes, std::size_t at) {
    return (std::size_t(uint8_t(bytes[at])) << 24) | (std::size_t(uint8_t(bytes[at + 1])) << 16) |
           (std::size_t(uint8_t(bytes[at + 2])) << 8) | std::size_t(uint8_t(bytes[at + 3]));
}

// The offset of the second header: after the first part's tables (times 4 bytes wide).
std::size_t secondHeader(const std::string& bytes) {
    // 44 bytes of header, then a 4-byte time and a 1-byte type index for each transition, 6 bytes
    // for each type, 1 for each abbreviation character, 8 for each leap second and 1 for each
    // standard or UT flag.
    return 44 + count(bytes, 32) * 5 + count(bytes, 36) * 6 + count(bytes, 40) + count(bytes, 28) * 8 +
           count(bytes, 24) + count(bytes, 20);
}

}  // namespace

TEST(ZoneFile, AWholeZoneFileHasNoProblem) {
    EXPECT_EQ(ZoneFile::problem(berlin()), std::nullopt);
    EXPECT_EQ(ZoneFile::problemOfZone("Europe/Berlin"), std::nullopt);
    EXPECT_EQ(ZoneFile::problemOfZone("UTC"), std::nullopt);
}

TEST(ZoneFile, DamagedOrCutShortFilesAreFound) {
    const std::string whole = berlin();
    ASSERT_GT(whole.size(), 200u);
    const std::size_t second = secondHeader(whole);
    ASSERT_EQ(whole.substr(second, 4), "TZif");
    // The closing rule stands between two newlines at the end of the file. Searching from size - 2
    // skips the last one, so footer is the newline before the rule.
    const std::size_t footer = whole.rfind('\n', whole.size() - 2);
    ASSERT_GT(count(whole, 32), 0u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases{{"empty", ""},
                            {"cut inside the header", whole.substr(0, 30)},
                            {"cut inside the first tables", whole.substr(0, 100)},
                            {"cut before the second part", whole.substr(0, second)},
                            {"cut inside the second tables", whole.substr(0, second + 60)},
                            {"cut before the closing rule", whole.substr(0, footer)},
                            {"cut inside the closing rule", whole.substr(0, footer + 3)}};
    std::string magic = whole;
    magic[1] = 'X';
    cases.push_back({"another magic", magic});
    std::string versions = whole;
    // Byte 4 of a header is its version; the second header gets one that differs from the first.
    versions[second + 4] = versions[4] == '2' ? '3' : '2';
    cases.push_back({"two versions", versions});
    std::string unknown = whole;
    unknown[4] = '1';
    cases.push_back({"an unknown version", unknown});
    std::string types = whole;
    // The first header's type count is the four bytes from 36 on.
    types[36] = types[37] = types[38] = types[39] = '\0';
    cases.push_back({"no types", types});
    std::string index = whole;
    // Type indexes follow the 4-byte times, so with n transitions the first index is at 44 + 4n.
    // This needs at least one transition, as asserted above.
    index[44 + count(whole, 32) * 4] = '\xff';  // the first transition's type
    cases.push_back({"a type out of range", index});
    for (const auto& c : cases) EXPECT_NE(ZoneFile::problem(c.bytes), std::nullopt) << c.what;
}

TEST(ZoneFile, NamesOutsideTheFolderAreNoZones) {
    for (const char* name : {"", "/etc/passwd", "../../etc/passwd", "Europe/../../x"})
        EXPECT_NE(ZoneFile::problemOfZone(name), std::nullopt) << name;
    EXPECT_EQ(Calendar::zoneProblem(), std::nullopt);
}
