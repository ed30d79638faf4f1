#include "core/git/repo_on_disk.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/refs_on_disk.h"
#include "platform/bounded_file.h"

#include <openssl/evp.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tesset {

namespace {

constexpr size_t smallFileLimit = 4 * 1024 * 1024;
constexpr size_t indexLimit = 256 * 1024 * 1024;
constexpr size_t trackedLookLimit = 200'000;
constexpr int matchBudget = 20'000;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isDirectory(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool present(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool ownedByUs(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool isHex(std::string_view text, size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

char folded(char c, bool fold) { return fold && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ---- configuration ----

// The settings that change what is read here; `usable` is false as soon as a file holds anything
// that can't be read with certainty (an include, a continued line, an odd quote).
struct Settings {
    bool usable = true;
    std::map<std::string, std::string> values;  // "section.key" lowercased, last value wins; subsections kept apart
    std::vector<std::string> keys;              // every key seen, lowercased
};

void readConfiguration(const std::string& text, Settings& settings) {
    std::string section;
    size_t start = 0;
    while (start < text.size() && settings.usable) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && (line.back() == '\\' || line.back() == '\r')) {
            settings.usable = false;
            break;
        }
        std::string trimmed = Text::trimmed(line);
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
        if (trimmed[0] == '[') {
            const size_t close = trimmed.find(']');
            if (close == std::string::npos) {
                settings.usable = false;
                break;
            }
            std::string rest = Text::trimmed(std::string_view(trimmed).substr(close + 1));
            if (!rest.empty() && rest[0] != '#' && rest[0] != ';') {
                settings.usable = false;  // a key on the section's line
                break;
            }
            std::string name = trimmed.substr(1, close - 1);
            const size_t quote = name.find('"');
            if (quote != std::string::npos) {
                // [section "subsection"]: kept whole, its keys never match the plain ones read here.
                section = Text::lowercased(Text::trimmed(std::string_view(name).substr(0, quote))) + ".\"" +
                          name.substr(quote + 1);
            } else {
                section = Text::lowercased(Text::trimmed(name));
            }
            if (Text::startsWith(section, "include")) settings.usable = false;
            continue;
        }
        if (section.empty()) {
            settings.usable = false;
            break;
        }
        const size_t equals = trimmed.find('=');
        std::string key = Text::lowercased(Text::trimmed(std::string_view(trimmed).substr(0, equals)));
        if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            })) {
            settings.usable = false;
            break;
        }
        std::string value = "true";
        if (equals != std::string::npos) {
            std::string raw = Text::trimmed(std::string_view(trimmed).substr(equals + 1));
            // Plain values only: quotes and escapes are left to git.
            if (raw.find_first_of("\"\\") != std::string::npos) {
                value = "\x01";  // unreadable: any use of this key gives up
            } else {
                const size_t comment = raw.find_first_of("#;");
                value = Text::trimmed(std::string_view(raw).substr(0, comment));
            }
        }
        const std::string full = section + "." + key;
        settings.keys.push_back(full);
        settings.values[full] = value;
    }
}

std::optional<bool> boolean(const Settings& settings, const std::string& key) {
    auto it = settings.values.find(key);
    if (it == settings.values.end()) return false;
    const std::string v = Text::lowercased(it->second);
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0" || v.empty()) return false;
    return std::nullopt;
}

// ---- ignore patterns ----

enum class Match { no, yes, unsure };

// Glob matching as git's ignore files mean it; `pathname`: "*" and "?" stop at "/", and a "**"
// component spans folders. `budget` bounds the backtracking a pattern full of stars could cause:
// past it the answer is left to git.
Match wildMatch(std::string_view pattern, size_t p, std::string_view text, size_t t, bool pathname, bool fold,
                int& budget) {
    if (--budget < 0) return Match::unsure;
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '[' || c == '\\') return Match::unsure;
        if (c == '?') {
            if (t >= text.size() || (pathname && text[t] == '/')) return Match::no;
            ++p;
            ++t;
            continue;
        }
        if (c == '*') {
            size_t q = p;
            while (q < pattern.size() && pattern[q] == '*') ++q;
            const bool wholeComponent =
                pathname && q - p >= 2 && (p == 0 || pattern[p - 1] == '/') && (q == pattern.size() || pattern[q] == '/');
            if (!pathname || wholeComponent) {
                if (q == pattern.size()) return Match::yes;
                if (wholeComponent) {
                    // "**/": no folder at all, or any number of whole ones.
                    Match m = wildMatch(pattern, q + 1, text, t, pathname, fold, budget);
                    if (m != Match::no) return m;
                    for (size_t s = t; s < text.size(); ++s) {
                        if (text[s] != '/') continue;
                        m = wildMatch(pattern, q + 1, text, s + 1, pathname, fold, budget);
                        if (m != Match::no) return m;
                    }
                    return Match::no;
                }
                for (size_t s = t; s <= text.size(); ++s) {
                    Match m = wildMatch(pattern, q, text, s, pathname, fold, budget);
                    if (m != Match::no) return m;
                }
                return Match::no;
            }
            for (size_t s = t; s <= text.size(); ++s) {
                Match m = wildMatch(pattern, q, text, s, pathname, fold, budget);
                if (m != Match::no) return m;
                if (s < text.size() && text[s] == '/') break;
            }
            return Match::no;
        }
        if (t >= text.size() || folded(c, fold) != folded(text[t], fold)) return Match::no;
        ++p;
        ++t;
    }
    return t == text.size() ? Match::yes : Match::no;
}

}  // namespace

struct RepoOnDisk::Pattern {
    std::string text;  // without "!", a leading "/" and a final "/"
    std::string base;  // the folder of its ignore file below the top, "" for the top and the global files
    bool negative = false;
    bool onlyFolders = false;
    bool anyLevel = false;  // no "/" in it: matched against the last name only
};

struct RepoOnDisk::State {
    std::filesystem::path top;
    std::filesystem::path gitDir;
    bool ignoreCase = false;
    std::vector<Pattern> outside;  // the global ignore file, then info/exclude
    std::vector<std::string> entries;
    std::vector<Stamp> stamps;  // one for each entry
    std::vector<std::string> submodules;
    mutable std::mutex lock;
    mutable std::map<std::string, std::optional<std::vector<Pattern>>> ignoreFiles;  // by folder below the top
    // Read once, as git's "log -1" and "status" are asked once per repository and scan.
    mutable std::once_flag tipsRead;
    mutable std::optional<int64_t> tipTime;
    mutable std::once_flag timesRead;
    mutable std::optional<TrackedTimes> times;
};

namespace {

// The patterns of one ignore file; absent when a line can't be read with certainty.
std::optional<std::vector<RepoOnDisk::Pattern>> patternsOf(const std::string& text, const std::string& base) {
    if (Text::startsWith(text, "\xEF\xBB\xBF")) return std::nullopt;
    std::vector<RepoOnDisk::Pattern> patterns;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.find_first_of("\\[\r") != std::string::npos) return std::nullopt;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) continue;
        RepoOnDisk::Pattern pattern;
        pattern.base = base;
        if (line[0] == '!') {
            pattern.negative = true;
            line.erase(0, 1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.onlyFolders = true;
            line.pop_back();
        }
        pattern.anyLevel = line.find('/') == std::string::npos;
        if (!line.empty() && line[0] == '/') line.erase(0, 1);
        if (line.empty()) return std::nullopt;
        pattern.text = std::move(line);
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

// An ignore file outside the work tree: absent when it exists but can't be read.
std::optional<std::vector<RepoOnDisk::Pattern>> outsideFile(const std::filesystem::path& path) {
    if (!present(path)) return std::vector<RepoOnDisk::Pattern>{};
    if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
    auto text = platform::BoundedFile::read(path, smallFileLimit, platform::BoundedFile::Links::follow);
    if (!text) return std::nullopt;
    return patternsOf(*text, "");
}

// Whether `path` (a folder below the top) matches, by the last pattern that matches it.
Match lastMatch(const std::vector<const RepoOnDisk::Pattern*>& patterns, const std::string& path, bool fold,
                bool& negative) {
    const std::string_view name = std::string_view(path).substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
        const RepoOnDisk::Pattern& pattern = **it;
        Match m;
        if (pattern.anyLevel) {
            int budget = matchBudget;
            m = wildMatch(pattern.text, 0, name, 0, false, fold, budget);
        } else {
            std::string_view below = path;
            if (!pattern.base.empty()) {
                if (path.size() <= pattern.base.size() || path[pattern.base.size()] != '/' ||
                    path.compare(0, pattern.base.size(), pattern.base) != 0)
                    continue;
                below.remove_prefix(pattern.base.size() + 1);
            }
            // Like git: the literal start is compared first, and the glob starts after it.
            const size_t literal = std::min(pattern.text.find_first_of("*?"), pattern.text.size());
            if (below.size() < literal) continue;
            bool same = true;
            for (size_t i = 0; i < literal && same; ++i) same = folded(pattern.text[i], fold) == folded(below[i], fold);
            if (!same) continue;
            int budget = matchBudget;
            m = wildMatch(std::string_view(pattern.text).substr(literal), 0, below.substr(literal), 0, true, fold, budget);
        }
        if (m == Match::unsure) return m;
        if (m == Match::yes) {
            negative = pattern.negative;
            return m;
        }
    }
    return Match::no;
}

// The index's paths, their stat data and gitlinks; false for a layout not read here.
bool readIndex(const std::string& bytes, std::vector<std::string>& entries, std::vector<RepoOnDisk::Stamp>& stamps,
               std::vector<std::string>& submodules) {
    constexpr size_t hashSize = 20;
    if (bytes.size() < 12 + hashSize || bytes.compare(0, 4, "DIRC") != 0) return false;
    auto word = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
               (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
               static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
    };
    const uint32_t version = word(4);
    if (version < 2 || version > 4) return false;
    const size_t end = bytes.size() - hashSize;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(bytes.data(), end, digest, &digestSize, EVP_sha1(), nullptr) != 1 || digestSize != hashSize ||
        std::memcmp(digest, bytes.data() + end, hashSize) != 0)
        return false;
    const uint32_t count = word(8);
    size_t at = 12;
    std::string previous;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t begin = at;
        if (at + 62 > end) return false;
        const uint32_t mode = word(at + 24);
        const RepoOnDisk::Stamp stamp{word(at + 8), word(at + 36), (mode & 0170000) == 0160000};
        const uint16_t flags = static_cast<uint16_t>((static_cast<uint8_t>(bytes[at + 60]) << 8) |
                                                     static_cast<uint8_t>(bytes[at + 61]));
        at += 62;
        if (flags & 0x4000) {
            if (version < 3 || at + 2 > end) return false;
            const uint16_t extended =
                static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
            if (extended & ~0x2000) return false;  // skip-worktree (a sparse work tree) or unknown
            at += 2;
        }
        std::string path;
        if (version == 4) {
            uint64_t strip = 0;
            if (at >= end) return false;
            unsigned char c = static_cast<unsigned char>(bytes[at++]);
            strip = c & 127;
            while (c & 128) {
                if (at >= end || strip > (1u << 20)) return false;
                c = static_cast<unsigned char>(bytes[at++]);
                strip = ((strip + 1) << 7) | (c & 127);
            }
            if (strip > previous.size()) return false;
            const size_t nul = bytes.find('\0', at);
            if (nul == std::string::npos || nul >= end) return false;
            path = previous.substr(0, previous.size() - strip) + bytes.substr(at, nul - at);
            at = nul + 1;
        } else {
            const size_t nul = bytes.find('\0', at);
            if (nul == std::string::npos || nul >= end) return false;
            path = bytes.substr(at, nul - at);
            // Entries are padded with 1 to 8 NULs to a multiple of eight bytes.
            at = begin + ((nul - begin + 8) & ~static_cast<size_t>(7));
            if (at > end) return false;
        }
        if (path.empty() || (mode & 0170000) == 0040000) return false;  // a sparse folder entry
        if ((mode & 0170000) == 0160000) submodules.push_back(path);
        previous = path;
        entries.push_back(std::move(path));
        stamps.push_back(stamp);
    }
    // Extensions: an upper-case first letter marks one that may be skipped.
    while (at < end) {
        if (at + 8 > end) return false;
        if (bytes[at] < 'A' || bytes[at] > 'Z') return false;
        const size_t size = word(at + 4);
        if (size > end - at - 8) return false;
        at += 8 + size;
    }
    return true;
}

}  // namespace

std::shared_ptr<const RepoOnDisk> RepoOnDisk::open(const std::filesystem::path& top) {
    auto state = std::make_shared<State>();
    state->top = top;
    state->gitDir = top / ".git";
    const auto& gitDir = state->gitDir;
    // git refuses a repository another user owns, and looks elsewhere when ".git" is no repository.
    if (!isDirectory(gitDir) || !ownedByUs(top) || !ownedByUs(gitDir)) return nullptr;
    if (::geteuid() == 0 && !variable("SUDO_UID").empty()) return nullptr;
    if (!isDirectory(gitDir / "objects") || !isDirectory(gitDir / "refs")) return nullptr;
    // These change how git reads the paths it is given.
    for (const char* name : {"GIT_ICASE_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_LITERAL_PATHSPECS"})
        if (!variable(name).empty()) return nullptr;
    auto head = platform::BoundedFile::read(gitDir / "HEAD", smallFileLimit, platform::BoundedFile::Links::refuseFinal);
    if (!head) return nullptr;
    const std::string headText = Text::trimmed(*head);
    if (!Text::startsWith(headText, "ref: refs/") && !isHex(headText, 40)) return nullptr;

    Settings settings;
    const std::string home = variable("HOME");
    const std::string xdg = variable("XDG_CONFIG_HOME");
    const std::string xdgFolder = xdg.empty() ? home + "/.config/git" : xdg + "/git";
    std::vector<std::string> files;
    const std::string noSystem = Text::lowercased(variable("GIT_CONFIG_NOSYSTEM"));
    if (!noSystem.empty() && noSystem != "1" && noSystem != "true" && noSystem != "yes" && noSystem != "on")
        return nullptr;
    if (noSystem.empty())
        files.push_back(variable("GIT_CONFIG_SYSTEM").empty() ? "/etc/gitconfig" : variable("GIT_CONFIG_SYSTEM"));
    if (!variable("GIT_CONFIG_GLOBAL").empty()) {
        files.push_back(variable("GIT_CONFIG_GLOBAL"));
    } else {
        files.push_back(xdgFolder + "/config");
        files.push_back(home + "/.gitconfig");
    }
    files.push_back((gitDir / "config").string());
    for (const std::string& file : files) {
        if (file == "/dev/null" || !present(file)) continue;
        auto text = platform::BoundedFile::read(file, smallFileLimit, platform::BoundedFile::Links::follow);
        if (!text) return nullptr;
        readConfiguration(*text, settings);
        if (!settings.usable) return nullptr;
    }
    for (const std::string& key : settings.keys) {
        if (Text::startsWith(key, "extensions.") || key == "core.worktree" || key == "core.sparsecheckout" ||
            key == "index.sparse" || key == "core.splitindex" || key == "core.precomposeunicode")
            return nullptr;
        if (settings.values.at(key) == "\x01" &&
            (key == "core.excludesfile" || key == "core.ignorecase" || key == "core.bare" ||
             key == "core.repositoryformatversion"))
            return nullptr;
    }
    if (boolean(settings, "core.bare").value_or(true)) return nullptr;
    auto fold = boolean(settings, "core.ignorecase");
    if (!fold) return nullptr;
    state->ignoreCase = *fold;
    if (auto version = settings.values.find("core.repositoryformatversion");
        version != settings.values.end() && version->second != "0" && version->second != "1")
        return nullptr;

    std::string excludes = xdgFolder + "/ignore";
    if (auto named = settings.values.find("core.excludesfile"); named != settings.values.end()) {
        if (Text::startsWith(named->second, "~/"))
            excludes = home + named->second.substr(1);
        else if (!named->second.empty() && named->second[0] == '/')
            excludes = named->second;
        else
            return nullptr;
    }
    for (const std::filesystem::path& file : {std::filesystem::path(excludes), gitDir / "info/exclude"}) {
        auto patterns = outsideFile(file);
        if (!patterns) return nullptr;
        state->outside.insert(state->outside.end(), patterns->begin(), patterns->end());
    }

    const std::filesystem::path index = gitDir / "index";
    if (present(index)) {
        auto bytes = platform::BoundedFile::read(index, indexLimit, platform::BoundedFile::Links::refuseFinal);
        if (!bytes || !readIndex(*bytes, state->entries, state->stamps, state->submodules)) return nullptr;
    }
    return std::shared_ptr<const RepoOnDisk>(new RepoOnDisk(std::move(state)));
}

std::optional<int> RepoOnDisk::trackedCount(const std::string& relative) const {
    if (relative.empty()) return std::nullopt;
    const bool fold = state_->ignoreCase;
    auto below = [&](std::string_view path, std::string_view folder, bool caseless) {
        if (path.size() < folder.size() || (path.size() > folder.size() && path[folder.size()] != '/')) return false;
        for (size_t i = 0; i < folder.size(); ++i)
            if (folded(path[i], caseless) != folded(folder[i], caseless)) return false;
        return true;
    };
    for (const std::string& submodule : state_->submodules)
        if (submodule.size() < relative.size() && below(relative, submodule, fold)) return std::nullopt;
    int exact = 0;
    int caseless = 0;
    for (const std::string& entry : state_->entries) {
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
    std::vector<const Pattern*> patterns;
    for (const Pattern& pattern : state.outside) patterns.push_back(&pattern);
    auto addIgnoreFile = [&](const std::string& folder) -> bool {
        std::lock_guard guard(state.lock);
        auto [it, inserted] = state.ignoreFiles.try_emplace(folder);
        if (inserted) {
            const std::filesystem::path file = (folder.empty() ? state.top : state.top / folder) / ".gitignore";
            struct stat st {};
            if (::lstat(file.c_str(), &st) != 0) {
                it->second = std::vector<Pattern>{};
            } else if (S_ISREG(st.st_mode)) {
                auto text = platform::BoundedFile::read(file, smallFileLimit, platform::BoundedFile::Links::refuseFinal);
                if (text) it->second = patternsOf(*text, folder);
            }
        }
        if (!it->second) return false;
        for (const Pattern& pattern : *it->second) patterns.push_back(&pattern);
        return true;
    };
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
        if (!isDirectory(onDisk) || present(onDisk / ".git")) return std::nullopt;
        bool negative = false;
        const Match m = lastMatch(patterns, folder, state.ignoreCase, negative);
        if (m == Match::unsure) return std::nullopt;
        if (m == Match::yes && !negative) return IgnoreStatus::ignored();
        if (slash == std::string::npos) return IgnoreStatus::notIgnored();
        if (!addIgnoreFile(folder)) return std::nullopt;
        at = slash + 1;
    }
}

std::optional<int64_t> RepoOnDisk::newestTipTime() const {
    std::call_once(state_->tipsRead, [this] { state_->tipTime = RefsOnDisk::newestTipTime(state_->gitDir); });
    return state_->tipTime;
}

std::optional<RepoOnDisk::TrackedTimes> RepoOnDisk::trackedTimes() const {
    std::call_once(state_->timesRead, [this] { state_->times = readTrackedTimes(); });
    return state_->times;
}

std::optional<RepoOnDisk::TrackedTimes> RepoOnDisk::readTrackedTimes() const {
    const State& state = *state_;
    // One look at each tracked file, as status takes; past this many, status itself is asked.
    if (state.entries.size() > trackedLookLimit) return std::nullopt;
    const int top = ::open(state.top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return std::nullopt;
    TrackedTimes times;
    for (size_t i = 0; i < state.entries.size(); ++i) {
        const Stamp& stamp = state.stamps[i];
        const std::string& entry = state.entries[i];
        if (stamp.gitlink || entry.front() == '/' || Paths::hasDotComponent(entry)) continue;
        struct stat st {};
        if (::fstatat(top, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // deleted: no time to judge
        const int64_t modified = st.st_mtim.tv_sec;
        // The index keeps the low 32 bits of both, as git compares them.
        const bool matches = static_cast<uint32_t>(modified) == stamp.modified &&
                             static_cast<uint32_t>(st.st_size) == stamp.size;
        std::optional<int64_t>& newest = matches ? times.newestMatching : times.newestDiffering;
        if (!newest || modified > *newest) newest = modified;
    }
    ::close(top);
    return times;
}

}  // namespace tesset
