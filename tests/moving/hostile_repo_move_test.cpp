#include "tests/moving/move_engine_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;

// A repository that names a marker-writing program as its clean filter, for every file: scanning
// the repository's state before and after a move, and putting the item back, never run it.
TEST(HostileRepository, MoveAndPutBackRunNoneOfItsPrograms) {
    IgnoringRepo g({"build"});
    auto marker = g.sandbox.dir / "marker";
    auto script = g.sandbox.dir / "evil.sh";
    writeText(script, "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    ::chmod(script.c_str(), 0755);
    g.sandbox.git(g.repo, {"config", "filter.evil.clean", script.string()});
    writeText(g.repo / ".gitattributes", "* filter=evil\n");
    writeText(g.repo / "README", "HELLO\n");  // same size as committed: only the filter could tell

    MoveFixture f;
    MoveEngine engine(g.policy, f.folderTrash(), g.sandbox.client, f.log, nullptr, false);
    RunReceipt receipt =
        engine.run({MoveFixture::item(g.repo / "build", 10, g.repo)}, RunKind::manual, std::nullopt, true);
    ASSERT_EQ(receipt.outcomes.size(), 1u);
    EXPECT_EQ(receipt.outcomes[0].status, MoveOutcome::Status::moved);
    EXPECT_TRUE(receipt.allReposIdentical());
    auto restored = engine.restoreRun(receipt, std::nullopt);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].error, std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(g.repo / "build" / "data.bin"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}
