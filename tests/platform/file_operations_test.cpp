/*
 * Moves, copies, swaps and removes real entries in temporary folders, within one file system and
 * from there to another device, where a move has to copy first and then remove the original. Tests
 * that need the second device skip themselves when there is none. Failures are read as errno
 * values through fileErrorOf, or from the FileOperationError where its text matters. Where file
 * modes must refuse something, the body runs through runAsNobody or runInChild and returns a
 * number, 0 for success. MoveSteps fixes the temporary names and lets a test act before the copy
 * gets its final name.
 */
#include "platform/file_operations.h"
#include "tests/platform/other_device.h"
#include "tests/support/error_of.h"
#include "tests/support/file_attributes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tesset::testing;
namespace fs = std::filesystem;
namespace ops = tesset::platform::FileOperations;
using tesset::platform::FileOperationError;

namespace {

// Sorted because directory_iterator promises no order, so the result can be compared with a
// literal list. Names with a leading dot are included, which is how a leftover temporary shows up.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FileOperations, MovesWithinOneFileSystemWithoutReplacing) {
    TempDir dir;
    writeText(dir / "a", "one");
    makeFile(dir / "folder" / "inner", 3);
    makeFolder(dir / "empty");
    writeText(dir / "taken", "keep");
    makeSymlink(dir / "nowhere", dir / "dangling");

    // Whatever is at the destination stays, and so does the source.
    for (const char* target : {"taken", "empty", "dangling"}) {
        // The dangling link is the hardest of the three: fs::exists follows it and reports nothing
        // there, and a plain rename would replace it without an error.
        EXPECT_EQ(fileErrorOf([&] { ops::move(dir / "a", dir / target); }), EEXIST) << target;
        EXPECT_EQ(readText(dir / "a"), "one");
    }
    EXPECT_EQ(readText(dir / "taken"), "keep");
    EXPECT_TRUE(fs::is_empty(dir / "empty"));
    EXPECT_EQ(fileErrorOf([&] { ops::move(dir / "missing", dir / "b"); }), ENOENT);

    const auto inode = statOf(dir / "folder").st_ino;
    // With the trailing slash the path's filename() is empty, so the source's own name can't be
    // taken from it as it stands.
    ops::move(dir / "folder/", dir / "moved");
    EXPECT_FALSE(fs::exists(dir / "folder"));
    EXPECT_EQ(statOf(dir / "moved").st_ino, inode);  // a rename, not a copy
    // A link moves as a link; its target stays where it is.
    makeSymlink(dir / "moved", dir / "link");
    ops::move(dir / "link", dir / "link2");
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_TRUE(fs::exists(dir / "moved" / "inner"));
}

TEST(FileOperations, MovesAcrossFileSystemsCompletely) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";

    const auto src = dir / "tree";
    makeFile(src / "data", 3 * 1024 * 1024 + 17);
    writeText(src / "sub" / "note", "hello");
    ASSERT_EQ(::chmod((src / "sub" / "note").c_str(), 0640), 0);
    ASSERT_EQ(::setxattr((src / "sub" / "note").c_str(), "user.tag", "red", 3, 0), 0);
    ASSERT_EQ(::setxattr((src / "sub").c_str(), "user.tag", "blue", 4, 0), 0);
    makeSymlink("../data", src / "sub" / "relative");
    makeSymlink("/nowhere/at/all", src / "dangling");
    // One file under two names must arrive as one file under two names; the inode comparison below
    // would fail if each name were copied by itself.
    makeHardLink(src / "data", src / "sub" / "same-data");
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    setTimes(src / "sub" / "note", 1500000000);
    // Set only after everything in sub exists, because adding an entry renews a folder's
    // modification time. The chmod that follows touches just the change time. The copy needs the
    // same order: filling sub after setting its time would lose 1400000000.
    setTimes(src / "sub", 1400000000);
    ASSERT_EQ(::chmod((src / "sub").c_str(), 0750), 0);  // writable: an ordinary user can empty it afterwards
    const std::string data = readText(src / "data");

    const auto dst = other.path / "tree";
    ops::move(src, dst);

    EXPECT_FALSE(fs::exists(fs::symlink_status(src)));
    EXPECT_EQ(names(other.path), std::vector<std::string>{"tree"});  // no temporary left beside it
    EXPECT_EQ(readText(dst / "data"), data);
    EXPECT_EQ(readText(dst / "sub" / "note"), "hello");
    EXPECT_EQ(statOf(dst / "sub" / "note").st_mode & 07777, 0640u);
    EXPECT_EQ(statOf(dst / "sub" / "note").st_mtime, 1500000000);
    EXPECT_EQ(statOf(dst / "sub").st_mode & 07777, 0750u);
    EXPECT_EQ(statOf(dst / "sub").st_mtime, 1400000000);
    char value[8] = {};
    // The attribute is stored without a terminator: "red" is 3 bytes, and the zeros already in
    // value end the string for the comparison.
    EXPECT_EQ(::getxattr((dst / "sub" / "note").c_str(), "user.tag", value, sizeof value), 3);
    EXPECT_STREQ(value, "red");
    EXPECT_EQ(::getxattr((dst / "sub").c_str(), "user.tag", value, sizeof value), 4);
    // Link texts are carried over unresolved, so ../data now leads to the copied data beside sub.
    EXPECT_EQ(fs::read_symlink(dst / "sub" / "relative"), "../data");
    EXPECT_EQ(fs::read_symlink(dst / "dangling"), "/nowhere/at/all");
    EXPECT_EQ(statOf(dst / "sub" / "same-data").st_ino, statOf(dst / "data").st_ino);
    EXPECT_TRUE(S_ISFIFO(statOf(dst / "pipe").st_mode));

    // Back again never replaces what is there.
    makeFolder(src);
    EXPECT_EQ(fileErrorOf([&] { ops::move(dst, src); }), EEXIST);
    EXPECT_TRUE(fs::exists(dst / "data"));
}

// b can't be read by anyone but root, so the copy fails inside the tree. The move must then report
// EACCES, keep all three source files and clear away whatever it had built on the other device.
TEST(FileOperations, FailedCrossDeviceCopyLeavesTheSourceAndNoPartialCopy) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    const auto src = dir / "tree";
    writeText(src / "a", "readable");
    writeText(src / "b", "secret");
    writeText(src / "c", "readable");
    ASSERT_EQ(::chmod((src / "b").c_str(), 0), 0);
    // This folder, the tree and the destination are all open to uid 65534; a refusal by one of
    // them would give the same EACCES and hide the reason under test.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(src.c_str(), 0777), 0);
    // The tree is the mover's own: a copy that can't keep an owner fails before the unreadable file.
    if (::geteuid() == 0) {
        for (const char* name : {"", "a", "b", "c"}) ASSERT_EQ(::lchown((src / name).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(other.path.c_str(), 0777), 0);

    int code = runAsNobody([&] {
        int error = fileErrorOf([&] { ops::move(src, other.path / "tree"); });
        return error == EACCES ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(names(src), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(::chmod((src / "b").c_str(), 0600), 0);
    EXPECT_EQ(readText(src / "b"), "secret");
    EXPECT_TRUE(fs::is_empty(other.path));
}

TEST(FileOperations, CopiesWithoutReplacing) {
    TempDir dir;
    writeText(dir / "f", "x");
    writeText(dir / "g", "y");
    EXPECT_EQ(fileErrorOf([&] { ops::copy(dir / "f", dir / "g"); }), EEXIST);
    EXPECT_EQ(readText(dir / "g"), "y");
    ops::copy(dir / "f", dir / "h");
    EXPECT_EQ(readText(dir / "h"), "x");
    EXPECT_EQ(readText(dir / "f"), "x");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"f", "g", "h"}));
}

TEST(FileOperations, SwapsTwoEntries) {
    TempDir dir;
    writeText(dir / "file", "x");
    makeFile(dir / "folder" / "inner");
    ops::swap(dir / "file", dir / "folder");
    EXPECT_EQ(readText(dir / "folder"), "x");
    EXPECT_TRUE(fs::exists(dir / "file" / "inner"));
    EXPECT_EQ(fileErrorOf([&] { ops::swap(dir / "file", dir / "missing"); }), ENOENT);
}

TEST(FileOperations, RemovesATreeWithoutFollowingLinks) {
    TempDir dir;
    makeFile(dir / "outside" / "keep", 5);
    makeFile(dir / "tree" / "a" / "b" / "c", 5);
    makeSymlink(dir / "outside", dir / "tree" / "a" / "to-folder");
    makeSymlink(dir / "outside" / "keep", dir / "tree" / "to-file");
    makeFolder(dir / "tree" / "a" / "locked");
    // Mode 0500 doesn't protect an empty folder: removing it needs write access to its parent, not
    // to the folder itself.
    ASSERT_EQ(::chmod((dir / "tree" / "a" / "locked").c_str(), 0500), 0);

    EXPECT_TRUE(ops::removeTree(dir / "tree"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
    EXPECT_FALSE(ops::removeTree(dir / "tree"));
    // A link itself is removed, not what it points at.
    makeSymlink(dir / "outside", dir / "link");
    EXPECT_TRUE(ops::removeTree(dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "outside" / "keep"));
}

namespace {

// Runs `body` without the right to override permissions: as uid 65534 when root, else as ourselves.
int withoutPrivilege(const std::function<int()>& body) {
    // Root's rights override file modes, so without the switch the refusals these tests wait for
    // wouldn't come.
    return ::getuid() == 0 ? runAsNobody(body) : runInChild(body);
}

// The prefix covers both kinds of name used below, .tesset-copy-writer for a copy under way and
// .tesset-removing-t1 for an original being removed.
std::vector<std::string> temporariesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : names(folder))
        if (name.starts_with(".tesset-")) found.push_back(name);
    return found;
}

}  // namespace

TEST(FileOperations, SparseFilesKeepTheirHolesAcrossFileSystems) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    // 256 MiB, 268435456 bytes, of which ten are written: 4 at the start and 6 at offset
    // 134217728. The rest is left as holes.
    const off_t length = off_t{256} << 20;
    const auto src = dir / "disk.img";
    {
        int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, length / 2), 6);
        // Without this the file would end at 134217734, right after the last data; a copy that
        // goes from data to data has to set the length too.
        ASSERT_EQ(::ftruncate(fd, length), 0);  // ends in a hole
        ::close(fd);
    }
    const auto before = statOf(src);
    // st_blocks counts units of 512 bytes, so this is the space really allocated. It must be under
    // 1 MiB for the source, or the same limit on the copy would prove nothing.
    ASSERT_LT(before.st_blocks * 512, off_t{1} << 20) << "this file system keeps no holes";

    const auto dst = other.path / "disk.img";
    ops::move(src, dst);
    const auto after = statOf(dst);
    EXPECT_EQ(after.st_size, length);
    EXPECT_LT(after.st_blocks * 512, off_t{1} << 20) << "allocated " << after.st_blocks * 512 << " bytes";
    int fd = ::open(dst.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The spare byte in each array ends the string. zero starts as 1, so only a read from the hole
    // can make it 0.
    char head[5] = {}, middle[7] = {}, zero = 1;
    EXPECT_EQ(::pread(fd, head, 4, 0), 4);
    EXPECT_EQ(::pread(fd, middle, 6, length / 2), 6);
    EXPECT_EQ(::pread(fd, &zero, 1, length - 1), 1);
    ::close(fd);
    EXPECT_STREQ(head, "head");
    EXPECT_STREQ(middle, "middle");
    EXPECT_EQ(zero, 0);
}

// Whatever a writer does to the source while it is copied, the move fails and the source keeps it.
TEST(FileOperations, AChangeDuringACrossDeviceCopyKeepsTheSource) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* file;  // what the writer left, with its text
        const char* text;
    };
    // The last case keeps the length, as "hello" and "HELLO" are both 5 bytes, so a check by size
    // alone would miss it. Removing the file first puts a new one under the old name.
    const std::vector<Case> cases = {
        {"a new file", [](const fs::path& src) { writeText(src / "sub" / "new.txt", "written meanwhile"); },
         "sub/new.txt", "written meanwhile"},
        {"a grown file", [](const fs::path& src) { writeText(src / "sub" / "note", "hello, and more"); }, "sub/note",
         "hello, and more"},
        {"a file made again",
         [](const fs::path& src) {
             fs::remove(src / "sub" / "note");
             writeText(src / "sub" / "note", "HELLO");
         },
         "sub/note", "HELLO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source outlives each refused move, so every case gets a folder named after it.
        const auto src = dir / c.name;
        makeFile(src / "data", 1000);
        writeText(src / "sub" / "note", "hello");
        ops::MoveSteps steps;
        // A fixed token makes the temporary name known in advance: "writer" gives
        // .tesset-copy-writer.
        steps.token = "writer";
        // Called while the copy still has its temporary name and the source its own, so the writer
        // reaches the tree by its usual path.
        steps.beforeLanding = [&](const fs::path& copy) {
            EXPECT_EQ(copy, other.path / ".tesset-copy-writer");
            c.change(src);
        };
        int code = fileErrorOf([&] { ops::move(src, other.path / "tree", steps); });
        EXPECT_EQ(code, EAGAIN);
        EXPECT_TRUE(fs::is_empty(other.path));
        EXPECT_TRUE(temporariesIn(dir.path()).empty());
        EXPECT_EQ(readText(src / c.file), c.text);
        EXPECT_TRUE(fs::exists(src / "data"));
    }
}

// A Go module cache makes its folders read-only: its owner can't empty them, so copying it away
// first would leave half of it behind.
TEST(FileOperations, RefusesACrossDeviceMoveOfAFolderThatCantBeEmptied) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(other.path.c_str(), 0777), 0);
    const auto src = dir / "mod";
    // The tree is made inside so that it belongs to the user who moves it, and the 0555 folder
    // alone stands in the way: go.mod could be copied but not removed.
    int code = withoutPrivilege([&] {
        makeFile(src / "cache" / "download" / "a.zip", 100);
        makeFile(src / "golang.org" / "x@v1" / "go.mod", 50);
        if (::chmod((src / "golang.org" / "x@v1").c_str(), 0555) != 0) return 10;
        std::string message;
        try {
            ops::move(src, other.path / "mod");
            return 11;
        } catch (const FileOperationError& error) {
            message = error.what();
        }
        if (message.find("can't be entered and changed") == std::string::npos) return 12;
        if (!fs::is_empty(other.path)) return 13;
        if (!fs::exists(src / "cache" / "download" / "a.zip") || !fs::exists(src / "golang.org" / "x@v1" / "go.mod"))
            return 14;
        ::chmod((src / "golang.org" / "x@v1").c_str(), 0755);
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// When removing the original still fails, the error names the complete copy and what is left of
// the original stays out of the way under its removing name.
TEST(FileOperations, AFailedRemovalNamesTheCompleteCopy) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(other.path.c_str(), 0777), 0);
    const auto src = dir / "tree";
    int code = withoutPrivilege([&] {
        makeFile(src / "locked" / "inside", 10);
        makeFile(src / "free", 10);
        ops::MoveSteps steps;
        steps.token = "t1";
        // Made read-only after the check: only its change time moves, which a folder's check ignores.
        steps.beforeLanding = [&](const fs::path&) { ::chmod((src / "locked").c_str(), 0555); };
        try {
            // Named with a trailing slash: what is left still lies beside it, not inside it.
            ops::move(fs::path(src.string() + "/"), other.path / "tree", steps);
            return 11;
        } catch (const FileOperationError& error) {
            // The move threw, yet the data has arrived in full; completeCopy() is how the caller
            // learns where.
            if (error.completeCopy() != other.path / "tree") return 12;
            // For a path ending in a slash, parent_path() is the tree itself, so a removing name
            // built from it would land inside the tree; the one expected here lies in dir.
            const std::string rest = "\"" + (dir / ".tesset-removing-t1").string() + "\"";
            if (std::string(error.what()).find("what is left of it is at " + rest) == std::string::npos) return 16;
        }
        if (readText(other.path / "tree" / "locked" / "inside").size() != 10) return 13;
        if (fs::exists(fs::symlink_status(src))) return 14;
        // inside can't be unlinked from a 0555 folder, so it is sure to be in the rest. Whether
        // free went first isn't fixed, so it isn't checked.
        if (!fs::exists(dir / ".tesset-removing-t1" / "locked" / "inside")) return 15;
        ::chmod((dir / ".tesset-removing-t1" / "locked").c_str(), 0755);
        return 0;
    });
    EXPECT_EQ(code, 0);
}

namespace {

}  // namespace

// Something inside that the original's removal would stop at is found before anything moves.
TEST(FileOperations, RefusesACrossDeviceMoveOfATreeHoldingALockedFile) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    // Both attributes forbid unlinking the file, even for root, so its removal would fail after
    // the copy was made.
    for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
        makeFile(dir / "tree" / "deep" / "locked", 10);
        makeFile(dir / "tree" / "free", 10);
        if (!setAttribute(dir / "tree" / "deep" / "locked", flag, true))
            GTEST_SKIP() << "this file system or user can't set the immutable and append-only attributes";
        std::string message;
        try {
            ops::move(dir / "tree", other.path / "tree");
        } catch (const FileOperationError& error) {
            message = error.what();
        }
        // Lifted before the checks, since removeTree at the end of the pass couldn't delete the
        // file otherwise.
        setAttribute(dir / "tree" / "deep" / "locked", flag, false);
        EXPECT_NE(message.find("\"" + (dir / "tree" / "deep" / "locked").string() +
                               "\" in it is immutable or append-only, so the original couldn't be removed after "
                               "copying. Nothing was moved."),
                  std::string::npos)
            << message;
        EXPECT_TRUE(fs::is_empty(other.path));
        EXPECT_EQ(readText(dir / "tree" / "free").size(), 10u);
        removeTree(dir / "tree");
    }
}

TEST(FileOperations, RefusesACrossDeviceMoveOfAnotherUsersEntryInAStickyFolder) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs a second user: the entry of another user";
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(other.path.c_str(), 0777), 0);
    // The shared folder belongs to the mover; the file in it to someone else.
    makeFile(dir / "tree" / "shared" / "theirs", 10);
    ASSERT_EQ(::chown((dir / "tree").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((dir / "tree" / "shared").c_str(), 0, 0), 0);
    // The sticky bit lets an entry be removed only by its own owner, the folder's owner or root.
    // shared is root's here, so uid 65534 can add mine in it but not remove theirs.
    ASSERT_EQ(::chmod((dir / "tree" / "shared").c_str(), 01777), 0);
    const int code = runAsNobody([&] {
        makeFile(dir / "tree" / "shared" / "mine", 10);
        try {
            ops::move(dir / "tree", other.path / "tree");
            return 10;
        } catch (const FileOperationError& error) {
            if (std::string(error.what()).find("belongs to another user") == std::string::npos) return 11;
            if (std::string(error.what()).find("Nothing was moved.") == std::string::npos) return 12;
        }
        if (!fs::is_empty(other.path)) return 13;
        return fs::exists(dir / "tree" / "shared" / "mine") ? 0 : 14;
    });
    EXPECT_EQ(code, 0);
}
