// The untracked files of a plain repository found as status finds them, without starting git.
#include "core/git/repo_on_disk.h"
#include "core/git/repo_on_disk_state.h"

#include "core/git/refs_on_disk.h"
#include "platform/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_set>

namespace tesset {

namespace {

// Past this many entries in the work tree (ignored folders not entered), status itself is asked.
constexpr size_t entryLimit = 20'000;

std::string foldedPath(std::string_view path, bool fold) {
    std::string out(path);
    for (char& c : out) c = IgnorePattern::folded(c, fold);
    return out;
}

bool plainName(const std::string& name) {
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

std::optional<std::optional<int64_t>> RepoOnDisk::newestUntrackedTime() const {
    state_->untrackedRead.run([this] { state_->untracked = readUntrackedTime(); });
    return state_->untracked;
}

std::optional<std::optional<int64_t>> RepoOnDisk::readUntrackedTime() const {
    const State& state = *state_;
    const bool fold = state.ignoreCase;
    if (state.index.paths.size() > entryLimit) return std::nullopt;
    // What the index tracks: its paths, and every folder that holds one.
    std::unordered_set<std::string> tracked, trackedFolders, submodules;
    for (const std::string& path : state.index.paths) {
        const std::string key = foldedPath(path, fold);
        tracked.insert(key);
        for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
            trackedFolders.insert(key.substr(0, slash));
    }
    for (const std::string& path : state.index.submodules) submodules.insert(foldedPath(path, fold));

    // Each folder's patterns: the ones outside the work tree, then each ignore file from the top down.
    std::map<std::string, std::vector<const IgnorePattern*>> patternsOf;
    std::function<const std::vector<const IgnorePattern*>*(const std::string&)> patternsFor =
        [&](const std::string& folder) -> const std::vector<const IgnorePattern*>* {
        if (auto it = patternsOf.find(folder); it != patternsOf.end()) return &it->second;
        std::vector<const IgnorePattern*> patterns;
        if (folder.empty()) {
            for (const IgnorePattern& pattern : state.outside) patterns.push_back(&pattern);
        } else {
            const size_t slash = folder.rfind('/');
            const auto* above = patternsFor(slash == std::string::npos ? "" : folder.substr(0, slash));
            if (!above) return nullptr;
            patterns = *above;
        }
        if (!state.addIgnoreFile(folder, patterns)) return nullptr;
        return &patternsOf.emplace(folder, std::move(patterns)).first->second;
    };
    enum class Verdict { ignored, kept, unsure };
    auto judged = [&](const std::string& path, bool folder) {
        const size_t slash = path.rfind('/');
        const auto* patterns = patternsFor(slash == std::string::npos ? "" : path.substr(0, slash));
        if (!patterns) return Verdict::unsure;
        std::vector<const IgnorePattern*> apply;
        for (const IgnorePattern* pattern : *patterns)
            if (folder || !pattern->onlyFolders) apply.push_back(pattern);
        bool negative = false;
        const auto m = IgnorePattern::lastMatch(apply, path, fold, negative);
        if (m == IgnorePattern::Match::unsure) return Verdict::unsure;
        return m == IgnorePattern::Match::yes && !negative ? Verdict::ignored : Verdict::kept;
    };

    const int top = ::open(state.top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return std::nullopt;
    std::optional<int64_t> newest;
    bool certain = true;
    size_t seen = 0;
    auto note = [&](const struct stat& st) { newest = std::max(newest.value_or(st.st_mtim.tv_sec), st.st_mtim.tv_sec); };
    platform::TreeWalk walk;
    walk.before = [&](const platform::WalkEntry& entry) {
        if (entry.depth == 0) return platform::WalkStep::enter;
        if (++seen > entryLimit || !plainName(entry.name)) {
            certain = false;
            return platform::WalkStep::stop;
        }
        // git passes over every entry named ".git", and a submodule's insides are its own.
        const std::string key = foldedPath(entry.relative, fold);
        if (foldedPath(entry.name, fold) == ".git" || submodules.count(key)) return platform::WalkStep::skip;
        const bool folder = entry.isFolder();
        if (!folder && !entry.isFile() && !entry.isLink()) return platform::WalkStep::skip;  // sockets, pipes
        if (!folder && tracked.count(key)) return platform::WalkStep::enter;
        // An ignored folder hides all below it, tracked or not; nothing in it can be untracked.
        const Verdict verdict = judged(entry.relative, folder);
        if (verdict == Verdict::unsure) {
            certain = false;
            return platform::WalkStep::stop;
        }
        if (verdict == Verdict::ignored) return platform::WalkStep::skip;
        if (!folder) {
            note(entry.status);
            return platform::WalkStep::enter;
        }
        if (trackedFolders.count(key)) return platform::WalkStep::enter;
        // A repository of its own inside is listed as its folder, not entered.
        const auto nested = RefsOnDisk::holdsRepository(entry.fd);
        if (!nested) {
            certain = false;
            return platform::WalkStep::stop;
        }
        if (*nested) {
            note(entry.status);
            return platform::WalkStep::skip;
        }
        return platform::WalkStep::enter;
    };
    walk.problem = [&](const platform::WalkProblem&) {
        certain = false;
        return platform::WalkStep::stop;
    };
    const auto result = walk.run(top, ".");
    ::close(top);
    if (!certain || !result.whole()) return std::nullopt;
    return newest;
}

}  // namespace tesset
