// The one look at a place: there, absent, or couldn't look with the errno, and what an opened item
// does with a look that failed.
#include "platform/look.h"
#include "platform/opened_item.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tesset::platform {
namespace {

namespace fs = std::filesystem;
using namespace tesset::testing;

// The look fault of these tests: every look whose name ends in `faultName` fails with `faultError`.
const char* faultName = "";
int faultError = 0;

int failNamed(int, const char* name) {
    const std::size_t length = std::strlen(name), wanted = std::strlen(faultName);
    return length >= wanted && std::strcmp(name + length - wanted, faultName) == 0 ? faultError : 0;
}

struct ScopedFault {
    ScopedFault(const char* name, int error) {
        faultName = name;
        faultError = error;
        setLookFault(failNamed);
    }
    ~ScopedFault() { setLookFault(nullptr); }
};

// The errno a removal of `item` (set aside first) failed with; 0 when it was removed.
int removalError(OpenedItem& item) {
    try {
        item.removeTree(".tesset-removing-item");
        return 0;
    } catch (const FileOperationError& error) {
        return error.code();
    }
}

TEST(Look, AnswersThereAbsentOrWhyItCouldntLook) {
    TempDir dir("look");
    makeFile(dir / "file", 3);
    makeSymlink(dir / "nowhere", dir / "dangling");

    EXPECT_TRUE(lookAt(dir / "file").there());
    EXPECT_TRUE(lookAt(dir / "file").identity.has_value());
    EXPECT_TRUE(lookAt(dir / "dangling").there());  // a link is itself
    EXPECT_TRUE(lookAt(dir / "missing").absent());
    EXPECT_TRUE(lookAt(dir / "file" / "below").absent());  // nothing is under a file

    for (const int error : {EIO, ENOSPC, EMFILE, ENOMEM, EACCES}) {
        const ScopedFault fault("file", error);
        const Look look = lookAt(dir / "file");
        EXPECT_TRUE(look.unknown()) << std::strerror(error);
        EXPECT_EQ(look.error, error);
        EXPECT_EQ(look.reason(), std::strerror(error));
        EXPECT_FALSE(itemIdentity(dir / "file").has_value());
        EXPECT_EQ(errno, error);
    }
}

// A folder that doesn't open is absent only when known gone from the device the entry was
// recorded on; a drive that isn't attached (another device above), a folder that may not be entered
// or no device recorded tell nothing.
TEST(Look, AFolderThatDoesntOpenIsGoneOnlyFromItsOwnDevice) {
    TempDir dir("look-place");
    makeFile(dir / "Trash" / "item", 3);
    struct stat st {};
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    const uint64_t here = st.st_dev;

    EXPECT_TRUE(lookAtPlace(dir / "Trash" / "item", here).there());
    EXPECT_TRUE(lookAtPlace(dir / "Trash" / "gone", here).absent());

    removeTree(dir / "Trash");
    EXPECT_TRUE(lookAtPlace(dir / "Trash" / "item", here).absent());
    EXPECT_TRUE(lookAtPlace(dir / "Trash" / "item", here + 1).unknown());
    EXPECT_TRUE(lookAtPlace(dir / "Trash" / "item", std::nullopt).unknown());
}

TEST(Look, AnOpenedItemThatCouldntBeLookedAtIsNeitherItNorAnother) {
    TempDir dir("look-item");
    makeFile(dir / "item", 3);
    auto item = OpenedItem::atPath(dir / "item");
    {
        const ScopedFault fault("item", EIO);
        EXPECT_EQ(item.still(), PlaceLook::unknown);
        EXPECT_FALSE(item.isStill());
        EXPECT_EQ(removalError(item), EIO);
    }
    EXPECT_TRUE(fs::exists(dir / "item"));
    EXPECT_EQ(item.still(), PlaceLook::there);
}

// Set aside under its removal name and then not looked at: it stays aside, where the removal's
// record finds it, and is not taken for another object put back in its place.
TEST(Look, AnItemSetAsideThatCouldntBeLookedAtStaysAside) {
    TempDir dir("look-aside");
    makeFile(dir / "item", 3);
    auto item = OpenedItem::atPath(dir / "item");
    const ScopedFault fault(".tesset-removing-item", EIO);
    EXPECT_EQ(removalError(item), EIO);
    EXPECT_TRUE(fs::exists(dir / ".tesset-removing-item"));
    EXPECT_FALSE(fs::exists(dir / "item"));
}

}  // namespace
}  // namespace tesset::platform
