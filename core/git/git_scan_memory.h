#pragma once
#include "core/foundation/file_system.h"
#include "core/foundation/once.h"
#include "core/foundation/paths.h"
#include "core/git/git_client.h"
#include "core/git/repo_on_disk.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a client made for one scan remembers (git_client.cpp), shared with its queries.
namespace tesset {

// What a configuration file looked like when it was read: a changed, replaced, added or removed
// file differs.
struct FileStamp {
    bool present = false;
    bool linkPresent = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t linkInode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// How the file at `path` looks now.
FileStamp stampOf(const std::string& path);

// What a client made for one scan keeps: each folder's configuration check with the files it came
// from, and each whole-repository answer.
struct GitClient::ScanMemory {
    struct Check {
        std::mutex lock;
        std::optional<std::vector<std::string>> options;
        std::string listing;  // what "config --list --show-origin -z" said
        std::vector<std::pair<std::string, FileStamp>> stamps;

        bool current() const {
            return options && std::all_of(stamps.begin(), stamps.end(),
                                          [](const auto& s) { return stampOf(s.first) == s.second; });
        }
    };
    struct Answer {
        Once once;
        ProcessResult result;
    };
    struct Disk {
        Once once;
        std::shared_ptr<const RepoOnDisk> repository;
    };
    // Where a repository lies: whether the folder holds ".git" (its top folder) and its path with
    // links resolved, which every question about a path in it starts from.
    struct Place {
        Once once;
        bool top = false;
        std::string resolved;
    };

    std::mutex lock;
    std::map<std::string, std::shared_ptr<Check>> checks;
    std::map<std::string, std::shared_ptr<Answer>> answers;
    std::map<std::string, std::shared_ptr<Disk>> disks;
    std::map<std::string, std::shared_ptr<Place>> places;

    // The repository at `top` read from its files, once per scan; absent when that layout is left to git.
    std::shared_ptr<const RepoOnDisk> onDisk(const std::filesystem::path& top) {
        auto disk = slot(disks, top.string());
        disk->once.run([&] { disk->repository = RepoOnDisk::open(top); });
        return disk->repository;
    }

    // Where the repository at `root` lies, worked out once per scan.
    const Place& place(const std::filesystem::path& root) {
        auto found = slot(places, root.string());
        found->once.run([&] {
            found->top = FileSystem::hasEntry(root / ".git");
            found->resolved = Paths::resolvingLinks(root.native());
        });
        return *found;
    }

    template <typename T>
    std::shared_ptr<T> slot(std::map<std::string, std::shared_ptr<T>>& map, const std::string& key) {
        std::lock_guard guard(lock);
        auto& found = map[key];
        if (!found) found = std::make_shared<T>();
        return found;
    }
};

}  // namespace tesset
