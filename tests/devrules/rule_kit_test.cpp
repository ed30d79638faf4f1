/*
 * Checks the small parts that the cleanup rules share: quoting words for a shell, turning a dry
 * run into notes, comparing versions, judging whether a project is active, finding a tool's folder
 * and offering a folder for cleanup. Most tests are tables of inputs and exact results run through
 * one loop, so a new case is usually one more row. Time is passed in as a fixed `now` wherever
 * ages matter. Processes are faked, except in the test that runs a small real script to prove the
 * search path and working folder.
 */
#include "core/devrules/dry_run.h"
#include "core/devrules/folder_offers.h"
#include "core/devrules/project_activity.h"
#include "core/devrules/shell_word.h"
#include "core/devrules/tool_folder.h"
#include "core/devrules/version_number.h"
#include "core/foundation/process_runner.h"
#include "tests/devrules/devrules_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;
using Strings = std::vector<std::string>;

TEST(ShellWord, QuotesAllButPlainWords) {
    // ASCII letters, digits and _ - . / : @ stay bare; the other words get single quotes, in which
    // the shell expands nothing. A quote inside the word closes the string, adds an escaped quote
    // and opens it again: it's becomes 'it'\''s'. The empty word needs '' or it would vanish from
    // the command.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Pixel_7-API.34/x:y@z", "Pixel_7-API.34/x:y@z"},
        {"my avd", "'my avd'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
        {"caf\u00e9", "'caf\u00e9'"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"a;b", "'a;b'"},
    };
    for (const auto& [word, shown] : cases) EXPECT_EQ(shellWord(word), shown) << word;
}

TEST(DryRunNotes, TurnsAResultIntoNotes) {
    const fs::path home = "/Users/ann";
    // The paths lie under the home folder passed to DryRun::notes, so the expected bullets show
    // them shortened to ~.
    auto lines = [](int n) {
        std::string out;
        for (int i = 1; i <= n; ++i) out += "rm /Users/ann/go/pkg/mod/m" + std::to_string(i) + "\n";
        return out;
    };
    const std::string heading = "Go's dry run (go clean -n -modcache)";
    struct Case {
        ProcessResult result;
        Strings notes;
    };
    auto bullets = [](int n) {
        Strings out;
        for (int i = 1; i <= n; ++i) out.push_back("\u2022 rm ~/go/pkg/mod/m" + std::to_string(i));
        return out;
    };
    // With a limit of 10, 12 lines give ten bullets and a line for the other 2. Exactly 10 lines
    // must give no such closing line.
    Strings twelve{heading + " says:"};
    for (const auto& b : bullets(10)) twelve.push_back(b);
    twelve.push_back("\u2026and 2 more lines.");
    Strings ten{heading + " says:"};
    for (const auto& b : bullets(10)) ten.push_back(b);
    const std::string unfinished = heading + " didn't finish. Run it yourself to see what would go.";
    // The exit code is fine, but the output was cut off. Showing those three lines as the whole
    // answer would understate what goes, so it counts as unfinished.
    ProcessResult cut = FakeRunner::ok(lines(3));
    cut.outputComplete = false;
    // A failed, timed out or unstarted command shows none of its output, even the 12 good lines
    // printed before exit code 1. Lines of just dashes and spaces are dropped, and if nothing else
    // remains the note says nothing was printed; "== total ==" stays because it has other
    // characters.
    const std::vector<Case> cases{
        {FakeRunner::ok("\n\n-----\n  \n"), {heading + " printed nothing."}},
        {FakeRunner::ok(lines(12), 1), {unfinished}},
        {FakeRunner::timedOut(), {unfinished}},
        {FakeRunner::launchFailure(), {unfinished}},
        {cut, {unfinished}},
        {FakeRunner::ok(lines(12)), twelve},
        {FakeRunner::ok(lines(10)), ten},
        {FakeRunner::ok("  Will remove /Users/ann/Library/Caches/go-build  \n"),
         {heading + " says:", "\u2022 Will remove ~/Library/Caches/go-build"}},
        {FakeRunner::ok("== total ==\r\n- - -\x0b\tkept\t\xe2\x80\xa8" "a\xc2\x85" "b"),
         {heading + " says:", "\u2022 == total ==", "\u2022 kept", "\u2022 a", "\u2022 b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DryRun::notes("Go", "go clean -n -modcache", c.result, home, 10), c.notes) << c.result.stdoutBytes;
}

TEST(VersionNumber, PartsOrderAndNewest) {
    using P = std::vector<int64_t>;
    // Text is split at dots and hyphens, and a piece that isn't a plain number is dropped. That is
    // why -3 gives 3, and why the twenty-digit piece, too large for int64_t, leaves just the 1
    // after it. The largest int64_t value still fits.
    const std::vector<std::pair<std::string, P>> parts{
        {"8.5", {8, 5}},
        {"gradle-8.5-rc-1", {8, 5, 1}},
        {"26.1.7", {26, 1, 7}},
        {"no digits", {}},
        {"99999999999999999999.1", {1}},
        {"-3", {3}},
        {"1\u00b2.4", {4}},        // a superscript digit spoils its piece
        {"2\u00bd.7", {7}},        // so does a vulgar fraction
        {"1..2.", {1, 2}},
        {"9223372036854775807", {9223372036854775807}},
    };
    for (const auto& [text, expected] : parts) EXPECT_EQ(VersionNumber::parts(text), expected) << text;

    // Parts compare as numbers, so 10 beats 9 where text order would say otherwise.
    EXPECT_TRUE(VersionNumber::isNewer("1.10", "1.9"));
    EXPECT_TRUE(VersionNumber::isNewer("2", "1.99"));
    // A missing part counts as 0, so 8.5 and 8.5.0 are equal and neither is newer. Both directions
    // are checked because a caller may ask either way.
    EXPECT_FALSE(VersionNumber::isNewer("8.5", "8.5.0"));
    EXPECT_FALSE(VersionNumber::isNewer("8.5.0", "8.5"));
    // Text without a number has no parts and loses to a real version.
    EXPECT_TRUE(VersionNumber::isNewer("0.1", "none"));

    // On a tie the first entry wins, so the caller's order decides between 8.5 and 8.5.0, and
    // between names without any number. An empty list has no newest.
    const std::vector<std::pair<Strings, std::optional<std::string>>> newest{
        {{}, std::nullopt},
        {{"8.5.0", "8.5"}, "8.5.0"},
        {{"8.5", "8.5.0"}, "8.5"},
        {{"alpha", "beta"}, "alpha"},
        {{"7.6", "8.5-rc-1", "8.5"}, "8.5-rc-1"},
        {{"1.9", "1.10", "1.2"}, "1.10"},
    };
    for (const auto& [texts, expected] : newest) EXPECT_EQ(VersionNumber::newest(texts), expected);
}

TEST(ProjectActivity, TierAndNotesFromTheLastCommitUncommittedWorkAndGitUse) {
    TempDir dir("activity");
    const fs::path home = dir / "home";
    makeFolder(home);
    const Date now = IsoDate::fromUnix(1'750'000'000);
    const int64_t day = 86'400;
    const std::string today = "Active project: committed today.";
    // Ages are seconds before now, so a negative one lies in the future. The fields with defaults
    // come last, which lets the rows that only test commits stop at the note.
    struct Case {
        std::optional<int64_t> age;  // seconds before now
        int active;
        Tier tier;
        std::string note;
        std::optional<int64_t> changed = std::nullopt;  // an uncommitted change, seconds before now
        bool changesUnknown = false;
        std::optional<int64_t> used = std::nullopt;  // the newest reflog entry, seconds before now
    };
    // A project is active while its age is below the window: 14 full days is safe, while one
    // second less is active and shown as 13 days, since days are rounded down. A future date
    // counts as today. A window of 0 turns the check off, even for future commits and unknown
    // changes. The reasons are tried in order: unreadable commit date, recent commit, recent
    // change, recent git use, unknown changes. The first that applies gives the only note.
    const std::vector<Case> cases{
        {14 * day, 14, Tier::safe, "No commits for 14 days."},
        {14 * day - 1, 14, Tier::decision, "Active project: last commit 13 day(s) ago."},
        {3600, 14, Tier::decision, today},
        {-2 * day, 14, Tier::decision, today},
        {-2 * day, 0, Tier::safe, "No commits for 0 days."},
        {3600, 0, Tier::safe, "No commits for 0 days."},
        {-day + 1, 14, Tier::decision, today},
        {day - 1, 14, Tier::decision, today},
        {400 * day, 14, Tier::safe, "No commits for 400 days."},
        {std::nullopt, 14, Tier::decision, "Couldn't read the last commit date."},
        // Old commits with recent work in the tree; recent commits speak first.
        {30 * day, 14, Tier::decision, "Active project: uncommitted changes today.", 3600},
        {30 * day, 14, Tier::decision, "Active project: uncommitted changes today.", -day},
        {30 * day, 14, Tier::decision, "Active project: uncommitted changes 13 day(s) ago.", 14 * day - 1},
        {2 * day, 14, Tier::decision, "Active project: last commit 2 day(s) ago.", 3600},
        {std::nullopt, 14, Tier::decision, "Couldn't read the last commit date.", 3600},
        {30 * day, 14, Tier::decision, "Couldn't tell whether files changed since the last commit.", std::nullopt, true},
        {30 * day, 0, Tier::safe, "No commits for 30 days.", std::nullopt, true},
        // Old commits, but git used on the project: changes speak first, and only inside the window.
        {30 * day, 14, Tier::decision, "Active project: git activity today.", std::nullopt, false, 3600},
        {30 * day, 14, Tier::decision, "Active project: last git activity 13 day(s) ago.", std::nullopt, false,
         14 * day - 1},
        {30 * day, 14, Tier::safe, "No commits for 30 days.", std::nullopt, false, 14 * day},
        {30 * day, 14, Tier::decision, "Active project: uncommitted changes 2 day(s) ago.", 2 * day, false, 3600},
        {30 * day, 14, Tier::decision, "Active project: git activity today.", std::nullopt, true, 3600},
        {2 * day, 14, Tier::decision, "Active project: last commit 2 day(s) ago.", std::nullopt, false, 3600},
        {30 * day, 0, Tier::safe, "No commits for 30 days.", std::nullopt, false, 3600},
    };
    for (const auto& c : cases) {
        ScanContext context = devContext(home, std::make_shared<FakeRunner>(), now);
        // Replaces the context's own window, so each row decides how many days count as active.
        context.activeProjectDays = c.active;
        ProjectActivity::Activity activity;
        // An absent age leaves the field empty, which means unknown and not zero.
        if (c.age) activity.lastCommit = now - std::chrono::seconds(*c.age);
        if (c.changed) activity.lastChange = now - std::chrono::seconds(*c.changed);
        activity.changesUnknown = c.changesUnknown;
        if (c.used) activity.lastUse = now - std::chrono::seconds(*c.used);
        auto verdict = ProjectActivity::tier(home / "Developer/app/build", {home / "Developer/app", false}, activity,
                                             context);
        EXPECT_EQ(verdict.tier, c.tier) << c.note;
        EXPECT_EQ(verdict.notes, Strings{c.note});
    }

    // Every reason is said, in order: unknown date, linked worktree, cloud.
    makeFolder(home / "Dropbox/app/build");
    ScanContext context = devContext(home, std::make_shared<FakeRunner>(), now);
    // The empty activity has no commit date. The date, the worktree flag and the Dropbox folder
    // each add a note, unlike the activity reasons above, of which one is chosen.
    auto all = ProjectActivity::tier(home / "Dropbox/app/build", {home / "Dropbox/app", true}, {}, context);
    EXPECT_EQ(all.tier, Tier::decision);
    EXPECT_EQ(all.notes, (Strings{"Couldn't read the last commit date.", "Inside a linked worktree.",
                                  "This project is in a folder that syncs to the cloud, so the move syncs too."}));
    // The 30 days alone would give the safe tier. The linked worktree raises it to decision, and
    // the commit note is still shown.
    auto old = ProjectActivity::tier(home / "Developer/app/build", {home / "Developer/app", true},
                                     {now - std::chrono::seconds(30 * day), std::nullopt, false, std::nullopt}, context);
    EXPECT_EQ(old.tier, Tier::decision);
    EXPECT_EQ(old.notes, (Strings{"No commits for 30 days.", "Inside a linked worktree."}));
}

TEST(ToolFolder, EnvironmentThenToolThenDefault) {
    const fs::path tool = "/opt/homebrew/bin/brew";
    const fs::path fallback = "/Users/ann/Library/Caches/Homebrew";
    // ask is the tool to run, if there is one, and answer is what the fake runner returns for it.
    // started says whether a process may be launched at all.
    struct Case {
        Environment environment;
        std::optional<fs::path> ask;
        std::optional<ProcessResult> answer;
        fs::path folder;
        bool started;
    };
    // An absolute variable wins without starting the tool; it is used to the letter, with its
    // trailing space, and needn't exist. A relative one is ignored and the tool is asked. Its path
    // is found after the notice line and trimmed. A failed, timed out, empty or ~ answer falls
    // back to the default folder.
    const std::vector<Case> cases{
        {{{"HOMEBREW_CACHE", "/no/such/place "}}, tool, FakeRunner::ok("/x\n"), "/no/such/place ", false},
        {{{"HOMEBREW_CACHE", "relative/cache"}}, tool, FakeRunner::ok("notice\n /b/cache \t\n\n"), "/b/cache", true},
        {{}, std::nullopt, std::nullopt, fallback, false},
        {{}, tool, FakeRunner::ok("/b/cache\n", 1), fallback, true},
        {{}, tool, FakeRunner::timedOut(), fallback, true},
        {{}, tool, FakeRunner::ok("~/cache\n"), fallback, true},
        {{}, tool, FakeRunner::ok(""), fallback, true},
    };
    for (const auto& c : cases) {
        auto fake = std::make_shared<FakeRunner>();
        // The answer is registered for the wrapped command, so toolFolder gets it only by starting
        // the tool through the no-network sandbox.
        if (c.answer) fake->answer(NoNetwork::sandboxExec(), wrapped(tool, {"--cache"}), *c.answer);
        ScanContext context = devContext("/Users/ann", fake);
        EXPECT_EQ(toolFolder("HOMEBREW_CACHE", c.environment, c.ask, {"--cache"}, fallback, context), c.folder);
        auto calls = fake->calls();
        // Must be an ASSERT: the checks below read calls[0], which doesn't exist if nothing was
        // started.
        ASSERT_EQ(calls.size(), c.started ? 1u : 0u) << c.folder;
        if (!c.started) continue;
        EXPECT_EQ(calls[0].timeout, 20);
        EXPECT_EQ(calls[0].currentDirectory, fs::path("/Users/ann"));
        // The tool's own folder is put in front of a fixed list. Homebrew's folder is in that list
        // too, so it appears twice here.
        EXPECT_EQ(calls[0].environment.at("PATH"),
                  "/opt/homebrew/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin");
        EXPECT_EQ(calls[0].environment.at("HOMEBREW_NO_AUTO_UPDATE"), "1");
    }
}

TEST(ToolFolder, RealToolRunsWithoutNetworkAndFindsItsSiblings) {
    TempDir dir("tool");
    // The tool starts a sibling by bare name: only the PATH it is given finds it.
    writeText(dir / "bin/helper", "#!/bin/sh\necho \"$PWD/cache\"\n");
    writeText(dir / "bin/tool", "#!/bin/sh\necho 'Updating nothing'\nhelper\n");
    ::chmod((dir / "bin/helper").c_str(), 0755);
    ::chmod((dir / "bin/tool").c_str(), 0755);
    ScanContext context = ScanContext::make(dir.path(), std::nullopt, std::make_shared<ProcessRunner>(), std::nullopt,
                                            std::nullopt, std::vector<fs::path>{}, IsoDate::now());
    EXPECT_EQ(toolFolder("TOOL_CACHE", {}, dir / "bin/tool", {}, "/default", context), dir / "cache");
}

TEST(FolderOffers, OffersEachRealFolderOnceAndNeverABroadPlace) {
    TempDir dir("offers");
    const fs::path home = dir / "home";
    makeFolder(home / "Library/Caches/Homebrew");
    makeFolder(home / "Documents");
    makeFolder(dir / "x/v3");
    makeFolder(home / "real");
    makeSymlink(home / "real", home / "linked");
    makeFile(home / "file", 3);
    ScanContext context = devContext(home, std::make_shared<FakeRunner>());
    // One object serves all the rows because it remembers what it has offered. A new one per row
    // would let the repeated Homebrew paths through.
    FolderOffers offers(context);
    RuleOutput output;
    const FolderOffer what{"homebrew.cache", "Homebrew downloads", Ecosystem::homebrew, Tier::safe, "Lose", "Back"};
    // Order matters: the first Homebrew row must come before its other spellings, with a trailing
    // slash or with .., which are refused as the same place. Links, plain files and missing
    // folders are refused, and so are folders that hold the home folder or protected places.
    const std::vector<std::pair<fs::path, bool>> cases{
        {home / "Library/Caches/Homebrew", true},
        {home / "Library/Caches/Homebrew/", false},        // the same place again
        {home / "Library/Caches/../Caches/Homebrew", false},
        {home, false},                                     // GOCACHE=$HOME
        {home / "Library", false},                         // holds protected and structural folders
        {home / "Library/Caches", false},
        {home / "Documents", false},
        {dir.path(), false},                               // holds the home folder
        {"/", false},
        {home / "linked", false},
        {home / "file", false},
        {home / "missing", false},
        {dir / "x", true},                                 // a widened store folder beside the home is fine
    };
    for (const auto& [folder, offered] : cases) EXPECT_EQ(offers.offer(output, folder, what), offered) << folder;
    // Just the two rows marked true leave an item, so a refused folder adds nothing to the output.
    // Stopping here also guards the access to items[0].
    ASSERT_EQ(output.items.size(), 2u);
    const CleanupItem& item = output.items[0];
    // The id joins the rule's id and the full path, while the location shown to the user is
    // shortened with ~.
    EXPECT_EQ(item.id, "homebrew.cache:" + (home / "Library/Caches/Homebrew").string());
    EXPECT_EQ(item.location, "~/Library/Caches/Homebrew");
    // The url ends in a slash although the offered path didn't. std::filesystem treats the two as
    // different paths, so the slash is part of what is checked.
    EXPECT_EQ(item.url, home / "Library/Caches/Homebrew/");
    // The offer above names no comeback, so this is the value an item gets by default.
    EXPECT_EQ(item.comeback, Comeback::download);
    EXPECT_EQ(item.action, CleanupAction::moveToTrash());

    // A volume root: /proc is one everywhere.
    EXPECT_TRUE(FolderOffers::isBroadPlace(context.policy, "/proc"));
}
