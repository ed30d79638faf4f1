#include "platform/property_list.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdlib>

using tesset::platform::PropertyList;
using namespace tesset::testing;

namespace {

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
    writeText(dir / "cut.plist", toBinary(sampleXML).substr(0, 40));
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0600), 0);
    makeFolder(dir / "folder.plist");
    for (const char* name : {"garbage.plist", "empty.plist", "cut.plist", "fifo.plist", "folder.plist", "none.plist"})
        EXPECT_FALSE(PropertyList::read(dir / name)) << name;

    std::string deep;
    for (int i = 0; i <= PropertyList::maximumDepth + 1; ++i) deep += "<array>";
    for (int i = 0; i <= PropertyList::maximumDepth + 1; ++i) deep += "</array>";
    EXPECT_FALSE(PropertyList::parse("<plist version=\"1.0\">" + deep + "</plist>"));
}
