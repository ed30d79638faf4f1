// Work in a repository that no commit holds yet, for telling an active project from an idle one.
#include "core/git/git_client.h"

#include "core/foundation/paths.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/git/git_scan_memory.h"
#include "core/git/refs_on_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tesset {

namespace {

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool leadsOut(const std::string& path) {
    return path.empty() || path.front() == '/' || path == ".." || Text::startsWith(path, "../") ||
           Text::contains(path, "/../") || Text::endsWith(path, "/..");
}

}  // namespace

std::optional<std::vector<std::string>> GitClient::submodules(const std::filesystem::path& worktree) const {
    std::vector<std::string> paths;
    std::shared_ptr<const RepoOnDisk> disk;
    if (memory_ && FileSystem::hasEntry(worktree / ".git")) disk = memory_->onDisk(worktree);
    if (disk) {
        paths = disk->submodules();
    } else {
        // The listing the tracked-file counts read too.
        ProcessResult listed = runShared(worktree, {"ls-files", "-z", "--stage", "--", ":(top)"});
        if (!listed.succeeded()) return std::nullopt;
        for (const std::string& entry : GitOutput::nulSeparated(listed.stdoutBytes)) {
            // "<mode> <object> <stage>\t<path>"; a gitlink has mode 160000, once per conflict stage.
            if (!Text::startsWith(entry, "160000 ")) continue;
            const size_t tab = entry.find('\t');
            if (tab == std::string::npos) continue;
            std::string path = entry.substr(tab + 1);
            if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
        }
    }
    std::erase_if(paths, leadsOut);
    return paths;
}

ProcessResult GitClient::fullStatus(const std::filesystem::path& top) const {
    // Without "--ignored", git enters no ignored folder: build output and dependencies are not listed.
    return runShared(top, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain=v1", "-z",
                           "--untracked-files=all", "--ignore-submodules=all"});
}

std::optional<std::optional<Date>> GitClient::untrackedSince(const std::filesystem::path& top, Date since) const {
    if (!FileSystem::hasEntry(top / ".git")) return std::nullopt;
    const auto after = [since](std::optional<int64_t> newest) -> std::optional<Date> {
        if (!newest || *newest <= since.time_since_epoch().count()) return std::nullopt;
        return Date(std::chrono::seconds(*newest));
    };
    if (memory_)
        if (auto disk = memory_->onDisk(top))
            if (auto newest = disk->newestUntrackedTime()) return after(*newest);
    ProcessResult status = fullStatus(top);
    if (!status.succeeded()) return std::nullopt;
    const int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    std::optional<int64_t> newest;
    const auto pieces = GitOutput::nulSeparated(status.stdoutBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& entry = pieces[i];
        if (entry.size() > 1 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C')) ++i;
        if (!Text::startsWith(entry, "?? ") || entry.size() < 4) continue;
        const std::string path = entry.substr(3);
        if (path.front() == '/' || Paths::hasDotComponent(path)) continue;
        if (auto time = RepoOnDisk::pathTime(folder, path)) newest = std::max<int64_t>(newest.value_or(*time), *time);
    }
    ::close(folder);
    return after(newest);
}

std::optional<std::optional<Date>> GitClient::uncommittedWorkSince(const std::filesystem::path& repo,
                                                                   Date since) const {
    return workSince(repo, since, 0, true);
}

std::optional<std::optional<Date>> GitClient::workSince(const std::filesystem::path& top, Date since, int depth,
                                                        bool withWorktrees) const {
    std::optional<Date> newest;
    auto note = [&](std::optional<Date> time) {
        if (time && *time > since && (!newest || *time > *newest)) newest = time;
    };
    auto changed = trackedChangeSince(top, since);
    if (!changed) return std::nullopt;
    note(*changed);
    // Files begun and not yet added to git are work too.
    auto begun = untrackedSince(top, since);
    if (!begun) return std::nullopt;
    note(*begun);

    // A submodule changed in it is work of the superproject's: dated by the submodule's own activity.
    auto paths = submodules(top);
    if (!paths) return std::nullopt;
    for (const std::string& path : *paths) {
        const std::filesystem::path folder = top / path;
        if (!FileSystem::hasEntry(folder / ".git")) continue;  // not checked out: nothing of it lies here
        if (depth >= maximumSubmoduleDepth) return std::nullopt;
        auto committed = lastCommitDate(folder);
        auto used = RefsOnDisk::newestReflogTime(folder);
        if (!committed || !used) return std::nullopt;
        note(committed);
        if (*used) note(Date(std::chrono::seconds(**used)));
        auto inner = workSince(folder, since, depth + 1, true);
        if (!inner) return std::nullopt;
        note(*inner);
    }

    // The repository's other worktrees, wherever they lie; git lists them only when there are some.
    auto folders = RefsOnDisk::gitFolders(top);
    if (!withWorktrees || !folders) return newest;
    struct stat st {};
    if (::lstat((folders->common / "worktrees").c_str(), &st) != 0) return newest;
    auto all = worktrees(top);
    if (!all) return std::nullopt;
    for (const Worktree& w : *all) {
        // A submodule's own git folder is listed as its main worktree: no work tree lies there.
        if (w.isBare || w.isPrunable || !FileSystem::hasEntry(w.path / ".git") || sameFolder(w.path, top)) continue;
        auto there = workSince(w.path, since, depth, false);
        if (!there) return std::nullopt;
        note(*there);
    }
    return newest;
}

}  // namespace tesset
