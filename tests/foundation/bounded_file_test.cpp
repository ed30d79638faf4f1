/*
 * Checks that bounded reads give a file's exact bytes within a limit and give nothing for what
 * isn't a regular file. Each test builds its files, links and special files in a temporary folder
 * of its own, then compares the results. A whole read refuses a file over the limit, while a head
 * read cuts it there. The JSON readers are run over the same unsuitable paths as the plain read.
 */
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
    // The limit is inclusive: 1000 bytes pass a limit of 1000, and a limit of 999 gives no value
    // instead of the first 999 bytes.
    EXPECT_FALSE(BoundedFile::read(dir / "exact", 999));

    makeSymlink(dir / "a.json", dir / "link.json");
    EXPECT_EQ(BoundedFile::read(dir / "link.json"), "{\"a\":1}");
    // With refuseFinal a link as the last part of the path is refused, though its target is
    // readable. The same call on the target itself succeeds.
    EXPECT_FALSE(BoundedFile::read(dir / "link.json", BoundedFile::defaultLimit, Links::refuseFinal));
    EXPECT_EQ(BoundedFile::read(dir / "a.json", BoundedFile::defaultLimit, Links::refuseFinal), "{\"a\":1}");
}

// Whatever stands in place of a state file, the read returns at once and reads nothing.
TEST(BoundedFile, RefusesWhatIsNoRegularFile) {
    TempDir dir;
    // No one writes to this pipe, so an ordinary blocking open for reading would hang the test.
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
    // A C call would stop at the zero byte and see the path "a", so the length is given to keep
    // all three characters.
    EXPECT_FALSE(BoundedFile::read(std::string("a\0b", 3)));
}

// The head is the file's first bytes up to the limit, also where the size seen at the open is no
// guide (a kernel file says 0 and holds more).
TEST(BoundedFile, HeadIsTheFirstBytesUpToTheLimit) {
    TempDir dir;
    std::string bytes(200'000, 'x');
    // Every seventh byte varies, so a part that was dropped or joined at the wrong place would
    // show up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>('a' + i % 26);
    writeText(dir / "big", bytes);
    writeText(dir / "empty", "");
    struct Case {
        const char* name;
        std::size_t limit;
        std::string expected;
    };
    // The limits lie below, above and exactly at the size of 200,000, then at zero. A zero limit
    // and an empty file both give a head with no bytes, unlike a missing file, which gives no
    // head.
    for (const Case& c : {Case{"big", 150'000, bytes.substr(0, 150'000)}, Case{"big", 1024 * 1024, bytes},
                          Case{"big", 200'000, bytes}, Case{"big", 0, ""}, Case{"empty", 100, ""}}) {
        const auto head = BoundedFile::readHead(dir / c.name, c.limit, Links::follow);
        ASSERT_TRUE(head) << c.name << " " << c.limit;
        EXPECT_EQ(head->error, 0);
        EXPECT_EQ(head->bytes, c.expected) << c.name << " " << c.limit;
    }
    const auto status = BoundedFile::readHead("/proc/self/status", 1024 * 1024, Links::follow);
    ASSERT_TRUE(status);
    // The leading line break keeps "PPid:" and "TracerPid:" from matching.
    EXPECT_NE(status->bytes.find("\nPid:\t"), std::string::npos) << status->bytes;
    EXPECT_FALSE(BoundedFile::readHead(dir / "missing", 100, Links::follow));
}
