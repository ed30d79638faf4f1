#pragma once
// A test home with a real folder Trash, its support folder, and an emptier over them, for the
// emptier's tests.
#include "core/emptying/trash_emptier.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/iso_date.h"
#include "core/records/trash_inspector.h"
#include "core/trash/holding_trash.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesset::testing {

// A temp home with a real folder Trash, its support folder, and an emptier over them.
struct TrashHome {
    TempDir dir{"emptier"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path trash = home / ".Trash";
    std::filesystem::path support = dir / "support";
    HoldingArea holding = HoldingArea::inSupportDirectory(support);
    ActionLog log{support};
    Date started = IsoDate::now() - std::chrono::seconds(5);

    TrashHome() {
        makeFolder(trash);
        makeFolder(home / "Documents");
    }

    TrashEmptier emptier() const {
        TrashEmptier e;
        e.log = log;
        e.lockFile = support / "run.lock";
        e.trashFolder = [this](const std::filesystem::path& url) { return TrashEmptier::systemTrashFolder(url, home, holding); };
        e.hasher = [](const std::filesystem::path& url) { return FileHasher::sha256(url); };
        e.remove = TrashEmptier::removeForGood;
        e.openErrorOf = TrashEmptier::openError;
        e.fullDiskAccess = [] { return std::optional<bool>(); };
        return e;
    }

    // Moves what `make` builds at ~/Documents/<name> into `into` as a run would, identity recorded.
    WaitingItem moved(const std::string& name, const std::function<void(const std::filesystem::path&)>& make,
                      std::string itemID = "rule.x:item", std::optional<std::filesystem::path> into = std::nullopt) const {
        const std::filesystem::path original = home / "Documents" / name;
        make(original);
        const std::filesystem::path trashed = into.value_or(trash) / name;
        std::filesystem::rename(original, trashed);
        WaitingItem item;
        item.outcome.runID = "run-1";
        item.outcome.itemID = std::move(itemID);
        item.outcome.title = name;
        item.outcome.originalPath = original.string();
        item.outcome.trashedPath = trashed.string();
        item.outcome.bytes = 42;
        item.outcome.status = MoveOutcome::Status::moved;
        TrashInspector::recordIdentity(item.outcome, trashed);
        item.runStartedAt = started;
        item.movedAt = IsoDate::now();
        return item;
    }
};

inline void file(const std::filesystem::path& at) { makeFile(at, 10); }

}  // namespace tesset::testing
