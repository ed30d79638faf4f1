#include "platform/extended_attributes.h"
#include "platform/file_operations.h"
#include "tests/platform/other_device.h"
#include "tests/support/error_of.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace fs = std::filesystem;
namespace ops = tesset::platform::FileOperations;
namespace attributes = tesset::platform::ExtendedAttributes;
using namespace tesset::testing;

namespace {

// What a copy must carry of an entry: owner, mode, modification time, every extended attribute.
std::string carried(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string line = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                       std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec);
    const auto all = attributes::at(AT_FDCWD, path.string());
    if (!all) return "attributes unreadable";
    for (const auto& [name, value] : *all) line += " " + name + "=" + value;
    return line;
}

std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out{{".", carried(root)}};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out[fs::relative(entry.path(), root).string()] = carried(entry.path());
    return out;
}

std::string attribute(const fs::path& path, const char* name) {
    char value[64] = {};
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

// A capability set as root gives a program one privilege: binding low ports.
const std::string capability("\x01\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);

}  // namespace

// Across file systems the copy carries everything: as root also another user's ownership, a setuid
// bit and a file capability, which a change of owner would take away if it came after the attributes.
TEST(TreeCopyMetadata, AMoveAcrossDevicesKeepsOwnerModeTimesAndEveryAttribute) {
    TempDir dir;
    OtherDevice other;
    if (!other.usable(dir.path())) GTEST_SKIP() << "/dev/shm is on the same file system here";
    const fs::path src = dir / "tree";
    writeText(src / "tool", "#!/bin/sh\n");
    writeText(src / "docs" / "note", "hello");
    makeSymlink("docs/note", src / "latest");
    ASSERT_EQ(::setxattr((src / "docs" / "note").c_str(), "user.tag", "red", 3, 0), 0);
    ASSERT_EQ(::setxattr((src / "docs").c_str(), "user.tag", "blue", 4, 0), 0);
    ASSERT_EQ(::chmod((src / "docs" / "note").c_str(), 0440), 0);  // read-only: its attributes go on before
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((src / "tool").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((src / "tool").c_str(), 04755), 0);
        ASSERT_EQ(::setxattr((src / "tool").c_str(), "security.capability", capability.data(), capability.size(), 0), 0);
        ASSERT_EQ(::setxattr((src / "tool").c_str(), "trusted.origin", "build", 5, 0), 0);
    }
    setTimes(src / "docs" / "note", 1500000000);
    setTimes(src / "tool", 1400000000);
    const auto before = tree(src);

    const fs::path dst = other.path / "tree";
    for (const char* way : {"move", "move back"}) {
        SCOPED_TRACE(way);
        const bool out = std::string(way) == "move";
        ops::move(out ? src : dst, out ? dst : src);
        const fs::path at = out ? dst : src;
        EXPECT_FALSE(fs::exists(fs::symlink_status(out ? src : dst)));
        EXPECT_EQ(tree(at), before);
        EXPECT_EQ(attribute(at / "docs" / "note", "user.tag"), "red");
        if (root) {
            EXPECT_EQ(attribute(at / "tool", "security.capability"), capability);
            EXPECT_EQ(statOf(at / "tool").st_mode & 07777, 04755u);
        }
    }
}

// A destination that can't hold an attribute of the source gets nothing, and the item stays whole
// where it was, attribute and all: moving it would lose the attribute for good.
TEST(TreeCopyMetadata, AnAttributeTheDestinationCantHoldKeepsTheItemWhereItIs) {
    if (!canMount()) GTEST_SKIP() << "mounting a file system without attributes needs root";
    TempDir dir;
    const fs::path src = dir / "tree";
    writeText(src / "docs" / "note", "hello");
    if (::setxattr((src / "docs" / "note").c_str(), "trusted.origin", "build", 5, 0) != 0)
        GTEST_SKIP() << "the build tree's file system keeps no trusted attributes";
    makeFolder(dir / "bare");
    const std::string fault = inPrivateMounts([&]() -> std::string {
        if (::mount("tesset-test", (dir / "bare").c_str(), "ramfs", 0, nullptr) != 0) return "couldn't mount a ramfs";
        std::string found;
        const auto before = tree(src);
        for (const char* way : {"move", "copy"}) {
            const int code = fileErrorOf([&] {
                if (std::string(way) == "move") ops::move(src, dir / "bare" / "tree");
                else ops::copy(src, dir / "bare" / "tree");
            });
            if (code != EOPNOTSUPP) found += std::string(way) + " gave " + std::to_string(code) + ". ";
            if (tree(src) != before) found += std::string(way) + " changed the item. ";
            if (!fs::is_empty(dir / "bare")) found += std::string(way) + " left something behind. ";
        }
        return found;
    });
    EXPECT_EQ(fault, "");
    EXPECT_EQ(attribute(src / "docs" / "note", "trusted.origin"), "build");
}
