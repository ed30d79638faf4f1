/*
 * Checks how state files are read, set aside and cleaned up, using real files in a temporary
 * folder. Reading answers with a kind plus the bytes or the error, so a caller can tell a file
 * that isn't there from one it can't use and one that failed this time. Setting aside moves a file
 * to a free name without overwriting earlier copies. Cleaning up deletes leftover temporaries by
 * name, age and file type.
 */
#include "core/foundation/state_file.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;
using Kind = StateFile::Read::Kind;

TEST(StateFileTest, ReadTellsMissingFromNeverReadableFromCouldntReadNow) {
    TempDir dir("state");
    EXPECT_EQ(StateFile::read(dir / "missing.json", 100).kind, Kind::missing);
    writeText(dir / "a.json", "{}");
    const auto read = StateFile::read(dir / "a.json", 100);
    EXPECT_EQ(read.kind, Kind::read);
    EXPECT_EQ(read.bytes, "{}");
    writeText(dir / "big.json", std::string(101, ' '));
    EXPECT_EQ(StateFile::read(dir / "big.json", 100).kind, Kind::unreadable);
    testing::makeFolder(dir / "folder.json");
    EXPECT_EQ(StateFile::read(dir / "folder.json", 100).kind, Kind::unreadable);

    // A file its reader may not open is there: it couldn't be read now, and says why.
    ASSERT_EQ(::chmod((dir / "a.json").c_str(), 0), 0);
    // Root can open a file whatever its mode, so the read goes through runAsNobody. The body
    // answers 0 when kind, error and message all match, and 1 otherwise.
    const fs::path file = dir / "a.json";
    EXPECT_EQ(testing::runAsNobody([&] {
                  const auto failed = StateFile::read(file, 100);
                  return failed.kind == Kind::failed && failed.error == EACCES &&
                                 failed.problem == "Mivane couldn't read \"" + file.string() + "\" (Permission denied)."
                             ? 0
                             : 1;
              }),
              0);
}

TEST(StateFileTest, EachSetAsideTakesANewName) {
    TempDir dir("state");
    const fs::path file = dir / "growth.json";
    for (const char* bytes : {"one", "two", "three"}) {
        writeText(file, bytes);
        ASSERT_TRUE(StateFile::setAside(file));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readText(dir / "growth.json.unreadable"), "one");
    EXPECT_EQ(readText(dir / "growth.json.unreadable-2"), "two");
    EXPECT_EQ(readText(dir / "growth.json.unreadable-3"), "three");
    EXPECT_FALSE(StateFile::setAside(file));  // nothing there
}

TEST(StateFileTest, OnlyOurOwnStaleTemporariesGo) {
    TempDir dir("state");
    // A temporary's name is a dot, the file's name, .tmp- and exactly six letters or digits; the
    // names in the next list break that pattern.
    const std::vector<std::string> ours{".growth.json.tmp-AbC123", ".schedule-state.json.tmp-000000"};
    const std::vector<std::string> others{"growth.json.tmp-AbC123", ".growth.json.tmp-AbC12", ".growth.json.tmp-AbC12!",
                                          ".tmp-AbC123", "growth.json", ".growth.json.tmp-AbC123x"};
    for (const auto& name : ours) writeText(dir / name, "x");
    for (const auto& name : others) writeText(dir / name, "x");
    // Both names fit the pattern, but neither is a regular file. The link leads to an existing
    // file, so a check that followed links would take it for one.
    testing::makeFolder(dir / ".folder.tmp-abcdef");
    testing::makeSymlink(dir / "growth.json", dir / ".link.tmp-abcdef");

    // Fresh ones may be another process's write under way.
    EXPECT_EQ(StateFile::removeStaleTemporaries(dir.path(), 3600), 0u);
    // An age of 0 makes files written a moment ago count as stale.
    EXPECT_EQ(StateFile::removeStaleTemporaries(dir.path(), 0), ours.size());
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir / ".folder.tmp-abcdef"));
    EXPECT_TRUE(fs::is_symlink(dir / ".link.tmp-abcdef"));
    EXPECT_EQ(StateFile::removeStaleTemporaries(dir / "missing", 0), 0u);
}

}  // namespace
}  // namespace tesset
