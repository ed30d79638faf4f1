#include "core/git/git_client.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/executables.h"
#include "core/foundation/file_url.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/repo_on_disk.h"
#include "platform/bounded_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <set>

namespace tesset {

namespace {

constexpr std::string_view headsPrefix = "refs/heads/";
constexpr const char* commitFormat = "--format=%H%x1f%cs%x1f%D%x1f%s";

std::string withoutHeadsPrefix(std::string_view ref) {
    if (Text::startsWith(ref, headsPrefix)) ref.remove_prefix(headsPrefix.size());
    return std::string(ref);
}

std::vector<std::string> split(std::string_view bytes, char separator, bool keepEmpty) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= bytes.size()) {
        size_t end = bytes.find(separator, start);
        if (end == std::string_view::npos) end = bytes.size();
        if (keepEmpty || end > start) pieces.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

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

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        stamp.linkPresent = true;
        stamp.linkInode = st.st_ino;
    }
    if (::stat(path.c_str(), &st) == 0) {
        stamp.present = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified = nanoseconds(st.st_mtim);
        stamp.changed = nanoseconds(st.st_ctim);
    }
    return stamp;
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Every file the configuration read from `top` (a repository's top folder) came from, the files it
// includes (read or not), and the files git would read there if they appeared.
std::vector<std::string> configurationFiles(const std::filesystem::path& top, std::string_view configList) {
    std::set<std::string> files;
    const std::string home = variable("HOME");
    auto pieces = split(configList, '\0', true);
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        std::string_view origin = pieces[i];
        if (!Text::startsWith(origin, "file:")) continue;
        std::filesystem::path file(origin.substr(5));
        if (file.is_relative()) file = top / file;  // git names them from the top folder
        files.insert(file.string());
        std::string_view entry = pieces[i + 1];
        const size_t newline = entry.find('\n');
        if (newline == std::string_view::npos) continue;
        const std::string key = Text::lowercased(entry.substr(0, newline));
        if (key != "include.path" && !(Text::startsWith(key, "includeif.") && Text::endsWith(key, ".path"))) continue;
        const std::string value(entry.substr(newline + 1));
        if (Text::startsWith(value, "~/"))
            files.insert(home + value.substr(1));
        else if (!value.empty() && value.front() == '/')
            files.insert(value);
        else
            files.insert((file.parent_path() / value).string());
    }
    std::filesystem::path gitDir = top / ".git";
    files.insert(gitDir.string());
    struct stat st {};
    if (::lstat(gitDir.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A linked worktree or submodule: ".git" names the folder that holds its configuration.
        auto text = platform::BoundedFile::read(gitDir, 64 * 1024);
        if (text && Text::startsWith(*text, "gitdir: ")) {
            std::filesystem::path named(Text::trimmed(std::string_view(*text).substr(8)));
            gitDir = named.is_relative() ? top / named : named;
        }
    }
    for (const char* name : {"config", "config.worktree", "HEAD", "commondir"}) files.insert((gitDir / name).string());
    if (auto common = platform::BoundedFile::read(gitDir / "commondir", 64 * 1024)) {
        std::filesystem::path named(Text::trimmed(*common));
        files.insert(((named.is_relative() ? gitDir / named : named) / "config").string());
    }
    const std::string global = variable("GIT_CONFIG_GLOBAL");
    if (!global.empty()) {
        files.insert(global);
    } else {
        const std::string xdg = variable("XDG_CONFIG_HOME");
        files.insert(home + "/.gitconfig");
        files.insert((xdg.empty() ? home + "/.config" : xdg) + "/git/config");
    }
    if (variable("GIT_CONFIG_NOSYSTEM").empty()) {
        const std::string system = variable("GIT_CONFIG_SYSTEM");
        files.insert(system.empty() ? "/etc/gitconfig" : system);
    }
    return {files.begin(), files.end()};
}

}  // namespace

// What a client made for one scan keeps: each folder's configuration check with the files it came
// from, and each whole-repository answer.
struct GitClient::ScanMemory {
    struct Check {
        std::mutex lock;
        std::optional<std::vector<std::string>> options;
        std::vector<std::pair<std::string, FileStamp>> stamps;

        bool current() const {
            return options && std::all_of(stamps.begin(), stamps.end(),
                                          [](const auto& s) { return stampOf(s.first) == s.second; });
        }
    };
    struct Answer {
        std::once_flag once;
        ProcessResult result;
    };
    struct Disk {
        std::once_flag once;
        std::shared_ptr<const RepoOnDisk> repository;
    };

    std::mutex lock;
    std::map<std::string, std::shared_ptr<Check>> checks;
    std::map<std::string, std::shared_ptr<Answer>> answers;
    std::map<std::string, std::shared_ptr<Disk>> disks;

    // The repository at `top` read from its files, once per scan; absent when that layout is left to git.
    std::shared_ptr<const RepoOnDisk> onDisk(const std::filesystem::path& top) {
        auto disk = slot(disks, top.string());
        std::call_once(disk->once, [&] { disk->repository = RepoOnDisk::open(top); });
        return disk->repository;
    }

    template <typename T>
    std::shared_ptr<T> slot(std::map<std::string, std::shared_ptr<T>>& map, const std::string& key) {
        std::lock_guard guard(lock);
        auto& found = map[key];
        if (!found) found = std::make_shared<T>();
        return found;
    }
};

// ---- JSON ----

void to_json(nlohmann::json& j, const Worktree& w) {
    j = nlohmann::json{{"path", FileURL::string(w.path, true)},
                       {"isDetached", w.isDetached},
                       {"isBare", w.isBare},
                       {"isPrunable", w.isPrunable}};
    if (w.head) j["head"] = *w.head;
    if (w.branch) j["branch"] = *w.branch;
}

void from_json(const nlohmann::json& j, Worktree& w) {
    auto url = FileURL::parse(j.at("path").get<std::string>());
    if (!url) throw nlohmann::json::type_error::create(302, "path is not a file URL", &j);
    w.path = url->path;
    w.head = j.contains("head") ? std::optional(j.at("head").get<std::string>()) : std::nullopt;
    w.branch = j.contains("branch") ? std::optional(j.at("branch").get<std::string>()) : std::nullopt;
    w.isDetached = j.at("isDetached").get<bool>();
    w.isBare = j.at("isBare").get<bool>();
    w.isPrunable = j.at("isPrunable").get<bool>();
}

void to_json(nlohmann::json& j, const CommitSummary& c) {
    j = nlohmann::json{{"sha", c.sha}, {"date", c.date}, {"refs", c.refs}, {"subject", c.subject}};
}

void from_json(const nlohmann::json& j, CommitSummary& c) {
    c.sha = j.at("sha").get<std::string>();
    c.date = j.at("date").get<std::string>();
    c.refs = j.at("refs").get<std::string>();
    c.subject = j.at("subject").get<std::string>();
}

void to_json(nlohmann::json& j, const BranchCommits& b) {
    j = nlohmann::json{{"branch", b.branch}, {"total", b.total}, {"commits", b.commits}};
}

void from_json(const nlohmann::json& j, BranchCommits& b) {
    b.branch = j.at("branch").get<std::string>();
    b.total = j.at("total").get<int>();
    b.commits = j.at("commits").get<std::vector<CommitSummary>>();
}

// ---- parsers ----

namespace GitOutput {

std::vector<std::string> nulSeparated(std::string_view bytes) { return split(bytes, '\0', false); }

std::vector<std::string> lines(std::string_view text) { return split(text, '\n', false); }

std::vector<Worktree> worktrees(std::string_view porcelain) {
    std::vector<Worktree> list;
    std::optional<std::string> path;
    Worktree current;
    auto finish = [&] {
        if (!path) return;
        current.path = *path;
        list.push_back(current);
    };
    for (const std::string& line : split(porcelain, '\n', true)) {
        std::string_view l = line;
        if (Text::startsWith(l, "worktree ")) {
            finish();
            current = Worktree{};
            path = std::string(l.substr(9));
        } else if (Text::startsWith(l, "HEAD ")) {
            current.head = std::string(l.substr(5));
        } else if (Text::startsWith(l, "branch ")) {
            current.branch = withoutHeadsPrefix(l.substr(7));
        } else if (l == "detached") {
            current.isDetached = true;
        } else if (l == "bare") {
            current.isBare = true;
        } else if (Text::startsWith(l, "prunable")) {
            current.isPrunable = true;
        }
    }
    finish();
    return list;
}

std::vector<CommitSummary> commits(std::string_view text) {
    std::vector<CommitSummary> list;
    for (const std::string& line : lines(text)) {
        // U+001F is the single byte 0x1F in UTF-8.
        auto fields = split(line, '\x1f', true);
        if (fields.size() != 4) continue;
        list.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return list;
}

std::optional<int> count(std::string_view text) {
    std::string t = Text::trimmed(text);
    if (t.empty()) return std::nullopt;
    std::string_view digits = t;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

int statusEntryCount(std::string_view bytes) {
    auto pieces = nulSeparated(bytes);
    int counted = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        ++counted;
        const std::string& p = pieces[i];
        bool renameOrCopy = (!p.empty() && (p[0] == 'R' || p[0] == 'C')) ||
                            (p.size() > 1 && (p[1] == 'R' || p[1] == 'C'));
        if (renameOrCopy) ++i;  // the next piece is the source path of this entry
    }
    return counted;
}

std::optional<Date> commitTime(std::string_view text) {
    std::string t = Text::trimmed(text);
    if (t.empty()) return std::nullopt;
    double seconds = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), seconds, std::chars_format::fixed);
    if (error != std::errc() || end != t.data() + t.size() || !std::isfinite(seconds)) return std::nullopt;
    if (std::fabs(seconds) > 1e15) return std::nullopt;
    return IsoDate::fromUnix(static_cast<int64_t>(std::floor(seconds)));
}

std::optional<std::vector<std::string>> neutralisingOptions(std::string_view configList) {
    std::set<std::string> filters;
    std::set<std::string> protocols;
    auto pieces = split(configList, '\0', true);
    // Pairs of origin and "key\nvalue" (or a bare key).
    for (size_t i = 1; i < pieces.size(); i += 2) {
        std::string_view entry = pieces[i];
        std::string_view key = entry.substr(0, entry.find('\n'));
        size_t first = key.find('.');
        size_t last = key.rfind('.');
        if (first == std::string_view::npos || last == first) continue;
        std::string section = Text::lowercased(key.substr(0, first));
        std::string name(key.substr(first + 1, last - first - 1));
        if (section == "filter")
            filters.insert(name);
        else if (section == "protocol")
            protocols.insert(name);
        else
            continue;
        // "-c" splits at the first "=": such a name can't be given a value there.
        if (name.find('=') != std::string::npos) return std::nullopt;
    }
    std::vector<std::string> options;
    for (const std::string& name : filters) {
        for (const char* field : {".clean=", ".smudge=", ".process="}) {
            options.push_back("-c");
            options.push_back("filter." + name + field);
        }
        options.push_back("-c");
        options.push_back("filter." + name + ".required=false");
    }
    for (const std::string& name : protocols) {
        options.push_back("-c");
        options.push_back("protocol." + name + ".allow=never");
    }
    return options;
}

void sortByTotal(std::vector<BranchCommits>& branches) {
    std::stable_sort(branches.begin(), branches.end(), [](const BranchCommits& a, const BranchCommits& b) {
        if (a.total != b.total) return a.total > b.total;
        return a.branch < b.branch;
    });
}

}  // namespace GitOutput

// ---- client ----

GitClient::GitClient(std::filesystem::path executable, std::shared_ptr<const CommandRunning> runner, double timeout)
    : executable(std::move(executable)), runner(std::move(runner)), timeout(timeout) {}

std::optional<GitClient> GitClient::find(std::shared_ptr<const CommandRunning> runner, double timeout) {
    auto git = Executables::find("git", {}, std::nullopt);
    if (!git) return std::nullopt;
    return GitClient(*git, std::move(runner), timeout);
}

const Environment& GitClient::environment() {
    static const Environment values = [] {
        Environment v{
            {"GIT_OPTIONAL_LOCKS", "0"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_PAGER", "cat"},
            {"LC_ALL", "C"},
        };
        // Inherited from whoever started us, these would make git describe another repository,
        // index, work tree or object store, read other settings or start other programs.
        for (const char* name :
             {"GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_INDEX_FILE",
              "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_PREFIX",
              "GIT_GRAFT_FILE", "GIT_SHALLOW_FILE", "GIT_REPLACE_REF_BASE", "GIT_NO_REPLACE_OBJECTS",
              "GIT_QUARANTINE_PATH", "GIT_INTERNAL_SUPER_PREFIX", "GIT_DISCOVERY_ACROSS_FILESYSTEM",
              "GIT_ATTR_SOURCE", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_EXEC_PATH",
              "GIT_EXTERNAL_DIFF", "GIT_SSH", "GIT_SSH_COMMAND", "GIT_SSH_VARIANT", "GIT_PROXY_COMMAND",
              "GIT_ASKPASS", "GIT_ALLOW_PROTOCOL", "GIT_PROTOCOL_FROM_USER"})
            v.emplace(name, std::string(removedVariable));
        return v;
    }();
    return values;
}

const std::vector<std::string>& GitClient::commonOptions() {
    // A repository found on disk may come from anywhere: its own configuration must not get to
    // run a program of its choosing or reach the network while we only read it.
    static const std::vector<std::string> options{
        "-c", "core.fsmonitor=false",     "-c", "core.hooksPath=/dev/null",
        "-c", "log.showSignature=false",  "-c", "protocol.allow=never",
    };
    return options;
}

GitClient GitClient::forOneScan() const {
    GitClient copy = *this;
    copy.memory_ = std::make_shared<ScanMemory>();
    return copy;
}

ProcessResult GitClient::invokeShared(const std::vector<std::string>& arguments) const {
    if (!memory_) return invoke(arguments);
    std::string key;
    for (const std::string& argument : arguments) key.append(argument).push_back('\0');
    auto answer = memory_->slot(memory_->answers, key);
    std::call_once(answer->once, [&] { answer->result = invoke(arguments); });
    return answer->result;
}

std::variant<ProcessResult, std::vector<std::string>> GitClient::configurationOptions(
    const std::filesystem::path& directory) const {
    auto read = [&]() -> std::variant<ProcessResult, std::pair<std::vector<std::string>, std::string>> {
        std::vector<std::string> query{"-C", directory.string()};
        query.insert(query.end(), commonOptions().begin(), commonOptions().end());
        query.insert(query.end(), {"config", "--list", "--show-origin", "-z"});
        ProcessResult configuration = invoke(query);
        if (!configuration.succeeded()) return configuration;
        auto found = GitOutput::neutralisingOptions(configuration.stdoutBytes);
        if (!found) {
            ProcessResult refused;
            refused.status = 1;
            refused.stderrBytes = "The repository names a program that can't be switched off, so git wasn't run.";
            return refused;
        }
        return std::pair{std::move(*found), std::move(configuration.stdoutBytes)};
    };
    // Only a repository's top folder is remembered: git names the files it read from there.
    struct stat st {};
    const bool top = ::lstat((directory / ".git").c_str(), &st) == 0;
    if (!memory_ || !top) {
        auto answer = read();
        if (auto* failed = std::get_if<ProcessResult>(&answer)) return std::move(*failed);
        return std::move(std::get<1>(answer).first);
    }
    auto check = memory_->slot(memory_->checks, directory.string());
    std::lock_guard guard(check->lock);
    if (check->current()) return *check->options;
    check->options.reset();
    auto answer = read();
    if (auto* failed = std::get_if<ProcessResult>(&answer)) return std::move(*failed);
    auto& [options, listing] = std::get<1>(answer);
    // Stamped right after the read: a change in between is the same race as one between a check and its run.
    check->stamps.clear();
    for (const std::string& file : configurationFiles(directory, listing)) check->stamps.emplace_back(file, stampOf(file));
    check->options = std::move(options);
    return *check->options;
}

ProcessResult GitClient::invoke(const std::vector<std::string>& arguments) const {
    try {
        return runner->run(executable, arguments, std::nullopt, environment(), timeout);
    } catch (...) {
        ProcessResult none;
        none.launchFailed = true;
        return none;
    }
}

std::optional<ProcessResult> GitClient::addNeutralising(const std::filesystem::path& directory, bool submodules,
                                                       int depth, std::vector<std::string>& options) const {
    auto refused = [](std::string sentence) {
        ProcessResult result;
        result.status = 1;
        result.stderrBytes = std::move(sentence);
        return result;
    };
    std::vector<std::string> prefix{"-C", directory.string()};
    prefix.insert(prefix.end(), commonOptions().begin(), commonOptions().end());
    auto configured = configurationOptions(directory);
    if (auto* failed = std::get_if<ProcessResult>(&configured)) return std::move(*failed);
    const auto& found = std::get<std::vector<std::string>>(configured);
    for (size_t i = 1; i < found.size(); i += 2) {
        bool known = false;
        for (size_t j = 1; j < options.size() && !known; j += 2) known = options[j] == found[i];
        if (!known) options.insert(options.end(), {"-c", found[i]});
    }
    if (!submodules) return std::nullopt;
    // A status runs git again inside each checked-out submodule, which reads that submodule's own
    // configuration: its drivers are switched off too.
    std::vector<std::string> list = prefix;
    list.insert(list.end(), options.begin(), options.end());
    list.insert(list.end(), {"ls-files", "-z", "--stage", "--", ":(top)"});
    ProcessResult listed = invokeShared(list);
    if (!listed.succeeded()) return listed;
    for (const std::string& entry : GitOutput::nulSeparated(listed.stdoutBytes)) {
        if (!Text::startsWith(entry, "160000 ")) continue;
        size_t tab = entry.find('\t');
        if (tab == std::string::npos) continue;
        std::filesystem::path submodule = directory / entry.substr(tab + 1);
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::symlink_status(submodule / ".git", error))) continue;
        if (depth >= maximumSubmoduleDepth)
            return refused("The repository's submodules nest too deep to check without running their programs.");
        if (auto failure = addNeutralising(submodule, true, depth + 1, options)) return failure;
    }
    return std::nullopt;
}

std::variant<ProcessResult, std::vector<std::string>> GitClient::commandLine(
    const std::filesystem::path& directory, const std::vector<std::string>& arguments) const {
    if (!runner) {
        ProcessResult none;
        none.launchFailed = true;
        return none;
    }
    // Filter drivers and per-protocol permissions come from the repository's configuration (and
    // the files it includes); reading it first runs nothing. Without that list nothing is run.
    std::vector<std::string> neutral;
    // The command is the first argument after any "-c name=value" pairs.
    size_t command = 0;
    while (command + 1 < arguments.size() && arguments[command] == "-c") command += 2;
    bool status = command < arguments.size() && arguments[command] == "status";
    if (auto failure = addNeutralising(directory, status, 0, neutral)) return *failure;
    std::vector<std::string> all{"-C", directory.string()};
    all.insert(all.end(), commonOptions().begin(), commonOptions().end());
    all.insert(all.end(), neutral.begin(), neutral.end());
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

ProcessResult GitClient::run(const std::filesystem::path& directory, const std::vector<std::string>& arguments) const {
    auto line = commandLine(directory, arguments);
    if (auto* failed = std::get_if<ProcessResult>(&line)) return std::move(*failed);
    return invoke(std::get<std::vector<std::string>>(line));
}

ProcessResult GitClient::runShared(const std::filesystem::path& directory,
                                   const std::vector<std::string>& arguments) const {
    auto line = commandLine(directory, arguments);
    if (auto* failed = std::get_if<ProcessResult>(&line)) return std::move(*failed);
    return invokeShared(std::get<std::vector<std::string>>(line));
}

std::string GitClient::describe(const ProcessResult& result) {
    if (result.timedOut) return "git didn't answer in time.";
    if (result.launchFailed) return "git couldn't be started.";
    std::string error = DisplayTexts::shown(Text::trimmed(result.errorOutput()));
    if (!error.empty()) return error;
    return "git exited with status " + std::to_string(result.status) + ".";
}

std::optional<std::string> GitClient::relativePath(const std::filesystem::path& location,
                                                   const std::filesystem::path& root) {
    std::string r = Paths::resolvingLinks(root.string());
    std::string l = Paths::resolvingLinks(location.string());
    if (l.size() <= r.size() + 1 || !Text::startsWith(l, r + "/")) return std::nullopt;
    return l.substr(r.size() + 1);
}

namespace {

// A repository's top folder, where the whole-repository answers name their paths from.
bool isTopFolder(const std::filesystem::path& root) {
    struct stat st {};
    return ::lstat((root / ".git").c_str(), &st) == 0;
}

bool isAtOrBelow(std::string_view path, std::string_view relative) {
    return path.size() >= relative.size() && path.substr(0, relative.size()) == relative &&
           (path.size() == relative.size() || path[relative.size()] == '/');
}

}  // namespace

std::optional<int> GitClient::sharedTrackedCount(const std::string& relative, const std::filesystem::path& root) const {
    if (!memory_ || !isTopFolder(root)) return std::nullopt;
    if (auto disk = memory_->onDisk(root))
        if (auto count = disk->trackedCount(relative)) return count;
    // The same listing the status's submodule check reads.
    ProcessResult listed = runShared(root, {"ls-files", "-z", "--stage", "--", ":(top)"});
    if (!listed.succeeded()) return std::nullopt;
    int count = 0;
    for (const std::string& entry : GitOutput::nulSeparated(listed.stdoutBytes)) {
        const size_t tab = entry.find('\t');
        if (tab == std::string::npos) continue;
        const std::string_view path = std::string_view(entry).substr(tab + 1);
        // A path inside a submodule gets git's own answer for it.
        if (Text::startsWith(entry, "160000 ") && path.size() < relative.size() && isAtOrBelow(relative, path))
            return std::nullopt;
        if (isAtOrBelow(path, relative)) ++count;
    }
    return count;
}

std::optional<IgnoreStatus> GitClient::sharedIgnoreStatus(const std::string& relative,
                                                          const std::filesystem::path& root) const {
    if (!memory_ || !isTopFolder(root)) return std::nullopt;
    if (auto disk = memory_->onDisk(root))
        if (auto status = disk->ignoreStatus(relative)) return status;
    // One status of the whole work tree answers for every path in it; submodules hold no answer.
    ProcessResult status = runShared(root, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain", "-z",
                                            "--ignored=matching", "--ignore-submodules=all"});
    if (!status.succeeded()) return std::nullopt;
    const auto pieces = GitOutput::nulSeparated(status.stdoutBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::string entry = Text::repairUTF8(pieces[i]);
        if (entry.size() > 1 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C')) {
            ++i;  // the next piece is the source path of this entry
            continue;
        }
        if (!Text::startsWith(entry, "!! ")) continue;
        std::string rest = entry.substr(3);
        if (Text::endsWith(rest, "/")) rest.pop_back();
        if (isAtOrBelow(relative, rest)) return IgnoreStatus::ignored();
    }
    return IgnoreStatus::notIgnored();
}

std::optional<int> GitClient::trackedCount(const std::filesystem::path& location,
                                           const std::filesystem::path& root) const {
    auto rel = relativePath(location, root);
    if (!rel) return std::nullopt;
    if (auto shared = sharedTrackedCount(*rel, root)) return shared;
    ProcessResult tracked = run(root, {"ls-files", "-z", "--", ":(literal)" + *rel});
    if (!tracked.succeeded()) return std::nullopt;
    return static_cast<int>(GitOutput::nulSeparated(tracked.stdoutBytes).size());
}

IgnoreStatus GitClient::ignoreStatus(const std::filesystem::path& location, const std::filesystem::path& root) const {
    auto rel = relativePath(location, root);
    if (!rel) return IgnoreStatus::failed("Not inside the repository.");
    // Literal pathspec: "*" or "?" in a name is a character, not a pattern.
    std::string pathspec = ":(literal)" + *rel;

    std::optional<int> tracked = sharedTrackedCount(*rel, root);
    if (!tracked) {
        ProcessResult listed = run(root, {"ls-files", "-z", "--", pathspec});
        if (!listed.succeeded()) return IgnoreStatus::failed(describe(listed));
        tracked = static_cast<int>(GitOutput::nulSeparated(listed.stdoutBytes).size());
    }
    if (*tracked > 0) return IgnoreStatus::containsTrackedFiles(*tracked);
    if (auto shared = sharedIgnoreStatus(*rel, root)) return *shared;

    // A repository may hide untracked (and with them ignored) files from status; ask for all of them.
    ProcessResult status = run(root, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain", "-z",
                                      "--ignored=matching", "--", pathspec});
    if (!status.succeeded()) return IgnoreStatus::failed(describe(status));
    for (const std::string& piece : GitOutput::nulSeparated(status.stdoutBytes)) {
        std::string entry = Text::repairUTF8(piece);
        if (!Text::startsWith(entry, "!! ")) continue;
        std::string rest = entry.substr(3);
        if (Text::endsWith(rest, "/")) rest.pop_back();
        if (rest == *rel || Text::startsWith(*rel, rest + "/")) return IgnoreStatus::ignored();
    }
    return IgnoreStatus::notIgnored();
}

std::optional<std::vector<Worktree>> GitClient::worktrees(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"worktree", "list", "--porcelain"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::worktrees(result.output());
}

std::optional<std::vector<std::string>> GitClient::remotes(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"remote"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::lines(result.output());
}

std::optional<int> GitClient::unpushedCommitCount(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"rev-list", "--count", "--branches", "--not", "--remotes"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

std::optional<std::vector<CommitSummary>> GitClient::unpushedCommits(const std::filesystem::path& repo,
                                                                     int limit) const {
    ProcessResult result =
        run(repo, {"log", "--branches", "--not", "--remotes", "-n", std::to_string(limit), commitFormat});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::commits(result.output());
}

std::optional<std::vector<BranchCommits>> GitClient::unpushedByBranch(const std::filesystem::path& repo,
                                                                      int limit) const {
    ProcessResult refs = run(repo, {"for-each-ref", "--format=%(refname)", "refs/heads"});
    if (!refs.succeeded()) return std::nullopt;
    std::vector<BranchCommits> branches;
    for (const std::string& ref : GitOutput::lines(refs.output())) {
        if (!Text::startsWith(ref, headsPrefix)) continue;
        ProcessResult counted = run(repo, {"rev-list", "--count", ref, "--not", "--remotes", "--"});
        if (!counted.succeeded()) return std::nullopt;
        auto total = GitOutput::count(counted.output());
        if (!total) return std::nullopt;
        if (*total < 1) continue;
        ProcessResult log =
            run(repo, {"log", ref, "--not", "--remotes", "-n", std::to_string(limit), commitFormat, "--"});
        if (!log.succeeded()) return std::nullopt;
        branches.push_back({withoutHeadsPrefix(ref), *total, GitOutput::commits(log.output())});
    }
    GitOutput::sortByTotal(branches);
    return branches;
}

std::optional<int> GitClient::uncommittedCount(const std::filesystem::path& folder) const {
    ProcessResult result = run(folder, {"-c", "status.showUntrackedFiles=all", "status", "--porcelain=v1", "-z",
                                        "--untracked-files=all"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::statusEntryCount(result.stdoutBytes);
}

std::optional<int> GitClient::stashCount(const std::filesystem::path& repo) const {
    ProcessResult result = run(repo, {"stash", "list"});
    if (!result.succeeded()) return std::nullopt;
    return static_cast<int>(GitOutput::lines(result.output()).size());
}

std::optional<Date> GitClient::lastCommitDate(const std::filesystem::path& repo) const {
    if (memory_ && isTopFolder(repo))
        if (auto disk = memory_->onDisk(repo))
            if (auto seconds = disk->newestTipTime()) return GitOutput::commitTime(std::to_string(*seconds));
    // Work committed today on another branch is as recent as work on the checked-out one; an
    // unborn HEAD beside other branches is no failure.
    ProcessResult result = runShared(repo, {"log", "-1", "--format=%ct", "--branches", "--ignore-missing", "HEAD", "--"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::commitTime(result.output());
}

std::optional<std::optional<Date>> GitClient::trackedChangeSince(const std::filesystem::path& repo, Date since) const {
    // Status names its paths from the top folder.
    if (!isTopFolder(repo)) return std::nullopt;
    const int64_t after = since.time_since_epoch().count();
    auto inside = [after](std::optional<int64_t> seconds) -> std::optional<Date> {
        if (!seconds || *seconds <= after) return std::nullopt;
        return Date(std::chrono::seconds(*seconds));
    };
    if (memory_)
        if (auto disk = memory_->onDisk(repo))
            if (auto times = disk->trackedTimes()) {
                const auto& differing = times->newestDiffering;
                const auto& matching = times->newestMatching;
                // A file that matches its index entry may be staged and not committed: only status can tell,
                // and only when it is newer than every file known to differ.
                if (!matching || *matching <= after || (differing && *differing >= *matching)) return inside(differing);
            }
    ProcessResult status = runShared(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=no",
                                            "--ignore-submodules=all"});
    if (!status.succeeded()) return std::nullopt;
    const int top = ::open(repo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return std::nullopt;
    std::optional<int64_t> newest;
    const auto pieces = GitOutput::nulSeparated(status.stdoutBytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string& entry = pieces[i];
        if (entry.size() > 1 && (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C'))
            ++i;  // the next piece is the source path of this entry
        if (entry.size() < 4 || entry[2] != ' ') continue;
        const std::string path = entry.substr(3);
        if (path.front() == '/' || Paths::hasDotComponent(path)) continue;
        struct stat st {};
        if (::fstatat(top, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // deleted: no time to judge
        newest = std::max<int64_t>(newest.value_or(st.st_mtim.tv_sec), st.st_mtim.tv_sec);
    }
    ::close(top);
    return inside(newest);
}

std::optional<int> GitClient::localOnlyCommitCount(const std::string& ref, const std::filesystem::path& repo) const {
    // A ref that starts with "-" would be read as an option.
    if (ref.empty() || ref.front() == '-') return std::nullopt;
    ProcessResult result = run(repo, {"rev-list", "--count", ref, "--not", "--remotes"});
    if (!result.succeeded()) return std::nullopt;
    return GitOutput::count(result.output());
}

}  // namespace tesset
