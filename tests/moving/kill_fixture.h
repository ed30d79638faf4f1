#pragma once
// A home of caches for runs killed at chosen moments, and what it must look like once recovered.
#include "tests/moving/move_engine_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset::testing {

namespace fs = std::filesystem;

// What a home holds: every entry's path with its mode, a file's bytes and modification time, a
// link's target. Links are never followed.
struct Entry {
    mode_t mode = 0;
    std::string content;
    int64_t modified = 0;
    bool operator==(const Entry&) const = default;
};
using Home = std::map<std::string, Entry>;

inline Home snapshotOf(const fs::path& root) {
    Home home;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        EXPECT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        Entry entry;
        entry.mode = st.st_mode;
        if (S_ISREG(st.st_mode)) {
            entry.content = readText(it->path());
            entry.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        }
        if (S_ISLNK(st.st_mode)) entry.content = fs::read_symlink(it->path()).string();
        home[fs::relative(it->path(), root).string()] = entry;
    }
    return home;
}

inline std::vector<std::string> leftovers(const fs::path& root) {
    std::vector<std::string> found;
    if (!fs::exists(root)) return found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".tesset-") || name.ends_with(".journal")) found.push_back(it->path().string());
    }
    return found;
}

// A folder on /dev/shm, another file system than the build tree.
struct ShmFolder {
    fs::path path;
    ShmFolder() {
        std::string name = "/dev/shm/tesset-kill-XXXXXX";
        if (::mkdtemp(name.data())) path = name;
    }
    ~ShmFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
};

inline bool sameDevice(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev;
}

// A home with caches to move: nested files, one of them larger, a hard-linked pair and a link.
struct KillFixture {
    MoveFixture f;
    fs::path trashFolder;
    std::vector<CleanupItem> items;
    Home before;

    KillFixture(const fs::path& trash, int count) : trashFolder(trash) {
        for (int i = 0; i < count; ++i) {
            const auto folder = f.home / "work" / ("cache" + std::to_string(i));
            makeFile(folder / "index", 300 + i);
            makeFile(folder / "objects" / "pack" / "big.pack", 48 * 1024 + i);
            writeText(folder / "objects" / "info", "info " + std::to_string(i));
            makeHardLink(folder / "index", folder / "objects" / "index-link");
            makeSymlink("objects/info", folder / "current");
            ::chmod((folder / "objects" / "pack").c_str(), 0750);
            items.push_back(MoveFixture::item(folder, 100));
        }
        before = snapshotOf(f.home);
    }

    MoveEngine engine(std::shared_ptr<Trashing> trash) const { return f.engine(std::move(trash)); }
    std::shared_ptr<Trashing> trash() const { return std::make_shared<FolderTrash>(trashFolder); }

    // In a child: `body`, killed after `delay` (or by itself); the child's status.
    static int killed(const std::function<void()>& body, std::optional<std::chrono::microseconds> delay) {
        pid_t pid = ::fork();
        if (pid == 0) {
            body();
            ::_exit(0);
        }
        if (delay) {
            struct timespec wait = {0, static_cast<long>(delay->count()) * 1000};
            ::nanosleep(&wait, nullptr);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // What the next run and putting back every recorded item must give: the home as it was, and
    // nothing left in the Trash, beside the items or in the records.
    void recoverAndCompare() {
        const auto next = engine(trash());
        next.run({}, RunKind::manual, std::nullopt, false);  // settles what the killed one left
        for (const auto& receipt : f.log.receipts())
            for (const auto& result : next.restoreRun(receipt, std::nullopt))
                EXPECT_FALSE(result.error) << result.outcome.originalPath << ": " << *result.error;
        EXPECT_EQ(snapshotOf(f.home), before);
        EXPECT_TRUE(!fs::exists(trashFolder) || fs::is_empty(trashFolder))
            << (fs::exists(trashFolder) ? fs::begin(fs::directory_iterator(trashFolder))->path().string() : "");
        EXPECT_EQ(leftovers(f.home), std::vector<std::string>{});
        EXPECT_EQ(leftovers(f.support), std::vector<std::string>{});
    }
};

}  // namespace tesset::testing
