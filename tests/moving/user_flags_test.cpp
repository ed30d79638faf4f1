/*
 * Sets and reads a file's user flags, and checks that reading a link gives zero, that reading a
 * missing entry gives no value, and that setting flags on a missing entry throws.
 */
#include "platform/user_flags.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

TEST(UserFlags, LockIsSetAndLiftedOnTheEntryItself) {
    TempDir dir("flags");
    writeText(dir / "held.txt", "held");
    makeSymlink(dir / "held.txt", dir / "link");

    EXPECT_EQ(platform::userFlags(dir / "held.txt"), 0u);
    platform::setUserFlags(dir / "held.txt", platform::userImmutableFlag | 0x8);
    EXPECT_EQ(platform::userFlags(dir / "held.txt"), platform::userImmutableFlag | 0x8);
    // A link carries no flags of its own; its target's are not read through it.
    EXPECT_EQ(platform::userFlags(dir / "link"), 0u);

    // Each call sets the whole group of flags, so leaving userImmutableFlag out lifts the lock
    // while 0x8 stays.
    platform::setUserFlags(dir / "held.txt", 0x8);
    EXPECT_EQ(platform::userFlags(dir / "held.txt"), 0x8u);
    platform::setUserFlags(dir / "held.txt", 0);
    platform::setUserFlags(dir / "held.txt", 0);  // nothing left to remove is fine
    EXPECT_EQ(platform::userFlags(dir / "held.txt"), 0u);

    EXPECT_EQ(platform::userFlags(dir / "missing"), std::nullopt);
    EXPECT_THROW(platform::setUserFlags(dir / "missing", platform::userImmutableFlag), std::exception);
}
