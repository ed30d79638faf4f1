#include "core/foundation/json_io.h"
#include "platform/bounded_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace BoundedFile = tesset::platform::BoundedFile;
using Links = BoundedFile::Links;

TEST(BoundedFile, ReadsRegularFilesWithinTheLimit) {
    TempDir dir;
    writeText(dir / "a.json", "{\"a\":1}");
    writeText(dir / "empty", "");
    makeFile(dir / "exact", 1000);
    EXPECT_EQ(BoundedFile::read(dir / "a.json"), "{\"a\":1}");
    EXPECT_EQ(BoundedFile::read(dir / "empty"), "");
    ASSERT_TRUE(BoundedFile::read(dir / "exact", 1000));
    EXPECT_EQ(BoundedFile::read(dir / "exact", 1000)->size(), 1000u);
    EXPECT_FALSE(BoundedFile::read(dir / "exact", 999));

    makeSymlink(dir / "a.json", dir / "link.json");
    EXPECT_EQ(BoundedFile::read(dir / "link.json"), "{\"a\":1}");
    EXPECT_FALSE(BoundedFile::read(dir / "link.json", BoundedFile::defaultLimit, Links::refuseFinal));
    EXPECT_EQ(BoundedFile::read(dir / "a.json", BoundedFile::defaultLimit, Links::refuseFinal), "{\"a\":1}");
}

// Whatever stands in place of a state file, the read returns at once and reads nothing.
TEST(BoundedFile, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    makeSymlink("/dev/zero", dir / "zero");
    makeSymlink(dir / "fifo", dir / "fifo-link");
    makeFolder(dir / "folder");
    makeSymlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"fifo", "zero", "fifo-link", "folder", "dangling", "missing"}) {
        EXPECT_FALSE(BoundedFile::read(dir / name)) << name;
        EXPECT_FALSE(JsonIO::readFile(dir / name)) << name;
        EXPECT_TRUE(JsonIO::readJsonLines(dir / name).empty()) << name;
    }
    EXPECT_FALSE(BoundedFile::read(""));
    EXPECT_FALSE(BoundedFile::read(std::string("a\0b", 3)));
}
