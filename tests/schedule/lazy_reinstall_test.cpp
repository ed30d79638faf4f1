/*
 * Tests the offer to reinstall what a project needs after its folder was moved to the Trash.
 * pending picks the moves still worth offering from the receipts, back keeps those whose project
 * shows signs of use, notifications words them, and terminalScript writes the shell script that
 * does the work. ReinstallState carries dismissals and past notices between these steps, and
 * ReinstallStore keeps it on disk. Some tests run git, bash and python3 for real.
 */
#include "core/schedule/lazy_reinstall.h"

#include "core/foundation/executables.h"
#include "core/foundation/process_runner.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using LazyReinstall::Pending;

Date at(const char* iso) { return *IsoDate::parse(iso); }
const Date kNow = at("2026-12-16T12:00:00Z");
const Calendar kUTC = Calendar::utc();

// Builds a finished move with npm ci as its one reinstall command. folder is the project to
// reinstall in and need not be the parent of original.
MoveOutcome movedOutcome(const fs::path& original, const std::string& folder, const std::string& title = "node_modules \u00b7 web") {
    MoveOutcome o;
    o.runID = "r";
    o.itemID = original.string();
    o.title = title;
    o.originalPath = original.string();
    o.status = MoveOutcome::Status::moved;
    o.reinstall = ReinstallStep{folder, std::nullopt, {{"npm", "ci"}}};
    return o;
}

RunReceipt receiptAt(Date finished, std::vector<MoveOutcome> outcomes, std::optional<RunKind> kind = RunKind::scheduled) {
    RunReceipt r;
    r.id = "r";
    r.startedAt = r.finishedAt = finished;
    r.outcomes = std::move(outcomes);
    r.kind = kind;
    return r;
}

// back still has its node_modules, and linked is a symlink leading nowhere, which counts as
// something there; both drop out, as does the dry run. At 180 days, 15,552,000 seconds, a move is
// too old, while one second less still counts, even with no kind recorded.
TEST(LazyReinstallTest, PendingKeepsTheLatestMissingMovePerProject) {
    testing::TempDir dir("lazy");
    const auto web = dir / "web";
    const auto api = dir / "api";
    const auto back = dir / "back";
    testing::makeFolder(back / "node_modules");
    testing::makeSymlink(dir / "nowhere", dir / "linked");
    const Date older = kNow - std::chrono::hours(48), newer = kNow - std::chrono::hours(24);
    auto pending = LazyReinstall::pending(
        {receiptAt(older, {movedOutcome(web / "node_modules", web.string(), "old")}),
         receiptAt(newer, {movedOutcome(web / "node_modules", web.string(), "new"),
                           movedOutcome(api / "node_modules", api.string(), "first")}),
         receiptAt(newer, {movedOutcome(api / "node_modules", api.string(), "second")}),
         receiptAt(newer, {movedOutcome(back / "node_modules", back.string())}),
         receiptAt(newer, {movedOutcome(dir / "linked", (dir / "linked-project").string())}),
         receiptAt(newer, {movedOutcome(dir / "dry", (dir / "dry-project").string())}, RunKind::dryRun),
         receiptAt(kNow - std::chrono::seconds(180 * 86'400), {movedOutcome(dir / "aged", (dir / "aged-project").string())}),
         receiptAt(kNow - std::chrono::seconds(180 * 86'400 - 1),
                   {movedOutcome(dir / "young", (dir / "young-project").string())}, std::nullopt)},
        kNow, 180);
    // The newest moves come first. api has two moves at the same moment, and the one met first in
    // the receipts is kept, hence its title "first".
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].step.folder, api.string());  // equal dates: by folder
    EXPECT_EQ(pending[0].title, "first");
    EXPECT_EQ(pending[1].step.folder, web.string());
    EXPECT_EQ(pending[1].title, "new");
    EXPECT_EQ(pending[2].step.folder, (dir / "young-project").string());
}

TEST(LazyReinstallTest, BackInUseAndOneNoticePerDay) {
    testing::TempDir dir("lazy");
    Pending p{"node_modules \u00b7 web", kNow - std::chrono::hours(5), ReinstallStep{(dir / "app").string(), std::nullopt, {{"npm", "ci"}}},
              (dir / "app/node_modules").string()};
    testing::makeFolder(dir / "app");
    const std::string app = (dir / "app").string();
    EXPECT_EQ(LazyReinstall::backReason(p, std::nullopt, {"/elsewhere", app + "2"}, kUTC), std::nullopt);
    EXPECT_EQ(LazyReinstall::backReason(p, std::nullopt, {app + "/src"}, kUTC), "A program is working in it now.");
    EXPECT_EQ(LazyReinstall::backReason(p, std::nullopt, {app}, kUTC), "A program is working in it now.");

    ReinstallState state;
    // The key includes the time of the move, so a dismissal covers that one move and not the
    // project for good.
    state.dismissed.insert(ReinstallState::key(p));
    EXPECT_TRUE(LazyReinstall::back({p}, state, std::nullopt, {app}, kUTC).empty());
    auto later = p;
    later.movedAt += std::chrono::hours(1);  // a later move of the same project is offered again
    auto back = LazyReinstall::back({later}, state, std::nullopt, {app}, kUTC);
    ASSERT_EQ(back.size(), 1u);

    // This call notes the time for app in state. At 11 hours nothing is said, at 12 the notice
    // comes again; the silent call between doesn't restart the wait.
    auto notes = LazyReinstall::notifications(back, state, kNow, kUTC);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, "reinstall-" + app);
    EXPECT_EQ(notes[0].title, "Back to app?");
    EXPECT_EQ(notes[0].subtitle, "Its node_modules went to the Trash on Dec 16, 2026");
    EXPECT_EQ(notes[0].body, "Open Mivane to install it again in Terminal (npm ci).");
    EXPECT_EQ(notes[0].kind, TessetNotification::Kind::reinstall);
    // Another folder has its own entry in state, so this one is not held back by the notice just
    // given. The line feed in the name is shown as \x0a.
    auto odd = back;
    odd[0].first.step.folder = "/Users/u/ap\np";
    odd[0].first.step.repository = std::nullopt;
    EXPECT_EQ(LazyReinstall::notifications(odd, state, kNow, kUTC).at(0).title, "Back to ap\\x0ap?");
    EXPECT_TRUE(LazyReinstall::notifications(back, state, kNow + std::chrono::hours(11), kUTC).empty());
    EXPECT_EQ(LazyReinstall::notifications(back, state, kNow + std::chrono::hours(12), kUTC).size(), 1u);
}

TEST(LazyReinstallTest, ACommitAfterTheMoveMeansInUse) {
    testing::TempDir dir("lazy");
    const auto repo = dir / "repo";
    auto git = GitClient::find(std::make_shared<ProcessRunner>(), 30);
    ASSERT_TRUE(git);
    // Makes a commit at a chosen time with its own name and no signing, so that it doesn't need
    // these from the user's git settings. The arguments are joined without quotes and so can't
    // contain spaces. ASSERT_EQ leaves only this lambda, not the test.
    auto run = [&](std::vector<std::string> args, const std::string& date) {
        std::string command = "cd '" + repo.string() + "' && GIT_COMMITTER_DATE='" + date + "' GIT_AUTHOR_DATE='" + date +
                              "' git -c user.name=t -c user.email=t@t -c commit.gpgsign=false";
        for (const auto& a : args) command += " " + a;
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    };
    testing::makeFolder(repo / "sub");
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
    run({"commit", "-q", "--allow-empty", "-m", "x"}, "2026-12-16T07:00:00Z");
    // The step's folder is repo/sub but its repository is repo, and projectName comes from the
    // repository. No working folders are passed below, so only a commit can give a reason.
    Pending p{"Pods \u00b7 app", at("2026-12-16T07:00:00Z"),
              ReinstallStep{(repo / "sub").string(), repo.string(), {{"pod", "install"}}}, (repo / "sub/Pods").string()};
    EXPECT_EQ(LazyReinstall::backReason(p, git, {}, kUTC), std::nullopt);  // exactly at movedAt: not after
    run({"commit", "-q", "--allow-empty", "-m", "y"}, "2026-12-16T08:00:00Z");
    EXPECT_EQ(LazyReinstall::backReason(p, git, {}, kUTC), "It has a commit from Dec 16, 2026, after Mivane moved it.");
    EXPECT_EQ(p.projectName(), "repo");
}

TEST(LazyReinstallTest, ScriptLinesQuotingAndProblems) {
    testing::TempDir dir("lazy");
    const auto project = dir / "it's";
    testing::makeFolder(project);
    testing::writeText(project / "gradlew", "#!/bin/sh\n");
    fs::permissions(project / "gradlew", fs::perms::owner_all);
    testing::writeText(project / "notexec", "x");
    const auto status = dir / "status";
    const auto sh = *Executables::find("sh");

    auto script = LazyReinstall::terminalScript(
        ReinstallStep{project.string(), std::nullopt, {{}, {"./gradlew", "--offline", "a'b"}, {"sh", "-c", "true"}}},
        dir / "home", status);
    ASSERT_TRUE(script.script) << *script.problem;
    // The apostrophe in it's closes the quoted text, is escaped, and opens it again. q has no
    // closing quote, so that /gradlew' or a plain ' can be added to it.
    const std::string q = "'" + dir.path().string() + "/it'\\''s";
    // finish writes the exit code to the status file before leaving, on a failed cd and on the
    // trapped signals too, so that whoever reads the file finds an answer there as well: 1 or 129.
    const std::string expected =
        "#!/bin/zsh\n"
        "# Made by Mivane: installs again what a project needs, after Mivane moved it to the Trash.\n"
        "# It runs here in Terminal because installing downloads packages, and Mivane itself never uses the network.\n"
        "status_file='" + status.string() + "'\n"
        "finish() { print -r -- $1 > \"$status_file\"; exit $1; }\n"
        "trap 'finish 129' HUP INT TERM\n"
        "cd -- " + q + "' || finish 1\n"
        "export PATH=" + q + ":" + sh.parent_path().string() +
        (sh.parent_path() == "/usr/bin" ? "" : ":/usr/bin") + "'";
    EXPECT_TRUE(script.script->starts_with(expected.substr(0, expected.find("export PATH=")))) << *script.script;
    EXPECT_NE(script.script->find("print -r -- 'Mivane: reinstalling in it'\\''s with  && ./gradlew --offline a'\\''b && sh -c true'\n"),
              std::string::npos)
        << *script.script;
    EXPECT_NE(script.script->find("print\n" + q + "/gradlew' '--offline' 'a'\\''b' && \\\n  '" + sh.string() + "' '-c' 'true'\ncode=$?\n"),
              std::string::npos)
        << *script.script;
    EXPECT_TRUE(script.script->ends_with("finish $code\n"));
    // Each PATH folder once.
    const auto pathLine = script.script->substr(script.script->find("export PATH="));
    EXPECT_EQ(pathLine.find("/usr/bin"), pathLine.rfind("/usr/bin:")) << pathLine;

    auto problem = [&](ReinstallStep step) { return LazyReinstall::terminalScript(step, dir / "home", status).problem; };
    EXPECT_EQ(problem({(dir / "gone").string(), std::nullopt, {{"sh"}}}), (dir / "gone").string() + " isn't there any more.");
    testing::makeSymlink(project, dir / "link");
    EXPECT_EQ(problem({(dir / "link").string(), std::nullopt, {{"sh"}}}), (dir / "link").string() + " isn't there any more.");
    EXPECT_EQ(problem({project.string(), std::nullopt, {{"no-such-tool-here", "x"}}}),
              "no-such-tool-here wasn't found, so no-such-tool-here x can't run.");
    EXPECT_EQ(problem({project.string(), std::nullopt, {{"./notexec"}}}), "./notexec wasn't found, so ./notexec can't run.");
    EXPECT_EQ(problem({project.string(), std::nullopt, {{"./missing"}}}), "./missing wasn't found, so ./missing can't run.");
    // A program missing at the start can be accepted in a later command, as .venv/bin/pip is in
    // the next test, because an earlier step may make it. A path leading out of the project gets
    // no such allowance, even in second place.
    EXPECT_EQ(problem({project.string(), std::nullopt, {{"sh"}, {"../escape/bin/pip"}}}),
              "../escape/bin/pip wasn't found, so sh && ../escape/bin/pip can't run.");
    EXPECT_EQ(problem({project.string(), std::nullopt, {{}, {}}}), "There's nothing to run.");

    // The script parses as shell.
    testing::writeText(dir / "script.sh", *script.script);
    // bash -n only parses; nothing in the script is run.
    EXPECT_EQ(std::system(("bash -n '" + (dir / "script.sh").string() + "'").c_str()), 0);
}

// The requirements.txt reinstall end to end: the venv's pip does not exist until the first step
// made it. zsh is absent here, so bash runs the script with zsh's `print` as a function.
TEST(LazyReinstallTest, VenvReinstallScriptRuns) {
    auto python = Executables::find("python3");
    if (!python || std::system("python3 -c 'import venv, ensurepip' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 with venv is not installed";
    testing::TempDir dir("lazy");
    const auto project = dir / "proj";
    // Empty, so pip has nothing to download.
    testing::writeText(project / "requirements.txt", "");
    const auto status = dir / "status";
    ReinstallStep step{project.string(), std::nullopt,
                       {{"python3", "-m", "venv", ".venv"}, {".venv/bin/pip", "install", "-q", "-r", "requirements.txt"}}};
    auto script = LazyReinstall::terminalScript(step, dir / "home", status);
    ASSERT_TRUE(script.script) << *script.problem;
    testing::writeText(dir / "reinstall.zsh", *script.script);
    // The path after the quoted text becomes $0 and is sourced, so the script sees the print
    // function, which drops -r and -- and writes the rest with a line feed. exit in the sourced
    // script then ends bash itself, and its code arrives in rc.
    const std::string command = "bash -c 'print() { [ \"$1\" = -r ] && shift; [ \"$1\" = -- ] && shift; printf \"%s\\n\" \"$*\"; }; . \"$0\"' '" +
                                (dir / "reinstall.zsh").string() + "' >/dev/null 2>&1";
    const int rc = std::system(command.c_str());
    // system returns a wait status, so the exit code has to be taken out with these macros.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << rc;
    EXPECT_EQ(testing::readText(status), "0\n");
    EXPECT_TRUE(fs::exists(project / ".venv/bin/pip"));
}

TEST(ReinstallStoreTest, LenientPerKeyAndDismissalsNeverShrink) {
    testing::TempDir dir("lazy");
    ReinstallStore store(dir.path());
    // Each key is read on its own: the unreadable date leaves notified empty but keeps dismissed,
    // and the next file shows the reverse.
    testing::writeText(store.file(), R"({"dismissed":["a@1"],"notified":{"/p":"yesterday"}})");
    auto state = store.load();
    EXPECT_EQ(state.dismissed, (std::set<std::string>{"a@1"}));
    EXPECT_TRUE(state.notified.empty());
    testing::writeText(store.file(), R"({"dismissed":"a@1","notified":{"/p":"2026-12-16T12:00:00Z"}})");
    state = store.load();
    EXPECT_TRUE(state.dismissed.empty());
    EXPECT_EQ(state.notified.at("/p"), kNow);

    // The agent saves its copy after the front end dismissed another offer: both stay.
    ReinstallState frontEnd;
    frontEnd.dismissed = {"b@2"};
    store.save(frontEnd);
    ReinstallState agent;
    agent.notified["/q"] = kNow;
    // save joins the dismissals on disk with the new ones, but notified is written as the caller
    // has it: b@2 survives although the agent's copy lacks it, while /p from the earlier file is
    // gone.
    store.save(agent);
    auto merged = store.load();
    EXPECT_EQ(merged.dismissed, (std::set<std::string>{"b@2"}));
    EXPECT_EQ(merged.notified.at("/q"), kNow);
    EXPECT_EQ(testing::readText(store.file()), R"({"dismissed":["b@2"],"notified":{"\/q":"2026-12-16T12:00:00Z"}})");
}

}  // namespace
}  // namespace tesset
