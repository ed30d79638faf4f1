#include "core/foundation/fingerprint.h"
#include "core/moving/trash_inspector.h"
#include "tests/moving/move_engine_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

using namespace tesset;
using namespace tesset::testing;
using Path = std::filesystem::path;

// A run killed half-way leaves every item it already moved findable as a waiting item.
TEST(MoveEngineInterrupt, KilledRunLeavesEveryMovedItemWaiting) {
    MoveFixture f;
    std::vector<CleanupItem> items;
    for (int i = 0; i < 200; ++i) items.push_back(MoveFixture::item(f.cacheFolder("cache" + std::to_string(i)), 100));
    const int killAt = 123;  // the move that never starts

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        auto real = std::make_shared<FolderTrash>(f.trashFolder);
        int calls = 0;
        auto trash = std::make_shared<ScriptedTrash>([&](const Path& url) {
            if (++calls == killAt) {
                char byte = 1;
                (void)!::write(ready[1], &byte, 1);
                ::pause();  // the parent kills us here
            }
            return real->moveToTrash(url);
        });
        f.engine(trash).run(items, RunKind::scheduled, std::nullopt, true);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::set<std::string> waiting;
    for (const auto& item : TrashInspector::waitingItems(f.log.receipts())) {
        EXPECT_EQ(item.state, TrashedItemState::waiting);
        EXPECT_TRUE(waiting.insert(item.outcome.originalPath).second) << "listed twice: " << item.outcome.originalPath;
    }
    std::set<std::string> moved;
    for (const auto& item : items)
        if (!std::filesystem::exists(*item.url)) moved.insert(item.url->string());
    EXPECT_EQ(moved.size(), static_cast<size_t>(killAt - 1));
    EXPECT_EQ(waiting, moved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.trashFolder), {}), killAt - 1);
}
