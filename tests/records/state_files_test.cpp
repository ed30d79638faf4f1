#include "core/foundation/error.h"
#include "core/foundation/folder_access.h"
#include "core/foundation/json_io.h"
#include "core/foundation/notifications.h"
#include "core/foundation/settings_store.h"
#include "core/foundation/size_cache.h"
#include "core/records/action_log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

struct StateFile {
    const char* name;
    fs::path relative;                          // below the support directory
    std::function<bool(const fs::path&)> load;  // true when the load gave the defaults / nothing
};

const std::vector<StateFile>& stateFiles() {
    static const std::vector<StateFile> files{
        {"settings", "settings.json",
         [](const fs::path& d) {
             return SettingsStore{d}.loadChecked().state == SettingsStore::FileState::unreadable &&
                    SettingsStore{d}.load() == TessetSettings{};
         }},
        {"folder access", "folder-access.json",
         [](const fs::path& d) { return FolderAccessStore{d}.load() == FolderAccessRecord{}; }},
        {"size cache", "size-cache.json", [](const fs::path& d) { return !SizeCacheStore(d).load(); }},
        {"receipt", "receipts/run.json", [](const fs::path& d) { return ActionLog(d).receipts().empty(); }},
        {"action log", "actions.jsonl", [](const fs::path& d) { return ActionLog(d).entries().empty(); }},
        {"notifications", "notifications.jsonl",
         [](const fs::path& d) { return FileNotifier(d / "notifications.jsonl").posted().empty(); }},
    };
    return files;
}

}  // namespace

// A FIFO (which would block a plain open for ever) or a link to /dev/zero (which never ends) in
// place of a state file: the load returns at once, as for a file it can't read.
TEST(StateFiles, FifoOrEndlessDeviceInPlaceGivesTheDefaultsAtOnce) {
    for (const auto& file : stateFiles()) {
        for (const char* plant : {"fifo", "zero"}) {
            SCOPED_TRACE(std::string(file.name) + " " + plant);
            TempDir support("support");
            fs::path path = support / file.relative.string();
            makeFolder(path.parent_path());
            if (std::string(plant) == "fifo")
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                makeSymlink("/dev/zero", path);
            // In a child with an alarm, so a hang fails the test instead of stopping the suite.
            int code = runInChild([&] {
                ::alarm(10);
                return file.load(support.path()) ? 0 : 1;
            });
            EXPECT_EQ(code, 0);
        }
    }
}

TEST(StateFiles, AppendsStartOnTheirOwnLineAndNeverFollowALink) {
    TempDir support("support");
    ActionLog log(support.path());
    LogEntry first{IsoDate::fromUnix(1700000000), "run-1", LogEntry::Kind::moved, "A", "/a", "/t/a", 1, {}};
    LogEntry restored{IsoDate::fromUnix(1700000100), "run-1", LogEntry::Kind::restored, "A", "/a", {}, {}, {}};
    log.append({first});
    // A writer killed in the middle left half a line.
    std::string cut = readText(support / "actions.jsonl");
    writeText(support / "actions.jsonl", cut + cut.substr(0, cut.size() / 2));
    log.append({restored});
    EXPECT_EQ(log.entries(), (std::vector<LogEntry>{first, restored}));

    FileNotifier notifier(support / "notifications.jsonl");
    writeText(support / "notifications.jsonl", "{\"id\":\"x\",\"ti");
    ASSERT_TRUE(notifier.post(TessetNotification{"n1", "Title", std::nullopt, "Body", std::nullopt, std::nullopt}));
    ASSERT_EQ(notifier.posted().size(), 1u);
    EXPECT_EQ(notifier.posted()[0].id, "n1");

    // A link in place of the file is not written through; a FIFO is refused without waiting.
    writeText(support / "precious", "keep");
    fs::remove(support / "actions.jsonl");
    makeSymlink(support / "precious", support / "actions.jsonl");
    EXPECT_THROW(log.append({first}), Error);
    EXPECT_EQ(readText(support / "precious"), "keep");
    fs::remove(support / "notifications.jsonl");
    ASSERT_EQ(::mkfifo((support / "notifications.jsonl").c_str(), 0600), 0);
    int code = runInChild([&] {
        ::alarm(10);
        return notifier.post(TessetNotification{"n2", "T", std::nullopt, "B", std::nullopt, std::nullopt}) ? 1 : 0;
    });
    EXPECT_EQ(code, 0);
}
