/*
 * Checks the one-sentence answers about free space, what could be cleared and what deserves a
 * look. The wording is checked first through calls that take plain numbers and names; the later
 * tests build a home and a support folder in a temporary place and let QuickAnswers work out the
 * answer. There a fake runner and a signer that answers Apple for each file keep the result from
 * depending on real commands and signatures.
 */
#include "core/frontend/quick_answers.h"
#include "core/records/action_log.h"
#include "core/security/startup_removal.h"
#include "tests/support/fake_runner.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

TEST(QuickAnswersTest, Wording) {
    EXPECT_EQ(QuickAnswers::freeSpace(0, 0), "0 KB free of 0 KB (0%).");
    // Cuts the sentence at the bracket to compare just the share, which is rounded: 1 of 8 is 12.5
    // and gives 13, 2 of 3 gives 67. A total of 0, as above, gives 0% rather than a division by
    // zero.
    EXPECT_EQ(QuickAnswers::freeSpace(1, 8).substr(QuickAnswers::freeSpace(1, 8).find('(')), "(13%).");
    EXPECT_EQ(QuickAnswers::freeSpace(1, 3).substr(QuickAnswers::freeSpace(1, 3).find('(')), "(33%).");
    EXPECT_EQ(QuickAnswers::freeSpace(2, 3).substr(QuickAnswers::freeSpace(2, 3).find('(')), "(67%).");
    EXPECT_EQ(QuickAnswers::dryRun(0, 0), "0 KB is safe to clear, and 0 KB more is your decision. Nothing was moved.");
    EXPECT_EQ(QuickAnswers::worthALook({}), "Nothing is worth a look right now.");
    EXPECT_EQ(QuickAnswers::worthALook({"Foo"}),
              "1 worth a look: Foo. That's a ranking, not a verdict; open Mivane's Malware check for why.");
    EXPECT_EQ(QuickAnswers::worthALook({"a", "b", "c"}),
              "3 worth a look: a, b, c. That's a ranking, not a verdict; open Mivane's Malware check for why.");
    // At most three names are listed; with five, the other 2 are only counted.
    EXPECT_EQ(QuickAnswers::worthALook({"a", "b", "c", "d", "e"}),
              "5 worth a look: a, b, c and 2 more. That's a ranking, not a verdict; open Mivane's Malware check for why.");
}

TEST(QuickAnswersTest, AHugeNameIsCut) {
    // The name is 4 MiB long. The sentence must hold its shown form, and the 200 leaves room for
    // the fixed words around it.
    const std::string sentence = QuickAnswers::worthALook({std::string(size_t{4} << 20, 'x')});
    EXPECT_NE(sentence.find(DisplayTexts::shownName(std::string(size_t{4} << 20, 'x'))), std::string::npos);
    EXPECT_LT(sentence.size(), DisplayTexts::nameLength + 200);
}

TEST(QuickAnswersTest, AnAgentTurnedOffAndBackIsNamed) {
    TempDir dir("quick");
    const fs::path home = dir / "home";
    const fs::path support = dir / "support";
    const fs::path plist = home / "Library" / "LaunchAgents" / "com.back.plist";
    writeText(plist, xmlPropertyList("<dict><key>Label</key><string>com.back</string><key>Program</key><string>/bin/true</string></dict>"));
    // An earlier run moved it to the Trash; it is back in place now and the moved copy is still there.
    writeText(dir / "Trash" / "com.back.plist", "old");
    RunReceipt receipt;
    receipt.id = "20260101-000000-abcdef";
    receipt.startedAt = IsoDate::fromUnix(1700000000);
    receipt.finishedAt = IsoDate::fromUnix(1700000001);
    MoveOutcome outcome;
    outcome.runID = receipt.id;
    outcome.itemID = std::string(StartupRemoval::itemPrefix) + plist.string();
    outcome.title = "com.back";
    outcome.originalPath = plist.string();
    outcome.trashedPath = (dir / "Trash" / "com.back.plist").string();
    outcome.status = MoveOutcome::Status::moved;
    receipt.outcomes = {outcome};
    // Saved into the same support folder that QuickAnswers is given, and before it is asked, so
    // that the earlier move is on record by then.
    ActionLog(support).save(receipt);

    QuickAnswers answers(home, support, std::make_shared<FakeRunner>(), [](const fs::path&) { return Signer::apple(); });
    std::string sentence = answers.worthALook();
    EXPECT_NE(sentence.find("com.back"), std::string::npos) << sentence;
    EXPECT_FALSE(answers.freeSpace().empty());
}

namespace {
// Maps each regular file's path to its full contents, so two equal snapshots mean that no file was
// added, removed, moved or changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files[entry.path().string()] = readText(entry.path());
    }
    return files;
}
}  // namespace

TEST(QuickAnswersTest, DryRunMovesNothing) {
    TempDir dir("dryrun");
    const fs::path home = dir / "home";
    makeFile(home / "Library" / "Caches" / "Google" / "Chrome" / "Default" / "Cache" / "Cache_Data" / "data_1", 200000);
    writeText(home / "Documents" / "notes.txt", "mine");
    // Taken before the dry run. The support folder lies outside home, so anything written there
    // doesn't count as a change.
    auto before = snapshot(home);
    QuickAnswers answers(home, dir / "support", std::make_shared<FakeRunner>(), [](const fs::path&) { return Signer::apple(); });
    std::string sentence = answers.dryRun();
    EXPECT_NE(sentence.find(" is safe to clear, and "), std::string::npos) << sentence;
    EXPECT_TRUE(sentence.ends_with(" more is your decision. Nothing was moved.")) << sentence;
    EXPECT_EQ(snapshot(home), before);
}
