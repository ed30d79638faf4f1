/*
 * Checks what a move engine answers before it moves anything. A preflight answer is empty when the
 * item may go, or else the exact sentence that keeps it, and a plan gathers such answers into a
 * saved receipt. The tests build real files below the fixture's home, describe them with cleanup
 * items, then change the disk or the item and ask the same engine again. What an earlier step left
 * on disk still counts in the later ones, so the order of the steps inside a test matters.
 */
#include "core/foundation/file_facts.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/fingerprint.h"
#include "core/space/space_explorer.h"
#include "tests/moving/move_engine_fixture.h"
#include "tests/support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

using namespace tesset;
using namespace tesset::testing;
using Path = std::filesystem::path;

namespace {

const std::string kNotMovable = "Mivane doesn't move this item; it is shown for you to decide or run yourself.";
const std::string kGitNoLonger = "git no longer reports it as ignored, or tracks files inside it.";

// The base part is built before engine_, so its home and trash are ready when the initializer uses
// them. One engine serves every check of a test, which shows that a changed answer comes from the
// disk or the item and not from a fresh engine.
struct PreflightFixture : MoveFixture {
    MoveEngine engine_ = engine(folderTrash());

    // The empty second argument means that no repository has a recorded problem. `moving` holds
    // the policy keys of paths selected together with the item, which matters where a copy to keep
    // could be selected too.
    std::optional<std::string> check(const CleanupItem& item, const std::set<std::string>& moving = {}) const {
        return engine_.preflight(item, {}, moving);
    }
};

}  // namespace

TEST(MoveEnginePreflight, RefusesWhatIsNoLongerWhatTheScanSaw) {
    PreflightFixture f;
    // `make` is a function so that each case builds its files when the loop reaches it. An empty
    // `expected` means the item may move.
    struct Case {
        const char* name;
        std::function<CleanupItem()> make;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"run yourself",
         [&] {
             auto item = MoveFixture::item(f.cacheFolder("a"));
             item.action = CleanupAction::runYourself("make clean");
             return item;
         },
         kNotMovable},
        {"protected tier",
         [&] {
             auto item = MoveFixture::item(f.cacheFolder("b"));
             item.tier = Tier::protected_;
             return item;
         },
         kNotMovable},
        {"no URL",
         [&] {
             auto item = MoveFixture::item(f.cacheFolder("c"));
             item.url.reset();
             return item;
         },
         kNotMovable},
        {"policy verdict", [&] { return MoveFixture::item(f.home / "work"); },
         "Folders directly inside your home folder are never moved."},
        {"deleted", [&] { return MoveFixture::item(f.home / "work" / "missing"); }, "It is no longer there."},
        {"replaced by a new file",
         [&] {
             auto folder = f.cacheFolder("d");
             auto item = MoveFixture::item(folder);
             // Taken while the folder still stands at this path, so it describes the object that
             // the next steps swap for a file.
             item.fingerprint = Fingerprint::of(folder);
             // Kept aside so the file system can't give its inode number to the new file.
             std::filesystem::rename(folder, f.home / "work" / "d-old");
             makeFile(folder, 5);
             return item;
         },
         "It was replaced since the scan. Scan again first."},
        {"same object as scanned",
         [&] {
             // The counterpart of the case above: with a fingerprint set and nothing replaced, the
             // comparison has to let the item pass.
             auto item = MoveFixture::item(f.cacheFolder("e"));
             item.fingerprint = Fingerprint::of(*item.url);
             return item;
         },
         std::nullopt},
        {"link found by a rule",
         [&] {
             // The link's target is a cache folder that could itself be moved, so the refusal is
             // about the link. pickedByYou stays unset here; the next test sets it for the same
             // kind of link.
             makeSymlink(f.cacheFolder("f"), f.home / "work" / "f-link");
             return MoveFixture::item(f.home / "work" / "f-link");
         },
         "It is a symbolic link."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(f.check(c.make()), c.expected);
    }
}

// A picked item is judged by the space explorer's move check (the temp folders may lie inside a
// checkout, so its exact sentence depends on where the tests run); a picked link moves as itself.
TEST(MoveEnginePreflight, PickedItemsAskTheMoveCheck) {
    PreflightFixture f;
    auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
    makeSymlink(f.cacheFolder("g"), f.home / "work" / "g-link");
    auto link = MoveFixture::item(f.home / "work" / "g-link");
    link.pickedByYou = true;
    EXPECT_EQ(f.check(link), SpaceExplorer::moveProblem(*link.url, later));

    auto folder = f.cacheFolder("h");
    // The repository lies one level below the picked folder, so looking for .git directly in
    // `folder` would not find it.
    makeFolder(folder / "inner" / ".git");
    auto holding = MoveFixture::item(folder);
    holding.pickedByYou = true;
    auto problem = f.check(holding);
    // Without this, two empty answers would compare equal below and the test would pass with
    // nothing refused.
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem, SpaceExplorer::moveProblem(folder, later));
}

TEST(MoveEnginePreflight, ChangesInsideSinceTheScan) {
    PreflightFixture f;
    auto folder = f.cacheFolder("cache");
    setTimes(folder / "data.bin", 1700000000);
    setTimes(folder, 1700000000);
    auto item = MoveFixture::item(folder);

    // The limit equals the times just set, 1700000000, and the item passes: a change has to be
    // later than the limit to count.
    item.unchangedSince = IsoDate::fromUnix(1700000000);
    EXPECT_EQ(f.check(item), std::nullopt);
    makeFolder(folder / "sub");
    makeFile(folder / "sub" / "new.bin", 10);
    // Adding entries renewed the times of both folders, so they are set back to 1700000000 below.
    // That leaves new.bin, 500 seconds past the limit and two levels down, as the one late time,
    // and the refusal shows that the walk reaches it.
    setTimes(folder / "sub" / "new.bin", 1700000500);
    setTimes(folder / "sub", 1700000000);
    setTimes(folder, 1700000000);
    EXPECT_EQ(f.check(item), "Something in it changed since the scan. Scan again first.");

    // A part the walk can't read keeps the whole item.
    item.unchangedSince = IsoDate::fromUnix(1800000000);
    ASSERT_EQ(::chmod((folder / "sub").c_str(), 0), 0);
    // Root can read a folder of mode 0, so the check has to run as another user. The comparison
    // happens inside the callback and comes back as an exit code, 0 for the expected sentence.
    int code = runAsNobody([&] {
        return f.check(item) ==
                       "It couldn't all be checked for changes since the scan, so it stays. Choose what's inside it instead."
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(MoveEnginePreflight, PersonalFilesAndTheCopyToKeep) {
    PreflightFixture f;
    auto files = f.home / "files";
    auto a = files / "photos" / "a.jpg";
    auto b = files / "backup" / "a.jpg";
    writeText(a, "same bytes");
    writeText(b, "same bytes");
    // Both files hold the same bytes, so this one hash describes either of them.
    const std::string hash = *FileHasher::sha256(a);

    // Size and date are read when this is called, so the item records the file as it is at that
    // moment. The two empty fields at the end are the keeper's size and date, left out because the
    // hash stands for its contents.
    auto duplicate = [&](const Path& file, const Path& keeper) {
        auto facts = FileFacts::of(file);
        auto item = MoveFixture::item(file);
        item.personalFile = PersonalFileCheck{facts->size, facts->modified, hash, keeper.string(), {}, {}};
        return item;
    };
    auto itemA = duplicate(a, b);
    auto itemB = duplicate(b, a);

    EXPECT_EQ(f.check(itemA), std::nullopt);
    // Each item names the other's file as the copy to keep. Passed alone, itemA may go; with both
    // selected, no copy would remain, so the keeper's path in the moving set holds it back.
    EXPECT_EQ(f.check(itemA, MoveEngine::movingPathsOf({itemA, itemB})),
              "The copy to keep is selected too, so this one stays.");

    // One byte of the copy to keep changes, size kept.
    writeText(b, "same bytez");
    EXPECT_EQ(f.check(itemA), "The contents changed since the scan, so nothing was moved. Scan again first.");
    std::filesystem::remove(b);
    EXPECT_EQ(f.check(itemA), "The copy to keep is gone or changed, so this one stays.");

    // An item with a hash claims to be a duplicate, so it needs a keeper. The missing name gets
    // its own sentence, although b is gone from the disk as well.
    auto noKeeper = itemA;
    noKeeper.personalFile->keeper.reset();
    EXPECT_EQ(f.check(noKeeper), "The copy to keep isn't known. Scan again first.");

    // The file itself changed size.
    writeText(a, "longer bytes now");
    EXPECT_EQ(f.check(itemA), "It changed since the scan. Scan again first.");
}

TEST(MoveEnginePreflight, PersonalFileKeptBySizeAndDate) {
    PreflightFixture f;
    auto file = f.home / "files" / "old.txt";
    auto keeper = f.home / "files" / "new.txt";
    // The contents differ on purpose, 3 bytes against 4: without a hash the two need not be
    // duplicates, and the keeper is recognised by its recorded size and date.
    writeText(file, "one");
    writeText(keeper, "two!");
    auto facts = FileFacts::of(file);
    auto keeperFacts = FileFacts::of(keeper);
    auto item = MoveFixture::item(file);
    item.personalFile = PersonalFileCheck{facts->size, facts->modified, std::nullopt, keeper.string(),
                                          keeperFacts->size, keeperFacts->modified};

    EXPECT_EQ(f.check(item), std::nullopt);
    // Paths in the moving set are compared as policy keys, so the keeper's path goes through the
    // same function.
    EXPECT_EQ(f.check(item, {ProtectionPolicy::key(keeper)}), "The one to keep is selected too, so this one stays.");
    auto noDate = item;
    // A keeper date that was not recorded can't be confirmed, so it counts as changed and not as
    // matching.
    noDate.personalFile->keeperModified.reset();
    EXPECT_EQ(f.check(noDate), "The one to keep is gone or changed, so this one stays.");
    // The size stays at 4 bytes; the date alone is enough to refuse.
    setTimes(keeper, 1600000000);
    EXPECT_EQ(f.check(item), "The one to keep is gone or changed, so this one stays.");
}

TEST(MoveEnginePreflight, PersonalFileInsideARepositoryBelowTheCleanupRoot) {
    PreflightFixture f;
    auto file = f.home / "files" / "proj" / "deep" / "notes.txt";
    writeText(file, "x");
    auto facts = FileFacts::of(file);
    auto item = MoveFixture::item(file);
    // With neither a hash nor a keeper recorded, no copy is asked for, so the repository climb
    // alone decides below.
    item.personalFile = PersonalFileCheck{facts->size, facts->modified, std::nullopt, std::nullopt, {}, {}};

    // A .git in the cleanup root itself or above it doesn't count: the climb stops there.
    makeFolder(f.home / "files" / ".git");
    makeFolder(f.home / ".git");
    EXPECT_EQ(f.check(item), std::nullopt);
    // The climb goes from deep to proj and meets this .git before it reaches the cleanup root.
    makeFolder(f.home / "files" / "proj" / ".git");
    EXPECT_EQ(f.check(item), "It is inside a git repository.");
}

TEST(MoveEnginePreflight, AskGitAboutRepositoryItems) {
    IgnoringRepo g({"build"});
    auto item = MoveFixture::item(g.repo / "build", 10, g.repo);
    MoveFixture f;
    // The two engines differ in the git client alone, so a different answer for the same item
    // comes from being able to ask git.
    MoveEngine withGit(g.policy, f.folderTrash(), g.sandbox.client, std::nullopt, nullptr, false);
    MoveEngine withoutGit(g.policy, f.folderTrash(), std::nullopt, std::nullopt, nullptr, false);

    EXPECT_EQ(withGit.preflight(item, {}, {}), std::nullopt);
    // When git can't be asked, the item is refused with the same sentence as when git says no.
    EXPECT_EQ(withoutGit.preflight(item, {}, {}), kGitNoLonger);
    // A problem recorded for the repository outranks git's agreement, and its text is passed on
    // unchanged.
    EXPECT_EQ(withGit.preflight(item, {{g.repo.string(), "Couldn't record the repository's state: x."}}, {}),
              "Couldn't record the repository's state: x.");

    // The force flag adds the file although the ignore rule still matches it. A tracked file
    // inside is therefore enough to refuse a folder that is ignored.
    g.sandbox.git(g.repo, {"add", "-f", "build/data.bin"});
    EXPECT_EQ(withGit.preflight(item, {}, {}), kGitNoLonger);
}

TEST(MoveEngineDryRun, PlansWithoutMovingAndSavesOnlyTheReceipt) {
    MoveFixture f;
    auto planned1 = f.cacheFolder("one");
    auto planned2 = f.cacheFolder("two");
    auto busy = f.cacheFolder("busy");
    // The four sizes tell the outcomes apart: 1000 and 2000 are planned and give 3000, while the
    // missing item's 7 and the busy one's 9 must not be added.
    auto items = std::vector<CleanupItem>{MoveFixture::item(planned1, 1000), MoveFixture::item(f.home / "work" / "gone", 7),
                                          MoveFixture::item(planned2, 2000), MoveFixture::item(busy, 9)};
    items[2].reinstall = ReinstallStep{planned2.string(), std::nullopt, {{"npm", "ci"}}};
    // The callback gives the bare reason; the plan wraps it into the full sentence expected below
    // for the fourth item.
    auto engine = f.engine(f.folderTrash(), std::nullopt, [&](const CleanupItem& item) {
        return item.url == busy ? std::optional<std::string>("Xcode is using it.") : std::nullopt;
    });

    RunReceipt receipt = engine.plan(items, "Preview");

    ASSERT_EQ(receipt.outcomes.size(), 4u);
    EXPECT_EQ(receipt.kind, RunKind::dryRun);
    EXPECT_EQ(receipt.note, "Preview");
    EXPECT_EQ(receipt.plannedBytes(), 3000);
    EXPECT_EQ(receipt.outcomes[1].status, MoveOutcome::Status::skipped);
    EXPECT_EQ(receipt.outcomes[1].reason, "It is no longer there.");
    // A skipped item reports 0 bytes, not the 7 it was listed with.
    EXPECT_EQ(receipt.outcomes[1].bytes, 0);
    EXPECT_EQ(receipt.outcomes[2].reinstall, items[2].reinstall);
    EXPECT_EQ(receipt.outcomes[3].reason, "Not moved: Xcode is using it. Close it, then move this again.");
    for (const auto& outcome : receipt.outcomes) {
        EXPECT_EQ(outcome.runID, receipt.id);
        EXPECT_FALSE(outcome.trashedPath);
    }
    EXPECT_TRUE(receipt.repoChecks.empty());
    ASSERT_TRUE(receipt.freeBefore);
    // Nothing was moved, so the free space before and after has to be the same value.
    EXPECT_EQ(receipt.freeBefore, receipt.freeAfter);
    EXPECT_TRUE(std::filesystem::exists(planned1 / "data.bin"));
    EXPECT_FALSE(std::filesystem::exists(f.trashFolder));

    // The saved receipt equals the returned one, and no action entries are written, since nothing
    // was done to the files.
    ASSERT_EQ(f.log.receipts().size(), 1u);
    EXPECT_EQ(f.log.receipts()[0], receipt);
    EXPECT_TRUE(f.log.entries().empty());

    // An empty plan is still a run: it is saved as a second receipt.
    RunReceipt empty = engine.plan({}, std::nullopt);
    EXPECT_TRUE(empty.outcomes.empty());
    EXPECT_EQ(f.log.receipts().size(), 2u);
}

// The items of one repository share what it said within a plan; the next plan asks again and sees
// a file tracked since. Both for a repository read from its files and for one only git can answer.
TEST(MoveEngineDryRun, RepositoryAnswersLastOnePlan) {
    for (const bool gitAnswers : {false, true}) {
        SCOPED_TRACE(gitAnswers ? "answered by git" : "read from its files");
        IgnoringRepo g({"build", "out", "cache"});
        // A character class is left to git.
        if (gitAnswers) writeText(g.repo / ".git/info/exclude", "[c]ache/\n");
        // Notes the commands sent through the engine's client, so the test can tell whether git
        // was asked and how often.
        auto recording = std::make_shared<RecordingRunner>();
        MoveFixture f;
        MoveEngine engine(g.policy, f.folderTrash(), GitClient(g.sandbox.client.executable, recording, 30), std::nullopt,
                          nullptr, false);
        std::vector<CleanupItem> items;
        for (const char* name : {"build", "out", "cache"}) items.push_back(MoveFixture::item(g.repo / name, 10, g.repo));

        RunReceipt first = engine.plan(items, std::nullopt);
        EXPECT_EQ(first.planned().size(), 3u);
        auto lines = recording->taken();
        // A set drops repeats, so equal sizes mean that no command line occurred twice.
        std::set<std::vector<std::string>> distinct(lines.begin(), lines.end());
        EXPECT_EQ(distinct.size(), lines.size()) << "a question asked twice in one plan";
        // Reading the repository's own files must start no command at all, while the character
        // class must lead to at least one.
        EXPECT_EQ(lines.empty(), !gitAnswers);

        g.sandbox.git(g.repo, {"add", "-f", "out/data.bin"});
        // The same engine plans again. Had it kept the first answers, `out` at index 1 would still
        // be planned; its neighbours stay planned because nothing in them is tracked.
        RunReceipt second = engine.plan(items, std::nullopt);
        ASSERT_EQ(second.outcomes.size(), 3u);
        EXPECT_EQ(second.outcomes[0].status, MoveOutcome::Status::planned);
        EXPECT_EQ(second.outcomes[1].reason, kGitNoLonger);
        EXPECT_EQ(second.outcomes[2].status, MoveOutcome::Status::planned);
    }
}

TEST(MoveEngineRunID, LocalTimeThenSixRandomDigits) {
    ScopedTimeZone zone("Asia/Tokyo");
    auto at = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-15 07:13:20 in Tokyo
    std::string first = MoveEngine::makeRunID(at);
    std::string second = MoveEngine::makeRunID(at + std::chrono::seconds(1));
    EXPECT_TRUE(std::regex_match(first, std::regex("20231115-071320-[0-9a-f]{6}"))) << first;
    // The first 15 characters are date and time, here ending in 20 and 21, so comparing IDs as
    // text puts them in time order.
    EXPECT_LT(first.substr(0, 15), second.substr(0, 15));
    // Position 16 follows the second dash. Two IDs made for the same instant share the date and
    // time, so these six hex digits have to tell them apart.
    EXPECT_NE(first.substr(16), MoveEngine::makeRunID(at).substr(16));
    // 8 for the date, 6 for the time, 6 hex digits and 2 dashes make 22.
    EXPECT_EQ(MoveEngine::makeRunID().size(), 22u);
}
