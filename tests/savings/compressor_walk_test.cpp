// The compressor's walk: what is mounted inside is left out, and a folder it can't read is never
// taken for an empty one (a copy and its original compared, a folder estimated).
#include "core/savings/folder_compressor.h"
#include "platform/tree_walk.h"
#include "tests/support/private_mounts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/walk_mounts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// The nested file gives the walk a folder below the root to list, and the read failure in the
// first test is aimed at that folder.
void makeSite(const fs::path& site) {
    writeText(site / "a.txt", "alpha");
    writeText(site / "sub/b.txt", "beta");
}

TEST(CompressorWalk, AFolderItCantReadIsNeitherEmptyNorTheSame) {
    TempDir dir("compressor-walk");
    makeSite(dir / "site");
    // Only the listing of sub fails, with EIO; 0 lets every other step through, so sub itself is
    // still met as an entry.
    platform::setWalkHook([](platform::WalkAct act, int, const std::string& name) {
        return act == platform::WalkAct::list && name == "sub" ? EIO : 0;
    });
    const auto entries = FolderCompressor::entries(dir / "site", false);
    const auto difference = FolderCompressor::firstDifference(dir / "site", dir / "site");
    const auto estimate = FolderCompressor::estimate(dir / "site", 8);
    // Cleared before the checks because the last one walks the same folder again and expects it to
    // be readable.
    platform::setWalkHook(nullptr);
    EXPECT_EQ(entries.at("sub"), FolderCompressor::unreadableEntry);
    EXPECT_FALSE(entries.contains("sub/b.txt"));
    // Both sides are the same folder and carry the same unreadable marker, so comparing the
    // entries alone would find them equal.
    EXPECT_EQ(difference, "sub") << "a folder that couldn't be read compared equal";
    EXPECT_FALSE(estimate.has_value());
    EXPECT_FALSE(FolderCompressor::firstDifference(dir / "site", dir / "site").has_value()) << "once it can be read";
}

// The parameter picks the kind of mount: true for a bind mount, false for a tmpfs.
class CompressorWalkMounted : public ::testing::TestWithParam<bool> {};

TEST_P(CompressorWalkMounted, AMountMadeAtAnyOpenIsLeftOut) {
    if (!canMount()) GTEST_SKIP() << "mounting needs root: the mount cases run in CI, which runs as root";
    TempDir dir("compressor-mounted");
    WalkMountRound round;
    round.bind = GetParam();
    round.elsewhere = dir / "elsewhere";
    round.prepare = [&] { makeSite(dir / "site"); };
    round.act = [&] {
        // makeSite creates neither of these names, so finding one among the entries means the walk
        // went into the mount.
        for (const auto& [relative, line] : FolderCompressor::entries(dir / "site", true))
            if (relative.ends_with("precious.txt") || relative.ends_with(".git"))
                throw std::runtime_error("the mounted " + relative + " was taken for the folder's");
        return true;
    };
    round.mustFail = false;
    EXPECT_EQ(mountAtEachOpen(round), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CompressorWalkMounted, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "bind" : "tmpfs"; });

}  // namespace
