// The main road end to end: scan a Mac-like home with the scheduled rules, move everything movable
// into a folder that plays the Trash, check the records, put the whole run back, and find the home
// exactly as it was.
#include "core/foundation/change_journal.h"
#include "core/foundation/file_system.h"
#include "core/foundation/process_runner.h"
#include "core/records/action_log.h"
#include "core/moving/move_engine.h"
#include "core/trash/usual_trash.h"
#include "core/scan/cleanup_scanner.h"
#include "core/rules/rule_registry.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tesset;
using namespace tesset::testing;

namespace {

// What a home looks like on disk: every entry's relative path with its mode and its content
// (file bytes, or a link's target). Links are never followed.
using Snapshot = std::map<std::string, std::pair<mode_t, std::string>>;

// Fills a map passed in instead of returning one, because ASSERT_TRUE works only in a function
// that returns void. A failed assertion ends just the call for that folder.
void snapshotInto(const fs::path& root, const fs::path& folder, Snapshot& into) {
    for (const fs::path& entry : FileSystem::children(folder)) {
        auto status = FileSystem::status(entry);
        ASSERT_TRUE(status) << entry;
        std::string content;
        if (S_ISREG(status->st_mode)) content = readText(entry);
        if (S_ISLNK(status->st_mode)) content = fs::read_symlink(entry).string();
        into[fs::relative(entry, root).string()] = {status->st_mode, content};
        // Only real folders are entered. A link to a folder has the link mode here, so the walk
        // can't leave the home or run in a circle.
        if (S_ISDIR(status->st_mode)) snapshotInto(root, entry, into);
    }
}

Snapshot snapshotOf(const fs::path& root) {
    Snapshot snapshot;
    snapshotInto(root, root, snapshot);
    return snapshot;
}

// The tools the rules would ask (npm, pip3, go, ...) never answer for the real home: HOME points at
// the fixture, and the variables that name their caches point at empty places beside it, so the
// rules take them as they are and start no tool that could write into the fixture.
class FixtureHomeEnvironment {
public:
    // Saves and clears the variables first, then sets HOME and six cache variables. The saved
    // values are copies, since the pointer from getenv need not stay valid once the environment
    // changes.
    FixtureHomeEnvironment(const fs::path& home, const fs::path& nowhere) {
        for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "npm_config_cache",
                                 "NPM_CONFIG_CACHE", "NVM_DIR", "FNM_DIR", "GRADLE_USER_HOME", "ANDROID_HOME",
                                 "ANDROID_SDK_ROOT", "ANDROID_AVD_HOME", "ANDROID_USER_HOME", "CARGO_HOME", "PUB_CACHE",
                                 "CP_HOME_DIR", "HOMEBREW_CACHE", "PIP_CACHE_DIR", "UV_CACHE_DIR", "POETRY_CACHE_DIR",
                                 "GOCACHE", "GOMODCACHE", "GOPATH", "COLIMA_HOME"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            else saved_.emplace_back(name, std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", home.c_str(), 1);
        // Each variable gets its own path below the given folder, for example
        // no-tool-caches/GOCACHE. Nothing is created there.
        for (const char* name : {"npm_config_cache", "PIP_CACHE_DIR", "UV_CACHE_DIR", "GOCACHE", "GOMODCACHE",
                                 "HOMEBREW_CACHE"})
            ::setenv(name, (nowhere / name).c_str(), 1);
    }
    // Puts the environment back for the tests that follow in the same process. A variable that was
    // unset before is unset again, not left as an empty string.
    ~FixtureHomeEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // No value means the variable wasn't set, which differs from one set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Builds the home that both tests start from and holds the steps they share. Members are
// initialised in the order they are declared: the paths need the sandbox, and the environment
// needs the home path. On the way out the environment is restored before the sandbox is destroyed.
class MainRoad : public ::testing::Test {
protected:
    GitSandbox sandbox{"road"};
    fs::path home = sandbox.dir / "home";
    fs::path support = sandbox.dir / "support";
    fs::path trashFolder = sandbox.dir / "Trash";
    fs::path repo = home / "Developer" / "app";
    FixtureHomeEnvironment environment{home, sandbox.dir / "no-tool-caches"};

    void SetUp() override {
        // Browser caches (found), an installed app's cache (not a scheduled rule's: stays).
        makeFile(home / "Library/Caches/Google/Chrome/Default/Cache/data_0", 4096);
        makeFile(home / "Library/Caches/Google/Chrome/Default/Cache/index", 300);
        makeSymlink("Cache/index", home / "Library/Caches/Google/Chrome/Default/current");
        makeFile(home / "Library/Caches/Firefox/Profiles/abc.default/cache2/entries/E1", 2000);
        ::chmod((home / "Library/Caches/Firefox/Profiles/abc.default/cache2/entries/E1").c_str(), 0600);
        makeFile(home / "Library/Caches/com.example.notes/Cache.db", 5000);
        makeFile(home / "Applications/Notes.app/Contents/MacOS/Notes", 10);

        // An editor's extensions: the version in use stays, the older copy goes.
        fs::path extensions = home / ".vscode/extensions";
        // Names only version 2.0.0, which is what marks the 1.0.0 folder beside it as the older
        // copy.
        writeText(extensions / "extensions.json",
                  R"([{"identifier":{"id":"ms-python.python"},"relativeLocation":"ms-python.python-2.0.0"}])");
        makeFile(extensions / "ms-python.python-2.0.0/package.json", 100);
        makeFile(extensions / "ms-python.python-1.0.0/package.json", 90);
        makeFile(extensions / "ms-python.python-1.0.0/out/main.js", 700);
        ::chmod((extensions / "ms-python.python-1.0.0/out").c_str(), 0700);

        // A device update Finder downloaded.
        makeFile(home / "Library/iTunes/iPhone Software Updates/iPhone_17.0_Restore.ipsw", 8000);

        // A Gradle project repository: tracked files, and an ignored build folder with a link inside.
        makeFolder(repo);
        sandbox.git(repo, {"init", "-q"});
        // Ignoring build/ keeps the files made there later out of the repository's status, so
        // moving that folder away leaves the repository identical.
        writeText(repo / ".gitignore", "build/\n");
        writeText(repo / "build.gradle", "plugins { id 'java' }\n");
        writeText(repo / "src/main.c", "int main(void) { return 0; }\n");
        sandbox.git(repo, {"add", ".gitignore", "build.gradle", "src/main.c"});
        sandbox.git(repo, {"commit", "-q", "-m", "first"});
        makeFile(repo / "build/app.o", 1200);
        // Points out of the build folder at a tracked file. The link has to travel as a link: its
        // relative target doesn't resolve from the Trash, but does again once the folder is back.
        makeSymlink("../src/main.c", repo / "build/source");

        // The user's own things, which nothing may touch.
        writeText(home / ".ssh/id_ed25519", "secret");
        ::chmod((home / ".ssh/id_ed25519").c_str(), 0600);
        writeText(home / "Documents/letter.txt", "Dear Ann");
    }

    // Made anew on each call, with the current time. The scan and the engine therefore get
    // separate contexts over the same home.
    ScanContext context() const {
        return ScanContext::make(home, std::nullopt, std::make_shared<ProcessRunner>(), sandbox.client, std::nullopt,
                                 std::nullopt, IsoDate::now());
    }

    ScanResult scan() const {
        CleanupScanner scanner(RuleRegistry::scheduledRules(), DiskUsage{true}, 120, std::nullopt, false, std::make_shared<FSEventsJournal>());
        return scanner.scan(context());
    }

    MoveEngine engine() const {
        // The Trash folder is handed over in a map, so the process environment isn't touched and
        // the moved items land in trashFolder.
        auto trash = usualTrash({{"TESSET_TEST_TRASH_FOLDER", trashFolder.string()}});
        // The engine writes its log and receipts below the support folder. The checks open their
        // own ActionLog on that folder, so they read what really reached the disk.
        return MoveEngine(context().policy, trash, sandbox.client, ActionLog(support), nullptr, false);
    }

    // Scans, moves every movable item and checks the records; returns the run's receipt.
    RunReceipt scanAndMove(const MoveEngine& mover) const {
        ScanResult result = scan();
        std::vector<CleanupItem> movable;
        for (const CleanupItem& item : result.items)
            if (item.canMoveToTrash()) movable.push_back(item);

        std::set<std::string> ids;
        for (const CleanupItem& item : movable) ids.insert(item.id);
        // The sets must be equal, so this also proves what isn't offered: the notes app's cache,
        // extension version 2.0.0 and the user's own files. An ID is the rule's name, a colon and
        // the full path.
        const std::set<std::string> expected{
            "browser.cache:" + (home / "Library/Caches/Google/Chrome").string(),
            "browser.cache:" + (home / "Library/Caches/Firefox").string(),
            "editor.extensions:" + (home / ".vscode/extensions/ms-python.python-1.0.0").string(),
            "devices.updates:" + (home / "Library/iTunes/iPhone Software Updates/iPhone_17.0_Restore.ipsw").string(),
            "projects.builds:" + (repo / "build").string(),
        };
        EXPECT_EQ(ids, expected);

        RunReceipt receipt = mover.run(movable, RunKind::manual, std::nullopt, false);
        EXPECT_EQ(receipt.runKind(), RunKind::manual);
        EXPECT_EQ(receipt.moved().size(), movable.size());
        int64_t bytes = 0;
        // An item without a measured size counts as 0 bytes.
        for (const CleanupItem& item : movable) bytes += item.size ? item.size->freeableBytes : 0;
        EXPECT_EQ(receipt.movedBytes(), bytes);
        // Without this, the comparison above would also pass if both sums were 0.
        EXPECT_GT(bytes, 0);
        for (const MoveOutcome& outcome : receipt.outcomes) {
            EXPECT_EQ(outcome.status, MoveOutcome::Status::moved) << outcome.itemID << ": " << outcome.reason.value_or("");
            // A missing path becomes an empty one, which fails the comparison instead of throwing.
            EXPECT_EQ(fs::path(outcome.trashedPath.value_or("")).parent_path(), trashFolder);
            EXPECT_FALSE(FileSystem::status(outcome.originalPath)) << outcome.originalPath;
        }
        // Of the five moved items only the build folder lies in a repository, hence one check.
        EXPECT_EQ(receipt.repoChecks.size(), 1u);
        // EXPECT_EQ carries on after a failure, and ASSERT_EQ can't be used in a function that
        // returns a value. Leaving here keeps the [0] below within bounds.
        if (receipt.repoChecks.empty()) return receipt;
        EXPECT_EQ(receipt.repoChecks[0].repo, repo.string());
        EXPECT_TRUE(receipt.repoChecks[0].identical);

        // The log holds one line per item, then the repository's, and the receipt was saved.
        ActionLog log(support);
        std::vector<LogEntry> lines;
        for (const LogEntry& entry : log.entries())
            if (entry.runID == receipt.id) lines.push_back(entry);
        // Five moved items and one repository check make six lines.
        EXPECT_EQ(lines.size(), receipt.outcomes.size() + 1);
        // Stops before the last line, which belongs to the repository. Writing i + 1 < size
        // instead of i < size - 1 matters when the log is empty: the unsigned subtraction would
        // wrap round to a huge number. With six lines, i runs from 0 to 4.
        for (size_t i = 0; i + 1 < lines.size() && i < receipt.outcomes.size(); ++i) {
            EXPECT_EQ(lines[i].kind, LogEntry::Kind::moved);
            EXPECT_EQ(lines[i].trashedPath, receipt.outcomes[i].trashedPath);
        }
        if (!lines.empty()) {
            EXPECT_EQ(lines.back().kind, LogEntry::Kind::repoCheck);
            EXPECT_EQ(lines.back().message,
                      "Identical: " + std::to_string(receipt.repoChecks[0].filesChecked) + " files");
        }
        EXPECT_TRUE(FileSystem::status(support / "receipts" / (receipt.id + ".json")));
        return receipt;
    }

    // Whatever left the home lies under one of the run's original places.
    static void expectOnlyMovedItemsLeft(const Snapshot& before, const Snapshot& after, const RunReceipt& receipt,
                                         const fs::path& home) {
        // Looks only for paths that disappeared. Changed contents and new entries pass here; the
        // tests compare whole snapshots after the restore.
        for (const auto& [path, entry] : before) {
            if (after.contains(path)) continue;
            const std::string full = (home / path).string();
            bool moved = std::any_of(receipt.outcomes.begin(), receipt.outcomes.end(), [&](const MoveOutcome& o) {
                // The slash keeps neighbours apart: build.gradle starts with the same letters as
                // the moved folder build, but doesn't lie inside it, so its loss would be
                // reported.
                return full == o.originalPath || full.starts_with(o.originalPath + "/");
            });
            EXPECT_TRUE(moved) << path << " left the home";
        }
    }
};

// The first snapshot is taken before the scan, so the final comparison also catches anything that
// the scan itself wrote into the home.
TEST_F(MainRoad, EverythingMovedComesBackExactly) {
    const Snapshot before = snapshotOf(home);
    MoveEngine mover = engine();
    RunReceipt receipt = scanAndMove(mover);
    const Snapshot moved = snapshotOf(home);
    expectOnlyMovedItemsLeft(before, moved, receipt, home);
    for (std::string kept : {".ssh/id_ed25519", "Documents/letter.txt", "Library/Caches/com.example.notes/Cache.db",
                             ".vscode/extensions/ms-python.python-2.0.0/package.json", "Developer/app/src/main.c"})
        EXPECT_TRUE(moved.contains(kept)) << kept;

    // The same engine puts back what it moved, guided by the receipt from its run. One result is
    // expected for each outcome.
    auto results = mover.restoreRun(receipt, std::nullopt);
    ASSERT_EQ(results.size(), receipt.outcomes.size());
    for (const RestoreResult& result : results) EXPECT_EQ(result.error, std::nullopt) << result.outcome.itemID;
    // Compares modes as well as contents, so the 0600 cache file and the 0700 extension folder
    // must come back with their bits intact.
    EXPECT_EQ(snapshotOf(home), before);
    // Nothing may be left behind in the Trash, not even an empty folder.
    EXPECT_TRUE(FileSystem::childNames(trashFolder).empty());

    size_t restored = 0;
    for (const LogEntry& entry : ActionLog(support).entries())
        if (entry.kind == LogEntry::Kind::restored && entry.runID == receipt.id) ++restored;
    EXPECT_EQ(restored, receipt.outcomes.size());
}

// One blocked item must not stop the others: the rest of the run comes back, and the blocked one
// stays in the Trash with its newcomer untouched.
TEST_F(MainRoad, ItemWhosePlaceWasTakenStaysInTheTrash) {
    const Snapshot before = snapshotOf(home);
    MoveEngine mover = engine();
    RunReceipt receipt = scanAndMove(mover);

    // The browser starts a new cache before the run is put back.
    const fs::path taken = home / "Library/Caches/Firefox";
    // The move left this path free. A plain file now stands where a folder was, so putting the
    // folder back would have to overwrite it.
    writeText(taken, "new");
    auto results = mover.restoreRun(receipt, std::nullopt);
    ASSERT_EQ(results.size(), receipt.outcomes.size());
    std::optional<std::string> stayed;
    for (const RestoreResult& result : results) {
        if (result.outcome.originalPath == taken.string()) {
            // The exact text is checked, including its promise that nothing was changed.
            EXPECT_EQ(result.error, "Something is already at the original place. Nothing was changed.");
            stayed = result.outcome.trashedPath;
        } else {
            EXPECT_EQ(result.error, std::nullopt) << result.outcome.itemID;
        }
    }
    // Also fails if no result named the Firefox folder, before the pointer-like access below.
    ASSERT_TRUE(stayed);
    // Exactly one entry may remain, and it must be the one the receipt names for the blocked item.
    EXPECT_EQ(FileSystem::children(trashFolder), std::vector<fs::path>{fs::path(*stayed)});
    EXPECT_EQ(readText(taken), "new");

    // The home as it was, less the Firefox folder and everything below it. The newcomer is erased
    // from the new snapshot too, since its content was checked above, and the rest must be equal.
    Snapshot expected;
    for (const auto& [path, entry] : before)
        if (path != "Library/Caches/Firefox" && !path.starts_with("Library/Caches/Firefox/")) expected[path] = entry;
    Snapshot after = snapshotOf(home);
    after.erase("Library/Caches/Firefox");
    EXPECT_EQ(after, expected);
}

}  // namespace
