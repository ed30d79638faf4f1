// The opened item: reached without following links, and acting only on the object that was judged,
// wherever its path leads by now.
#include "core/foundation/file_system.h"
#include "platform/opened_item.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tesset::testing;
using tesset::platform::FileDescriptor;
using tesset::platform::FileOperationError;
using tesset::platform::OpenedItem;
namespace fs = std::filesystem;

namespace {

FileDescriptor openFolder(const fs::path& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// home/work/proj/item is the item; home/.ssh holds a look-alike item beside a key.
struct Home {
    // The order matters: home is built from dir, and proj and ssh from home. top is filled in the
    // constructor, since home exists only once the files are written.
    TempDir dir;
    fs::path home = dir / "home";
    fs::path proj = home / "work/proj";
    fs::path ssh = home / ".ssh";
    FileDescriptor top;

    Home() {
        writeText(proj / "item/data", "the user's data");
        writeText(ssh / "item/data", "look-alike");
        writeText(ssh / "id_key", "private key");
        top = openFolder(home);
    }
    // The walk starts at the descriptor top; home is only the path that top stands for, so the
    // item is shown as home / relative.
    OpenedItem open(const fs::path& relative = "work/proj/item") const {
        return OpenedItem::open(top.get(), home, relative);
    }
    // The project folder goes elsewhere and a link to .ssh takes its name.
    void swapParentForLink() const {
        // proj keeps its identity under the name moved, so a handle opened earlier still leads to
        // it, while the path work/proj/item now ends at the look-alike.
        fs::rename(proj, home / "work/moved");
        fs::create_directory_symlink(ssh, proj);
    }
    void expectKeyUntouched() const {
        EXPECT_EQ(readText(ssh / "item/data"), "look-alike");
        EXPECT_EQ(readText(ssh / "id_key"), "private key");
    }
};

}  // namespace

TEST(OpenedItem, ReachesTheItemWithoutFollowingALinkOnTheWay) {
    Home h;
    const auto item = h.open();
    EXPECT_EQ(item.shownAs(), h.proj / "item");
    EXPECT_EQ(item.name(), "item");
    EXPECT_TRUE(item.isStill());

    h.swapParentForLink();
    // The link sits in the middle of the path with a real item behind it; O_NOFOLLOW on the last
    // name alone wouldn't notice it.
    EXPECT_EQ(fileErrorOf([&] { h.open(); }), ELOOP);
    // Only plain names are taken. Resolved, work/../.ssh/item would lead to the look-alike without
    // passing any link.
    for (const char* bad : {"work/../.ssh/item", "work/./proj/item", ""})
        EXPECT_EQ(fileErrorOf([&] { h.open(bad); }), EINVAL) << bad;
    EXPECT_EQ(fileErrorOf([&] { h.open("work/missing/item"); }), ENOENT);
}

// Opened before its folder was swapped for a link: every operation still acts on the real item, and
// the look-alike behind the link is never touched.
TEST(OpenedItem, ActsThroughItsFolderAfterThePathChanged) {
    Home h;
    auto item = h.open();
    // Taken before the swap. The look-alike holds another text, so an equal digest afterwards
    // means the real item was read.
    const auto digest = item.contentDigest();
    h.swapParentForLink();
    EXPECT_EQ(item.contentDigest(), digest);

    makeFolder(h.home / ".Trash");
    const auto trashFolder = openFolder(h.home / ".Trash");
    // The destination is a folder's descriptor and a name; the path after them becomes what
    // shownAs() gives, and the handle stays usable at the new place.
    item.rename(trashFolder.get(), "item", h.home / ".Trash/item");
    EXPECT_EQ(readText(h.home / ".Trash/item/data"), "the user's data");
    EXPECT_EQ(item.shownAs(), h.home / ".Trash/item");
    EXPECT_TRUE(item.isStill());
    h.expectKeyUntouched();

    // The caller gets the name first and hands it in, so it can be recorded before the removal
    // begins.
    const auto removing = OpenedItem::newRemovingName();
    EXPECT_TRUE(removing.starts_with(".tesset-removing-"));
    item.removeTree(removing);
    EXPECT_TRUE(fs::is_empty(h.home / ".Trash"));
    h.expectKeyUntouched();
}

// Another object at the item's name is never renamed, exchanged, copied, read or removed.
TEST(OpenedItem, RefusesAnotherObjectAtItsName) {
    Home h;
    auto item = h.open();
    fs::rename(h.proj / "item", h.proj / "real");
    fs::create_directory_symlink(h.ssh / "item", h.proj / "item");
    makeFolder(h.dir / "elsewhere");
    const auto elsewhere = openFolder(h.dir / "elsewhere");
    auto other = OpenedItem::open(h.top.get(), h.home, ".ssh/id_key");

    EXPECT_FALSE(item.isStill());
    EXPECT_EQ(fileErrorOf([&] { item.rename(elsewhere.get(), "x", h.dir / "elsewhere/x"); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.move(elsewhere.get(), "x", h.dir / "elsewhere/x"); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.exchange(other); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.copyTo(elsewhere.get(), "x", h.dir / "elsewhere/x"); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.contentDigest(); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.removeTree(OpenedItem::newRemovingName()); }), ESTALE);
    EXPECT_EQ(fileErrorOf([&] { item.openAsFolder(); }), ESTALE);
    // A new handle is refused too: at() takes the identity it expects, and the link now under that
    // name doesn't have it.
    EXPECT_EQ(fileErrorOf([&] { OpenedItem::at(item.folder(), "item", item.shownAs(), item.identity()); }), ESTALE);

    EXPECT_TRUE(fs::is_empty(h.dir / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(h.proj / "item"));
    EXPECT_EQ(readText(h.proj / "real/data"), "the user's data");
    EXPECT_EQ(readText(h.ssh / "id_key"), "private key");
    h.expectKeyUntouched();
}

TEST(OpenedItem, RenamesWithoutReplacing) {
    Home h;
    auto item = h.open();
    const auto ssh = openFolder(h.ssh);
    EXPECT_EQ(fileErrorOf([&] { item.rename(ssh.get(), "item", h.ssh / "item"); }), EEXIST);
    EXPECT_EQ(fileErrorOf([&] { item.move(ssh.get(), "item", h.ssh / "item"); }), EEXIST);
    // ".." names the parent, not an entry of the folder, so it is no name to rename to.
    EXPECT_EQ(fileErrorOf([&] { item.rename(ssh.get(), "..", h.ssh); }), EINVAL);
    h.expectKeyUntouched();
    EXPECT_EQ(readText(h.proj / "item/data"), "the user's data");
}

TEST(OpenedItem, ExchangesAndEachHandleFollowsItsItem) {
    Home h;
    writeText(h.proj / "copy/data", "compressed");
    auto item = h.open();
    auto copy = h.open("work/proj/copy");
    // The objects trade places and each handle goes with its own: item is then shown at proj/copy,
    // copy at proj/item.
    item.exchange(copy);
    EXPECT_EQ(readText(h.proj / "item/data"), "compressed");
    EXPECT_EQ(readText(h.proj / "copy/data"), "the user's data");
    EXPECT_EQ(item.shownAs(), h.proj / "copy");
    EXPECT_TRUE(item.isStill());
    EXPECT_TRUE(copy.isStill());

    // Something else slipped into one place: nothing changes.
    fs::rename(h.proj / "copy", h.proj / "aside");
    // Since the exchange, proj/copy is the place of the handle item. The stranger put there makes
    // that handle stale, while copy is still right, and one stale side is enough to refuse.
    writeText(h.proj / "copy/data", "someone else's");
    EXPECT_EQ(fileErrorOf([&] { item.exchange(copy); }), ESTALE);
    EXPECT_EQ(readText(h.proj / "copy/data"), "someone else's");
    EXPECT_EQ(readText(h.proj / "item/data"), "compressed");
}

TEST(OpenedItem, CopiesAndComparesByContent) {
    Home h;
    makeFile(h.proj / "item/sub/big", 300000);
    makeSymlink("data", h.proj / "item/sub/link");
    auto item = h.open();
    const auto work = openFolder(h.proj);
    item.copyTo(work.get(), "copy", h.proj / "copy");
    EXPECT_EQ(fileErrorOf([&] { item.copyTo(work.get(), "copy", h.proj / "copy"); }), EEXIST);
    auto copy = h.open("work/proj/copy");
    // The two roots differ in name and inode, so neither can be part of the digest.
    EXPECT_EQ(copy.contentDigest(), item.contentDigest());

    // Modes and times are not content.
    ::chmod((h.proj / "copy/data").c_str(), 0600);
    setTimes(h.proj / "copy/sub/big", 1000);
    EXPECT_EQ(copy.contentDigest(), item.contentDigest());

    struct Change {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    // Each change leaves the rest alike. "the user's dat4" is as long as "the user's data", and in
    // "a kind" a file with the text data replaces a link to data, so just the type differs.
    const Change changes[] = {
        {"a byte", [](const fs::path& at) { writeText(at / "data", "the user's dat4"); }},
        {"a name", [](const fs::path& at) { fs::rename(at / "data", at / "dat4"); }},
        {"a link", [](const fs::path& at) { fs::remove(at / "sub/link"); makeSymlink("dat4", at / "sub/link"); }},
        {"a kind", [](const fs::path& at) { fs::remove(at / "sub/link"); writeText(at / "sub/link", "data"); }},
        {"an empty folder", [](const fs::path& at) { makeFolder(at / "sub/more"); }},
    };
    for (const auto& change : changes) {
        // copyTo doesn't replace, so the last changed tree goes first; remove_all accepts that
        // there is none on the first pass.
        fs::remove_all(h.proj / "changed");
        item.copyTo(work.get(), "changed", h.proj / "changed");
        change.make(h.proj / "changed");
        EXPECT_NE(h.open("work/proj/changed").contentDigest(), item.contentDigest()) << change.what;
    }
}

// A removal stopped part-way leaves what is left under the removing name the caller recorded, never
// at the item's own name.
TEST(OpenedItem, AStoppedRemovalLeavesTheRestUnderItsRemovingName) {
    Home h;
    ASSERT_EQ(::chmod(h.proj.c_str(), 0777), 0);
    // Root could delete from the 0555 folder, so a root run switches user; both helpers take the
    // same body.
    const int code = (::getuid() == 0 ? runAsNobody : runInChild)([&] {
        makeFile(h.proj / "tree/locked/inside", 10);
        makeFile(h.proj / "tree/free", 10);
        if (::chmod((h.proj / "tree/locked").c_str(), 0555) != 0) return 10;
        auto tree = OpenedItem::open(h.top.get(), h.home, "work/proj/tree");
        const std::string removing = ".tesset-removing-t1";
        try {
            tree.removeTree(removing);
            return 11;
        } catch (const FileOperationError& error) {
            // Found at 0 means the reported path begins with the removing name, so the caller is
            // led to the rest where it now lies and not to the old path.
            if (!error.at() || error.at()->string().find((h.proj / removing).string()) != 0) return 12;
        }
        if (tesset::FileSystem::hasEntry(h.proj / "tree")) return 13;
        if (!tesset::FileSystem::hasEntry(h.proj / removing / "locked/inside")) return 14;
        // Finishing later, from its recorded name.
        ::chmod((h.proj / removing / "locked").c_str(), 0755);
        auto rest = OpenedItem::open(h.top.get(), h.home, "work/proj/.tesset-removing-t1");
        // The item already has its removing name here, so removeTree must accept a rest that needs
        // no renaming.
        rest.removeTree(removing);
        return tesset::FileSystem::hasEntry(h.proj / removing) ? 15 : 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(OpenedItem, OpensFoldersBelowATrustedOne) {
    Home h;
    auto made = tesset::platform::openFolderBelow(h.top.get(), h.home, "new/deeper", true);
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(fs::is_directory(h.home / "new/deeper"));
    fs::create_directory_symlink(h.ssh, h.home / "linked");
    try {
        // linked leads to a folder that really has an item in it, so a walk that followed links
        // would succeed. The error must name the link itself.
        tesset::platform::openFolderBelow(h.top.get(), h.home, "linked/item", true);
        ADD_FAILURE() << "a link on the way was followed";
    } catch (const FileOperationError& error) {
        EXPECT_EQ(error.code(), ELOOP);
        EXPECT_EQ(error.at(), h.home / "linked");
    }
    EXPECT_FALSE(tesset::FileSystem::hasEntry(h.ssh / "item/item"));
}
