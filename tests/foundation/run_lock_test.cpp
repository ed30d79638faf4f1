#include "core/foundation/run_lock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tesset;
using tesset::testing::TempDir;

TEST(RunLock, SecondAcquireFailsUntilTheFirstIsReleased) {
    TempDir dir;
    const auto url = dir / "support/not-yet/run.lock";
    auto first = RunLock::acquire(url);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(url));
    EXPECT_EQ(std::filesystem::file_size(url), 0u);
    // A child tool started while we hold the lock must not inherit it.
    EXPECT_TRUE(::fcntl(first->descriptor(), F_GETFD) & FD_CLOEXEC);

    EXPECT_EQ(RunLock::acquire(url), nullptr);
    first.reset();
    EXPECT_NE(RunLock::acquire(url), nullptr);
}

TEST(RunLock, AnotherProcessBlocksUntilItDies) {
    TempDir dir;
    const auto url = dir / "run.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = RunLock::acquire(url);
        char answer = held ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(RunLock::acquire(url), nullptr);

    // A holder that is killed leaves the file behind but not the lock.
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(std::filesystem::exists(url));
    EXPECT_NE(RunLock::acquire(url), nullptr);
}

TEST(RunLock, UnopenableFileIsTreatedAsHeld) {
    TempDir dir;
    std::filesystem::create_directories(dir / "run.lock");  // a folder where the file should be
    EXPECT_EQ(RunLock::acquire(dir / "run.lock"), nullptr);
}

TEST(RunLock, RemovingOrReplacingTheHeldFileLetsNoSecondHolderIn) {
    TempDir dir;
    const auto url = dir / "run.lock";
    auto first = RunLock::acquire(url);
    ASSERT_NE(first, nullptr);
    std::filesystem::remove(url);
    EXPECT_EQ(RunLock::acquire(url), nullptr);
    std::filesystem::create_directories(dir / "other");
    { std::ofstream(dir / "other/run.lock") << ""; }
    std::filesystem::rename(dir / "other/run.lock", url);
    EXPECT_EQ(RunLock::acquire(url), nullptr);

    first.reset();
    auto second = RunLock::acquire(url);
    ASSERT_NE(second, nullptr);
    struct stat opened {}, named {};
    ASSERT_EQ(::fstat(second->descriptor(), &opened), 0);
    ASSERT_EQ(::stat(url.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
}

// Another holder and a lock that can't be made are told apart, with the system's reason.
TEST(RunLock, SaysWhyWhenTheLockCantBeMade) {
    TempDir dir;
    const auto url = dir / "support/run.lock";
    auto held = RunLock::attempt(url);
    ASSERT_NE(held.lock, nullptr);
    auto second = RunLock::attempt(url);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.problem, std::nullopt);
    held.lock.reset();

    std::filesystem::create_directories(dir / "taken/run.lock");  // a folder where the file should be
    auto folderInTheWay = RunLock::attempt(dir / "taken/run.lock");
    EXPECT_EQ(folderInTheWay.lock, nullptr);
    EXPECT_EQ(folderInTheWay.problem,
              "Mivane couldn't make its run lock \"" + (dir / "taken/run.lock").string() + "\" (Is a directory)");

    { std::ofstream(dir / "file") << ""; }  // a file where the folder should be
    auto fileInTheWay = RunLock::attempt(dir / "file/run.lock");
    EXPECT_EQ(fileInTheWay.lock, nullptr);
    EXPECT_EQ(fileInTheWay.problem,
              "Mivane couldn't make its run lock \"" + (dir / "file/run.lock").string() + "\" (Not a directory)");
}

// The support folder renamed away while the lock is held and a link put in its place: the next
// taker is not let in through the link.
TEST(RunLock, ALinkInTheFolderPlaceLetsNoSecondHolderIn) {
    TempDir dir;
    const auto url = dir / "support/run.lock";
    auto first = RunLock::acquire(url);
    ASSERT_NE(first, nullptr);
    std::filesystem::rename(dir / "support", dir / "moved");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "support");
    auto second = RunLock::attempt(url);
    EXPECT_EQ(second.lock, nullptr);
    EXPECT_EQ(second.problem,
              "Mivane couldn't make its run lock \"" + url.string() + "\" (its folder is a link)");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/run.lock"));
}
