/*
 * Gives runner tests a complete setup in a temporary folder: real cache folders, a folder standing
 * in for the Trash, saved settings, and conditions the test controls. A test fills `items` and
 * `conditions`, then calls runner() and runs what it returns. The scan is faked, but the settings
 * go through the real store and the moves through a real MoveEngine.
 */
#pragma once
#include "core/foundation/protection_policy.h"
#include "core/trash/folder_trash.h"
#include "core/schedule/scheduled_runner.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tesset::testing {

class FakeConditions : public ConditionReading {
public:
    // Left unset, these readings mean "unknown", which blocks a run only if the settings require
    // power or idle time.
    ConditionReadings readings;
    ConditionReadings read() const override { return readings; }
};

// A temp home whose "work" folder holds cache folders, a folder Trash, a support directory, and a
// runner whose scan returns `items` (real folders) and whose conditions are `conditions`.
struct RunnerFixture {
    // Has to stay the first member: the paths, the policy and the store below are initialized from
    // it in the order they are declared.
    TempDir dir{"sched"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path support = dir / "support";
    std::filesystem::path trashFolder = dir / "trash";
    ProtectionPolicy policy{home, {}, {home / "code"}, {home / "files"}, ProtectionPolicy::defaultSystemPrefixes()};
    std::shared_ptr<FakeConditions> conditions = std::make_shared<FakeConditions>();
    std::vector<CleanupItem> items;
    // Called in the middle of a scan, before `items` is copied, so a test can change files,
    // settings or the items themselves while a run is under way.
    std::function<void()> duringScan;
    ScheduleStore store{support};

    RunnerFixture() {
        makeFolder(home / "work");
        makeFolder(trashFolder);
        ScheduleSettings s;
        s.enabled = true;
        s.frequency = ScheduleSettings::Frequency::daily;
        s.hour = 2;
        // With all three requirements off, the unset readings of FakeConditions block nothing.
        // Tests turn on the ones they need through change().
        s.requirePower = false;
        s.requiredIdleMinutes = 0;
        s.requireNoBuilds = false;
        store.save(s);
    }

    ScheduleSettings settings() const { return store.loadSettings(); }
    // Const because only the file changes; the fixture keeps no copy of the settings.
    void change(const std::function<void(ScheduleSettings&)>& edit) const {
        auto s = store.loadSettings();
        edit(s);
        store.save(s);
    }

    ScheduledRunner runner() {
        MoveEngine engine(policy, std::make_shared<FolderTrash>(trashFolder), std::nullopt, ActionLog(support), nullptr,
                          false);
        return ScheduledRunner(
            store, ActionLog(support), conditions, std::move(engine),
            [this] {
                // `items` is read here, at scan time, so changes made after runner() still count.
                // The lambda holds `this`, so the fixture must outlive the runner.
                if (duringScan) duringScan();
                ScanResult result;
                result.items = items;
                return result;
            },
            [] { return std::optional<int64_t>(); }, Calendar::utc());
    }

    // A cache folder of the kind given holding one file of `bytes`, found with that size.
    CleanupItem cache(const std::string& name, int64_t bytes, Ecosystem ecosystem = Ecosystem::files) {
        auto folder = home / "work" / name;
        makeFile(folder / "data.bin", bytes);
        SizeReport size;
        // The size is set by hand to match the file just written; nothing measures the folder.
        size.freeableBytes = bytes;
        return CleanupItem("test.cache", name, folder.string(), folder, ecosystem, Tier::safe,
                           CleanupAction::moveToTrash(), "", "", {}, std::nullopt, size);
    }
};

}  // namespace tesset::testing
