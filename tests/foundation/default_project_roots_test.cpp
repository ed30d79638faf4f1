/*
 * Builds a throwaway home folder and checks which of its direct children are offered as project
 * roots. A child needs one of the usual names and must be a folder or lead to one.
 */
#include "core/foundation/default_project_roots.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using tesset::testing::TempDir;

TEST(DefaultProjectRoots, FindsUsualCodeFoldersAsSpelledOnDisk) {
    TempDir dir;
    const auto home = dir / "home";
    tesset::testing::makeFolder(home / "code");
    tesset::testing::makeFolder(home / "Projects");
    tesset::testing::makeFolder(home / "elsewhere");
    tesset::testing::makeFolder(home / "Music");
    tesset::testing::makeFile(home / "Sites");
    tesset::testing::makeFile(home / "notes.txt");
    // A link counts by what it leads to: Developer reaches a folder and is kept, while GitHub
    // reaches a file and repos reaches nothing, so both are left out.
    tesset::testing::makeSymlink(home / "elsewhere", home / "Developer");
    tesset::testing::makeSymlink(home / "notes.txt", home / "GitHub");
    tesset::testing::makeSymlink(home / "missing", home / "repos");
    tesset::testing::makeFolder(home / "WORKSPACE");
    // The paths come back in byte order, capitals first, so WORKSPACE stands before code.
    EXPECT_EQ(DefaultProjectRoots::defaultProjectRoots(home),
              (std::vector<std::filesystem::path>{home / "Developer", home / "Projects", home / "WORKSPACE",
                                                  home / "code"}));
}

TEST(DefaultProjectRoots, NoneWithoutUsualNames) {
    TempDir dir;
    tesset::testing::makeFolder(dir / "home/Music");
    EXPECT_TRUE(DefaultProjectRoots::defaultProjectRoots(dir / "home").empty());
    EXPECT_TRUE(DefaultProjectRoots::defaultProjectRoots(dir / "no-such-home").empty());
    EXPECT_EQ(DefaultProjectRoots::defaultProjectFolderNames().size(), 12u);
}
