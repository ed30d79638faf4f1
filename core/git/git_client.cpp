#include "core/git/git_client.h"
#include "core/git/config_on_disk.h"
#include "core/git/refs_on_disk.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/executables.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/git/git_output_text.h"
#include "core/git/git_scan_memory.h"
#include "platform/bounded_file.h"
#include "platform/processors.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <set>

namespace tesset {

namespace {

using GitOutput::split;

int64_t nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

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
    const bool worktree = ::lstat(gitDir.c_str(), &st) == 0;
    if (!worktree) gitDir = top;  // a bare repository, or a repository's git folder itself
    if (worktree && S_ISREG(st.st_mode)) {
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

// Whether git, started in `folder`, takes the folder itself for the repository: it holds HEAD
// naming a branch or a commit, "objects" and "refs", and no ".git". Git then names the files it
// read from there, as it does from a worktree's top folder.
bool isGitFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat((folder / ".git").c_str(), &st) == 0) return false;
    for (const char* name : {"objects", "refs"})
        if (::stat((folder / name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (::lstat((folder / "HEAD").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto head = platform::BoundedFile::read(folder / "HEAD", 4096);
    if (!head) return false;
    const std::string text = Text::trimmed(*head);
    if (Text::startsWith(text, "ref: refs/")) return true;
    return (text.size() == 40 || text.size() == 64) &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What "config --list --show-origin -z" lists when git is started in `directory`, read from the
// files themselves in a plain repository of ours (its top folder or its git folder); absent when
// git is to be asked.
std::optional<std::string> listingOnDisk(const std::filesystem::path& directory) {
    const auto folders = RefsOnDisk::ownRepository(directory);
    if (!folders || folders->own != folders->common) return std::nullopt;
    if (!RefsOnDisk::isTopFolder(directory, *folders) && folders->own != directory) return std::nullopt;
    std::vector<std::string> commandLine;
    for (size_t i = 1; i < GitClient::commonOptions().size(); i += 2) commandLine.push_back(GitClient::commonOptions()[i]);
    return ConfigOnDisk::listing(directory, folders->own, commandLine);
}

}  // namespace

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
    answer->once.run([&] { answer->result = invoke(arguments); });
    return answer->result;
}

std::variant<ProcessResult, std::vector<std::string>> GitClient::configurationOptions(
    const std::filesystem::path& directory, std::string* listing) const {
    auto read = [&]() -> std::variant<ProcessResult, std::pair<std::vector<std::string>, std::string>> {
        ProcessResult configuration;
        if (auto onDisk = listingOnDisk(directory)) {
            configuration.stdoutBytes = std::move(*onDisk);
        } else {
            std::vector<std::string> query{"-C", directory.string()};
            query.insert(query.end(), commonOptions().begin(), commonOptions().end());
            query.insert(query.end(), {"config", "--list", "--show-origin", "-z"});
            configuration = invoke(query);
            if (!configuration.succeeded()) return configuration;
        }
        auto found = GitOutput::neutralisingOptions(configuration.stdoutBytes);
        if (!found) {
            ProcessResult refused;
            refused.status = 1;
            refused.stderrBytes = "The repository names a program that can't be switched off, so git wasn't run.";
            return refused;
        }
        return std::pair{std::move(*found), std::move(configuration.stdoutBytes)};
    };
    // Only a repository's top folder, or its git folder, is remembered: git names the files it read from there.
    struct stat st {};
    const bool top = ::lstat((directory / ".git").c_str(), &st) == 0 || isGitFolder(directory);
    if (!memory_ || !top) {
        auto answer = read();
        if (auto* failed = std::get_if<ProcessResult>(&answer)) return std::move(*failed);
        if (listing) *listing = std::move(std::get<1>(answer).second);
        return std::move(std::get<1>(answer).first);
    }
    auto check = memory_->slot(memory_->checks, directory.string());
    std::lock_guard guard(check->lock);
    if (!check->current()) {
        check->options.reset();
        auto answer = read();
        if (auto* failed = std::get_if<ProcessResult>(&answer)) return std::move(*failed);
        auto& [options, read] = std::get<1>(answer);
        // Stamped right after the read: a change in between is the same race as one between a check and its run.
        check->stamps.clear();
        for (const std::string& file : configurationFiles(directory, read)) check->stamps.emplace_back(file, stampOf(file));
        check->options = std::move(options);
        check->listing = std::move(read);
    }
    if (listing) *listing = check->listing;
    return *check->options;
}

ProcessResult GitClient::invoke(const std::vector<std::string>& arguments) const {
    // Questions are asked side by side; this many git runs at once at most, whoever asks.
    static std::counting_semaphore<16> running(std::clamp(2 * platform::activeProcessorCount(), 4, 16));
    try {
        running.acquire();
        struct Release {
            ~Release() { running.release(); }
        } release;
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
    std::vector<std::string> paths;
    // A plain repository's index, read once per scan, names them as the listing below does.
    std::shared_ptr<const RepoOnDisk> disk;
    if (memory_ && isTopFolder(directory)) disk = memory_->onDisk(directory);
    if (disk) {
        paths = disk->submodules();
    } else {
        std::vector<std::string> list = prefix;
        list.insert(list.end(), options.begin(), options.end());
        list.insert(list.end(), {"ls-files", "-z", "--stage", "--", ":(top)"});
        ProcessResult listed = invokeShared(list);
        if (!listed.succeeded()) return listed;
        for (const std::string& entry : GitOutput::nulSeparated(listed.stdoutBytes)) {
            if (!Text::startsWith(entry, "160000 ")) continue;
            size_t tab = entry.find('\t');
            if (tab != std::string::npos) paths.push_back(entry.substr(tab + 1));
        }
    }
    for (const std::string& path : paths) {
        std::filesystem::path submodule = directory / path;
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

namespace {

std::optional<std::string> below(const std::filesystem::path& location, const std::string& resolvedRoot) {
    const std::string l = Paths::resolvingLinks(location.string());
    if (l.size() <= resolvedRoot.size() + 1 || !Text::startsWith(l, resolvedRoot + "/")) return std::nullopt;
    return l.substr(resolvedRoot.size() + 1);
}

}  // namespace

std::optional<std::string> GitClient::relativePath(const std::filesystem::path& location,
                                                   const std::filesystem::path& root) {
    return below(location, Paths::resolvingLinks(root.string()));
}

std::optional<std::string> GitClient::relativeInside(const std::filesystem::path& location,
                                                     const std::filesystem::path& root) const {
    return memory_ ? below(location, memory_->place(root).resolved) : relativePath(location, root);
}

}  // namespace tesset
