#include "core/git/repo_on_disk.h"
#include "core/git/repo_on_disk_state.h"

#include "core/foundation/file_system.h"
#include "core/foundation/once.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/config_on_disk.h"
#include "core/git/git_index.h"
#include "core/git/ignore_pattern.h"
#include "core/git/refs_on_disk.h"
#include "platform/bounded_file.h"
#include "platform/look.h"

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace tesset {

namespace {

constexpr size_t smallFileLimit = 4 * 1024 * 1024;
constexpr size_t trackedLookLimit = 200'000;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isHex(std::string_view text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An ignore file outside the work tree: absent when it exists but can't be read.
std::optional<std::vector<IgnorePattern>> outsideFile(const std::filesystem::path& path) {
    if (!FileSystem::hasEntry(path)) return std::vector<IgnorePattern>{};
    if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
    auto text = platform::BoundedFile::read(path, smallFileLimit, platform::BoundedFile::Links::follow);
    if (!text) return std::nullopt;
    return IgnorePattern::parseFile(*text, "");
}

}  // namespace

bool RepoOnDisk::State::addIgnoreFile(const std::string& folder, std::vector<const IgnorePattern*>& patterns) const {
    std::lock_guard guard(lock);
    auto [it, inserted] = ignoreFiles.try_emplace(folder);
    if (inserted) {
        const std::filesystem::path file = (folder.empty() ? top : top / folder) / ".gitignore";
        // No ignore file is no patterns; one that couldn't be looked at is left to git.
        const auto st = FileSystem::status(file);
        if (!st) {
            if (platform::lookAt(file).absent()) it->second = std::vector<IgnorePattern>{};
        } else if (S_ISREG(st->st_mode)) {
            auto text = platform::BoundedFile::read(file, smallFileLimit, platform::BoundedFile::Links::refuseFinal);
            if (text) it->second = IgnorePattern::parseFile(*text, folder);
        }
    }
    if (!it->second) return false;
    for (const IgnorePattern& pattern : *it->second) patterns.push_back(&pattern);
    return true;
}

std::shared_ptr<const RepoOnDisk> RepoOnDisk::open(const std::filesystem::path& top) {
    auto state = std::make_shared<State>();
    state->top = top;
    state->gitDir = top / ".git";
    const auto& gitDir = state->gitDir;
    // git refuses a repository another user owns, and looks elsewhere when ".git" is no repository.
    if (!FileSystem::isFolder(gitDir) || !RefsOnDisk::gitTrustsOwner(top) || !RefsOnDisk::gitTrustsOwner(gitDir))
        return nullptr;
    if (!FileSystem::isFolder(gitDir / "objects") || !FileSystem::isFolder(gitDir / "refs")) return nullptr;
    // These change how git reads the paths it is given.
    for (const char* name : {"GIT_ICASE_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_LITERAL_PATHSPECS"})
        if (!variable(name).empty()) return nullptr;
    auto head = platform::BoundedFile::read(gitDir / "HEAD", smallFileLimit, platform::BoundedFile::Links::refuseFinal);
    if (!head) return nullptr;
    const std::string headText = Text::trimmed(*head);
    if (!Text::startsWith(headText, "ref: refs/") && !isHex(headText, 40)) return nullptr;

    const auto listing = ConfigOnDisk::listing(top, gitDir, {});
    if (!listing) return nullptr;
    for (const char* key : {"core.worktree", "core.sparsecheckout", "index.sparse", "core.splitindex",
                            "core.precomposeunicode"})
        if (!GitOutput::settingValues(*listing, key).empty()) return nullptr;
    if (GitOutput::settingBoolean(*listing, "core.bare", false).value_or(true)) return nullptr;
    auto fold = GitOutput::settingBoolean(*listing, "core.ignorecase", false);
    if (!fold) return nullptr;
    state->ignoreCase = *fold;

    const std::string home = variable("HOME");
    const std::string xdg = variable("XDG_CONFIG_HOME");
    const std::string xdgFolder = xdg.empty() ? home + "/.config/git" : xdg + "/git";
    std::string excludes = xdgFolder + "/ignore";
    if (const auto named = GitOutput::settingValues(*listing, "core.excludesfile"); !named.empty()) {
        const std::string value = named.back().value_or("");
        if (Text::startsWith(value, "~/"))
            excludes = home + value.substr(1);
        else if (!value.empty() && value[0] == '/')
            excludes = value;
        else
            return nullptr;
    }
    for (const std::filesystem::path& file : {std::filesystem::path(excludes), gitDir / "info/exclude"}) {
        auto patterns = outsideFile(file);
        if (!patterns) return nullptr;
        state->outside.insert(state->outside.end(), patterns->begin(), patterns->end());
    }

    const std::filesystem::path index = gitDir / "index";
    if (FileSystem::hasEntry(index)) {
        auto bytes = platform::BoundedFile::read(index, GitIndex::sizeLimit, platform::BoundedFile::Links::refuseFinal);
        auto parsed = bytes ? GitIndex::parse(*bytes) : std::nullopt;
        if (!parsed) return nullptr;
        state->index = std::move(*parsed);
        struct stat st {};
        if (::lstat(index.c_str(), &st) == 0) state->indexTime = st.st_mtim.tv_sec;
    }
    return std::shared_ptr<const RepoOnDisk>(new RepoOnDisk(std::move(state)));
}

std::optional<int> RepoOnDisk::trackedCount(const std::string& relative) const {
    if (relative.empty()) return std::nullopt;
    const bool fold = state_->ignoreCase;
    const auto folded = IgnorePattern::folded;
    auto below = [&](std::string_view path, std::string_view folder, bool caseless) {
        if (path.size() < folder.size() || (path.size() > folder.size() && path[folder.size()] != '/')) return false;
        for (size_t i = 0; i < folder.size(); ++i)
            if (folded(path[i], caseless) != folded(folder[i], caseless)) return false;
        return true;
    };
    for (const std::string& submodule : state_->index.submodules)
        if (submodule.size() < relative.size() && below(relative, submodule, fold)) return std::nullopt;
    int exact = 0;
    int caseless = 0;
    for (const std::string& entry : state_->index.paths) {
        if (below(entry, relative, false)) ++exact;
        if (fold && below(entry, relative, true)) ++caseless;
    }
    // A folder git finds under another spelling of its name is left to git.
    if (fold && caseless != exact) return std::nullopt;
    return exact;
}

std::optional<IgnoreStatus> RepoOnDisk::ignoreStatus(const std::string& relative) const {
    if (relative.empty() || relative.front() == '/' || relative.back() == '/') return std::nullopt;
    if (std::any_of(relative.begin(), relative.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    const State& state = *state_;
    std::vector<const IgnorePattern*> patterns;
    for (const IgnorePattern& pattern : state.outside) patterns.push_back(&pattern);
    auto addIgnoreFile = [&](const std::string& folder) { return state.addIgnoreFile(folder, patterns); };
    if (!addIgnoreFile("")) return std::nullopt;
    // Folder by folder from the top: the first one a pattern ignores hides everything below it.
    size_t at = 0;
    while (true) {
        const size_t slash = relative.find('/', at);
        const std::string folder = relative.substr(0, slash);
        const std::string name = folder.substr(at);
        if (name.empty() || name == "." || name == ".." || name == ".git") return std::nullopt;
        const std::filesystem::path onDisk = state.top / folder;
        // A nested repository is a world of its own for status; a file or link is not read here.
        if (!FileSystem::isFolder(onDisk) || FileSystem::hasEntry(onDisk / ".git")) return std::nullopt;
        bool negative = false;
        const auto m = IgnorePattern::lastMatch(patterns, folder, state.ignoreCase, negative);
        if (m == IgnorePattern::Match::unsure) return std::nullopt;
        if (m == IgnorePattern::Match::yes && !negative) return IgnoreStatus::ignored();
        if (slash == std::string::npos) return IgnoreStatus::notIgnored();
        if (!addIgnoreFile(folder)) return std::nullopt;
        at = slash + 1;
    }
}

std::optional<int64_t> RepoOnDisk::newestTipTime() const {
    state_->tipsRead.run([this] { state_->tipTime = RefsOnDisk::newestTipTime(state_->gitDir); });
    return state_->tipTime;
}

std::optional<RepoOnDisk::TrackedTimes> RepoOnDisk::trackedTimes() const {
    state_->timesRead.run([this] { state_->times = readTrackedTimes(); });
    return state_->times;
}

std::optional<RepoOnDisk::TrackedTimes> RepoOnDisk::readTrackedTimes() const {
    const State& state = *state_;
    // One look at each tracked file, as status takes; past this many, status itself is asked.
    if (state.index.paths.size() > trackedLookLimit) return std::nullopt;
    const int top = ::open(state.top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return std::nullopt;
    TrackedTimes times;
    auto note = [](std::optional<int64_t>& newest, int64_t time) {
        if (!newest || time > *newest) newest = time;
    };
    if (state.indexTime) note(times.newestMatching, *state.indexTime);
    for (size_t i = 0; i < state.index.paths.size(); ++i) {
        const GitIndex::Stamp& stamp = state.index.stamps[i];
        const std::string& entry = state.index.paths[i];
        if (stamp.gitlink || entry.front() == '/' || Paths::hasDotComponent(entry)) continue;
        struct stat st {};
        if (::fstatat(top, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) continue;
            // Deleted: a change as much as an edit, dated by its folder.
            if (auto gone = pathTime(top, entry)) note(times.newestDiffering, *gone);
            continue;
        }
        const int64_t modified = st.st_mtim.tv_sec;
        // The index keeps the low 32 bits of both, as git compares them.
        const bool matches = static_cast<uint32_t>(modified) == stamp.modified &&
                             static_cast<uint32_t>(st.st_size) == stamp.size;
        note(matches ? times.newestMatching : times.newestDiffering, modified);
        if (matches && (!state.indexTime || modified >= *state.indexTime)) times.racy = true;
    }
    ::close(top);
    return times;
}

bool RepoOnDisk::indexMatchesHead() const {
    state_->headCompared.run([this] {
        const auto& tree = state_->index.rootTree;
        state_->headMatched = tree && tree == RefsOnDisk::headTree(state_->gitDir);
    });
    return state_->headMatched;
}

std::vector<std::string> RepoOnDisk::submodules() const {
    std::vector<std::string> paths;
    for (const std::string& path : state_->index.submodules)
        if (paths.empty() || paths.back() != path) paths.push_back(path);  // once per conflict stage in a row
    return paths;
}

std::optional<int64_t> RepoOnDisk::pathTime(int top, const std::string& relative) {
    std::string path = relative;
    while (true) {
        struct stat st {};
        const int found = path.empty() ? ::fstat(top, &st) : ::fstatat(top, path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        // A file now where a folder was: the folder above it changed when that happened.
        if (found == 0 && (path == relative || S_ISDIR(st.st_mode))) return st.st_mtim.tv_sec;
        if (path.empty() || (found != 0 && errno != ENOENT && errno != ENOTDIR)) return std::nullopt;
        const size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
}

}  // namespace tesset
