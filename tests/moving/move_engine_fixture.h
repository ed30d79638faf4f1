#pragma once
#include "core/foundation/protection_policy.h"
#include "core/records/action_log.h"
#include "core/trash/folder_trash.h"
#include "core/moving/move_engine.h"
#include "core/savings/in_place_work.h"
#include "core/records/provisional_receipt.h"
#include "core/trash/trashing.h"
#include "core/scan/cleanup_item.h"
#include "tests/git/git_sandbox.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset::testing {

// A back-end whose behaviour each test writes.
class ScriptedTrash : public Trashing {
public:
    using Body = std::function<std::filesystem::path(const std::filesystem::path&)>;
    explicit ScriptedTrash(Body body) : body_(std::move(body)) {}
    std::filesystem::path moveToTrash(const std::filesystem::path& url) override { return body_(url); }

private:
    Body body_;
};

inline void killSelf() { ::kill(::getpid(), SIGKILL); }

// Kills its own process (or does `act`) at a chosen item: right before its copy lands (the copy's
// path then in `copy`), or right after the item landed (before the run records the outcome).
class KillingTrash : public Trashing {
public:
    enum class When { never, beforeLanding, afterLanding };
    KillingTrash(std::shared_ptr<Trashing> real, int item, When when, std::function<void()> act = killSelf)
        : real_(std::move(real)), item_(item), when_(when), act_(std::move(act)) {}

    std::filesystem::path moveToTrash(const std::filesystem::path& item) override {
        NoMoveNotes none;
        return moveToTrashNoting(item, none);
    }
    std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) override {
        const bool now = ++calls_ == item_;
        struct Killing : MoveNotes {
            MoveNotes& inner;
            bool kill;
            Killing(MoveNotes& inner, bool kill) : inner(inner), kill(kill) {}
            platform::FileOperations::MoveSteps willMove(const std::filesystem::path& i, const std::filesystem::path& d) override {
                auto steps = inner.willMove(i, d);
                if (kill) {
                    steps.beforeLanding = [landing = steps.beforeLanding, act = act,
                                           landed = landed](const std::filesystem::path& copy) {
                        if (landing) landing(copy);
                        *landed = copy;
                        act();
                    };
                }
                return steps;
            }
            std::function<void()> act;
            std::filesystem::path* landed = nullptr;
        } killing(notes, now && when_ == When::beforeLanding);
        killing.act = act_;
        killing.landed = &copy;
        auto where = real_->moveToTrashNoting(item, killing);
        if (now && when_ == When::afterLanding) act_();
        return where;
    }

    std::filesystem::path copy;

private:
    std::shared_ptr<Trashing> real_;
    int item_;
    When when_;
    std::function<void()> act_;
    int calls_ = 0;
};

// A temp home with a policy over it (cleanup root: the home's "files" folder, project root: "code"),
// a support directory for the records and a folder that plays the Trash.
struct MoveFixture {
    TempDir dir{"move"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path support = dir / "support";
    std::filesystem::path trashFolder = dir / "trash";
    ProtectionPolicy policy{home, {}, {home / "code"}, {home / "files"}, ProtectionPolicy::defaultSystemPrefixes()};
    ActionLog log{support};

    MoveFixture() { makeFolder(home / "work"); }

    std::shared_ptr<Trashing> folderTrash() const { return std::make_shared<FolderTrash>(trashFolder); }

    MoveEngine engine(std::shared_ptr<Trashing> trash, std::optional<GitClient> git = std::nullopt,
                      MoveEngine::InUse inUse = nullptr) const {
        return MoveEngine(policy, std::move(trash), std::move(git), log, std::move(inUse), false);
    }

    // A rule's item that may move, with a scan size of `bytes`.
    static CleanupItem item(const std::filesystem::path& url, int64_t bytes = 0,
                            std::optional<std::filesystem::path> repository = std::nullopt) {
        SizeReport size;
        size.freeableBytes = bytes;
        return CleanupItem("test.cache", url.filename().string(), url.string(), url, Ecosystem::files, Tier::safe,
                           CleanupAction::moveToTrash(), "", "", {}, std::move(repository), size);
    }

    // A cache folder under the home's "work" folder holding one small file.
    std::filesystem::path cacheFolder(const std::string& name) const {
        auto folder = home / "work" / name;
        makeFile(folder / "data.bin", 100);
        return folder;
    }
};

// A repository "app" in the sandbox whose committed .gitignore names `ignored` folders, each
// holding one 10-byte file; the sandbox folder is the home and project folder of `policy`.
struct IgnoringRepo {
    GitSandbox sandbox;
    std::filesystem::path repo;
    ProtectionPolicy policy{sandbox.dir.path(), {}, {sandbox.dir.path()}, {}, ProtectionPolicy::defaultSystemPrefixes()};

    explicit IgnoringRepo(const std::vector<std::string>& ignored) : repo(sandbox.repo("app")) {
        std::string lines;
        for (const auto& name : ignored) lines += name + "/\n";
        writeText(repo / ".gitignore", lines);
        sandbox.git(repo, {"add", ".gitignore"});
        sandbox.git(repo, {"commit", "-q", "-m", "ignore"});
        for (const auto& name : ignored) makeFile(repo / name / "data.bin", 10);
    }
};

// Puts back, through `engine`, the outcomes whose item id begins with `prefix` of every run the log
// shows that isn't in `seen` yet (a killed run's too: putting back settles it first), then adds
// every run the log shows now, the put-backs' own records included, to `seen`.
inline void putBackNewRuns(const MoveEngine& engine, const ActionLog& log, std::set<std::string>& seen,
                           std::string_view prefix) {
    // As a tick would first: what the killed run left half-way is finished.
    ProvisionalReceipt::recoverEnded(log, InPlaceWork::finishing(engine.trash.get()));
    for (const auto& receipt : log.receipts()) {
        if (!seen.insert(receipt.id).second) continue;
        for (const auto& outcome : receipt.moved())
            if (outcome.itemID.starts_with(prefix)) {
                EXPECT_NO_THROW(engine.restore(outcome)) << outcome.originalPath;
            }
    }
    for (const auto& receipt : log.receipts()) seen.insert(receipt.id);
}

}  // namespace tesset::testing
