/*
 * Checks what PropertyList makes of files and byte strings: the values that come out of valid XML
 * and binary lists, and the inputs it refuses. The sample is written as XML and converted to
 * binary through libplist, while chainedArrays, manyReferences and withKey lay out binary lists
 * byte by byte to control their object counts, references and keys. Files go through
 * PropertyList::read in a temporary folder, built-up bytes straight to PropertyList::parse.
 * Refusal shows as an empty result, so the tests assert presence before looking inside.
 */
#include "platform/property_list.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>

using tesset::platform::PropertyList;
using namespace tesset::testing;

namespace {

// The escaped ampersand and the non-ASCII letter in Name show whether entities and UTF-8 survive.
// The blob is base64 for the bytes 0, 1, 2.
const char* const sampleXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Name</key><string>Zoë &amp; Co</string>
  <key>Count</key><integer>-3</integer>
  <key>Ratio</key><real>0.5</real>
  <key>On</key><true/>
  <key>Blob</key><data>AAEC</data>
  <key>When</key><date>2001-01-01T00:01:40Z</date>
  <key>List</key><array><string>a</string><integer>7</integer></array>
</dict>
</plist>
)";

std::string toBinary(const std::string& xml) {
    plist_t root = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is passed because binary lists contain zero bytes, at which a plain C string
    // would end. The copy has to come before the buffer is freed.
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(root);
    return out;
}

}  // namespace

TEST(PropertyList, ReadsXMLAndBinaryAlike) {
    TempDir dir;
    writeText(dir / "x.plist", sampleXML);
    writeText(dir / "b.plist", toBinary(sampleXML));
    for (const char* name : {"x.plist", "b.plist"}) {
        SCOPED_TRACE(name);
        const auto list = PropertyList::read(dir / name);
        ASSERT_TRUE(list);
        const auto& entries = *list->dictionary();
        EXPECT_EQ(list->string("Name"), "Zoë & Co");
        EXPECT_EQ(std::get<int64_t>(entries.at("Count").value), -3);
        EXPECT_EQ(std::get<double>(entries.at("Ratio").value), 0.5);
        EXPECT_EQ(std::get<bool>(entries.at("On").value), true);
        EXPECT_EQ(std::get<PropertyList::Data>(entries.at("Blob").value).bytes, (std::vector<uint8_t>{0, 1, 2}));
        // The sample's date is 100 seconds into 2001, and 2001 starts at 978307200 in Unix time. A
        // reader that kept a count from 2001 would give 100 instead.
        EXPECT_EQ(std::get<PropertyList::DateValue>(entries.at("When").value).secondsSince1970, 978307300);
        ASSERT_EQ(entries.at("List").array()->size(), 2u);
        EXPECT_EQ(list->string("Count"), std::nullopt);  // not a string
        EXPECT_EQ(list->string("Missing"), std::nullopt);
    }
}

TEST(PropertyList, RefusesWhatIsNoPropertyList) {
    TempDir dir;
    writeText(dir / "garbage.plist", "this is not a property list");
    writeText(dir / "empty.plist", "");
    // The first 40 bytes keep the binary header but lose the trailer, which sits at the very end
    // and says where the offset table is.
    writeText(dir / "cut.plist", toBinary(sampleXML).substr(0, 40));
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that did not
    // turn it away would hang this test rather than fail it.
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0600), 0);
    makeFolder(dir / "folder.plist");
    for (const char* name : {"garbage.plist", "empty.plist", "cut.plist", "fifo.plist", "folder.plist", "none.plist"})
        EXPECT_FALSE(PropertyList::read(dir / name)) << name;

    // Counting from 0 through maximumDepth + 1 opens maximumDepth + 2 arrays. The innermost is
    // empty, so depthOf would measure maximumDepth + 1, one past the limit.
    std::string deep;
    for (int i = 0; i <= PropertyList::maximumDepth + 1; ++i) deep += "<array>";
    for (int i = 0; i <= PropertyList::maximumDepth + 1; ++i) deep += "</array>";
    EXPECT_FALSE(PropertyList::parse("<plist version=\"1.0\">" + deep + "</plist>"));
}

namespace {

// A binary property list of `count` arrays, each holding `references` references to the next (the
// last one empty): a chain when 1, a tree that doubles at every level when 2.
std::string chainedArrays(uint32_t count, int references) {
    // Writes the highest byte first: 258 with width 4 becomes 0, 0, 1, 2.
    const auto bigEndian = [](std::string& out, uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<char>(value >> (8 * k) & 0xFF));
    };
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        // Recorded before the marker is written, so the offset points at the marker. With count 2
        // and references 1, the objects start at 8 and 13 and the table at 14.
        offsets.push_back(out.size());
        const bool last = i + 1 == count;
        // The low half of the marker holds the element count, and 15 there announces a separate
        // length, so references must stay below 15.
        out.push_back(static_cast<char>(0xA0 | (last ? 0 : references)));
        // References only point forward, so there is no cycle. With two per array, 40 arrays fit
        // in 552 bytes yet unfold to 2^40 - 1 arrays when each reference is followed.
        if (!last)
            for (int r = 0; r < references; ++r) bigEndian(out, i + 1, 4);
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) bigEndian(out, offset, 4);
    out.append(6, '\0');
    out.push_back(4);  // offset width
    out.push_back(4);  // reference width
    bigEndian(out, count, 8);
    bigEndian(out, 0, 8);  // the top object
    bigEndian(out, table, 8);
    return out;
}

// A binary property list of one array holding `references` references to one data object of
// `bytes` bytes.
std::string manyReferences(uint32_t references, uint32_t bytes) {
    const auto bigEndian = [](std::string& out, uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<char>(value >> (8 * k) & 0xFF));
    };
    std::string out = "bplist00";
    const uint64_t arrayAt = out.size();
    // This count does not fit in the marker, so it follows as a 4-byte integer; the data object
    // below gives its length the same way.
    out.push_back(static_cast<char>(0xAF));
    out.push_back(static_cast<char>(0x12));
    bigEndian(out, references, 4);
    // The bytes are stored once but named many times: 1,000 references to 1 MiB would unfold to
    // about 1,000 MiB from a file of little more than 1 MiB.
    for (uint32_t r = 0; r < references; ++r) bigEndian(out, 1, 4);
    const uint64_t dataAt = out.size();
    out.push_back(static_cast<char>(0x4F));
    out.push_back(static_cast<char>(0x12));
    bigEndian(out, bytes, 4);
    out.append(bytes, 'd');
    const uint64_t table = out.size();
    bigEndian(out, arrayAt, 4);
    bigEndian(out, dataAt, 4);
    out.append(6, '\0');
    out.push_back(4);  // offset width
    out.push_back(4);  // reference width
    bigEndian(out, 2, 8);
    bigEndian(out, 0, 8);  // the top object
    bigEndian(out, table, 8);
    return out;
}

// Follows the last element of each array until it meets an empty array or another kind of value,
// so an empty array counts 0 and an array holding one empty array counts 1. Nesting in earlier
// elements is not seen, which is why the lists here nest in the last place.
int depthOf(const PropertyList& list) {
    int depth = 0;
    for (const PropertyList* at = &list; at->array() && !at->array()->empty(); at = &at->array()->back()) ++depth;
    return depth;
}

}  // namespace

TEST(PropertyList, MeasuresHostileNestingBeforeDecoding) {
    // This opening tag is 21 characters long; substr(21) below cuts it off to reuse the bare run
    // of arrays.
    std::string nested = "<plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) nested += "<array>";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<int> depth;  // absent: refused
    };
    // With 0 references the 300,000 arrays are unconnected and the top one is empty, so it is the
    // object count that stands out, not the depth. Chains end in an empty array, so maximumDepth +
    // 1 arrays measure maximumDepth, and the 12-array tree measures 11.
    const Case cases[] = {
        {"XML 200,000 deep", nested, std::nullopt},
        // libplist reads a single quote as a plain character: the tags after it still nest.
        {"XML 200,000 deep after a single quote", "<plist version=\"1.0\"><array a='>" + nested.substr(21) + "'>",
         std::nullopt},
        {"XML cut inside a quote", xmlPropertyList("<array a=\"></array>"), std::nullopt},
        {"XML cut inside a tag", "<plist version=\"1.0\"><array></array><array", std::nullopt},
        {"binary 1 MiB of data referenced 1,000 times", manyReferences(1000, 1 << 20), std::nullopt},
        {"binary 1 MiB of data referenced twice", manyReferences(2, 1 << 20), 1},
        {"binary chain of 100,000", chainedArrays(100000, 1), std::nullopt},
        {"binary tree read 2^40 times", chainedArrays(40, 2), std::nullopt},
        {"binary 300,000 objects", chainedArrays(300000, 0), std::nullopt},
        {"binary at the depth limit", chainedArrays(PropertyList::maximumDepth + 1, 1), PropertyList::maximumDepth},
        {"binary one past it", chainedArrays(PropertyList::maximumDepth + 2, 1), std::nullopt},
        {"binary tree of 2^12", chainedArrays(12, 2), 11},
        {"binary cut at the trailer", chainedArrays(10, 1).substr(0, 60), std::nullopt},
        {"XML past the size cap",
         xmlPropertyList("<true/><!--" + std::string(PropertyList::maximumFileBytes, ' ') + "-->"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = PropertyList::parse(c.bytes);
        // Ends the test on a mismatch, since both optionals are dereferenced below.
        ASSERT_EQ(list.has_value(), c.depth.has_value());
        if (list) {
            EXPECT_EQ(depthOf(*list), *c.depth);
        }
    }
    // At the limit in XML, with comments and CDATA that open nothing.
    std::string body = "<!-- <array> --><array><string><![CDATA[<array>]]></string>";
    // Starts at 1 because body already opened one array. The loop brings that to maximumDepth
    // arrays around a final empty one, and the closing loop starts at 0 to cover the first.
    for (int i = 1; i < PropertyList::maximumDepth; ++i) body += "<array>";
    body += "<array></array>";
    for (int i = 0; i < PropertyList::maximumDepth; ++i) body += "</array>";
    const auto atLimit = PropertyList::parse(xmlPropertyList(body));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(depthOf(*atLimit), PropertyList::maximumDepth);
}

// libplist aborts the whole process on a dictionary key holding a zero unit, so such lists never reach it.
TEST(PropertyList, RefusesBinaryKeysWithAZeroInside) {
    // One dictionary {key: 1}; the key is the string object at offset 11, given here by its marker and bytes.
    const auto withKey = [](const std::string& key) {
        // The header takes 8 bytes and the dictionary 3, which puts the key at 11 and the value
        // straight after it: a 3-byte key puts the value at 14 and the offset table at 16.
        std::string bytes = std::string("bplist00") + "\xd1\x01\x02" + key + "\x10\x01";
        const char keyAt = 11, valueAt = static_cast<char>(11 + key.size());
        bytes += std::string{'\x08', keyAt, valueAt};
        // Offsets are one byte wide here, so the list must stay short. The last trailer byte is
        // the table's start, found by stepping back over the three offsets just appended.
        const std::string trailer{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, static_cast<char>(bytes.size() - 3)};
        return bytes + trailer;
    };
    struct Case {
        const char* name;
        std::string key;
        bool read;
    };
    // Explicit lengths keep the zeros that would otherwise end the literals. In UTF-16 a plain
    // letter already carries a zero byte, so a check by bytes would wrongly refuse the first case;
    // only a whole zero unit counts.
    const Case cases[] = {
        {"UTF-16 a, b", std::string("\x62\x00\x61\x00\x62", 5), true},
        {"UTF-16 a, zero, b", std::string("\x63\x00\x61\x00\x00\x00\x62", 7), false},
        {"ASCII a, zero, b", std::string("\x53\x61\x00\x62", 4), false},
        {"ASCII ab", std::string("\x52\x61\x62", 3), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = PropertyList::parse(withKey(c.key));
        ASSERT_EQ(list.has_value(), c.read);
        if (list) {
            EXPECT_EQ(list->dictionary()->begin()->first, "ab");
        }
    }
}
