/*
 * Runs a tool offline for one absolute path and keeps the outcome per question. The free function
 * `path` does a single run and reads its output; `Answers` puts a map of shared futures in front
 * of it. An entry goes into the map under `mutex_`, so a later caller with the same question finds
 * it and waits on it instead of starting a second run. `answer` takes no lock and passes a failure
 * on to the waiting callers just like a path.
 */
#include "core/foundation/tool_query.h"

#include "core/foundation/executables.h"
#include "core/foundation/no_network.h"

#include <exception>

namespace tesset::ToolQuery {

namespace {

// Gives "/opt/a" for "note\n /opt/a \n\n": empty lines never replace `last`, and the blanks around
// it go at the end. A line of blanks alone does count as the last one and gives an empty string.
std::string lastLine(std::string_view text) {
    std::string_view last;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty()) last = line;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    auto first = last.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(last.substr(first, last.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::string searchPath(const std::filesystem::path& tool) {
    std::string folders = tool.parent_path().string();
    for (const auto& folder : Executables::fallbackDirectories()) folders += ":" + folder;
    return folders;
}

std::optional<std::filesystem::path> path(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                          const CommandRunning& runner, const std::filesystem::path& home,
                                          double timeout) {
    ProcessResult result = NoNetwork::run(runner, tool, arguments, home, {{"PATH", searchPath(tool)}}, timeout,
                                          NoNetwork::isLockedDown());
    if (!result.succeeded()) return std::nullopt;
    std::string line = lastLine(result.output());
    // The empty test has to come first, since `line[0]` is read right after it. A closing message
    // such as "not found" ends here as absent.
    if (line.empty() || line[0] != '/') return std::nullopt;
    return std::filesystem::path(line);
}

namespace {

// Fills `asking` with what the question ends in, a failure too.
void answer(std::promise<std::optional<std::filesystem::path>>& asking, const std::filesystem::path& tool,
            const std::vector<std::string>& arguments, const CommandRunning& runner, const std::filesystem::path& home,
            double timeout) {
    // An exception leaving `ahead`'s thread would end the whole program, so it is stored in the
    // promise and thrown again by `get` in whoever waits.
    try {
        asking.set_value(ToolQuery::path(tool, arguments, runner, home, timeout));
    } catch (...) {
        asking.set_exception(std::current_exception());
    }
}

}  // namespace

Answers::~Answers() {
    // Destroying a thread that is still joinable terminates the program.
    for (std::thread& thread : asking_) thread.join();
}

// Tool and home take the two fixed places in front, so arguments of differing number can't be
// mistaken for them. Runner and timeout are not part of the key: a repeated question gets the
// first run's answer whatever it passes for these.
std::vector<std::string> Answers::key(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& home) {
    std::vector<std::string> key{tool.native(), home.native()};
    key.insert(key.end(), arguments.begin(), arguments.end());
    return key;
}

std::optional<std::filesystem::path> Answers::path(const std::filesystem::path& tool,
                                                   const std::vector<std::string>& arguments,
                                                   const CommandRunning& runner, const std::filesystem::path& home,
                                                   double timeout) {
    std::promise<std::optional<std::filesystem::path>> asking;
    std::unique_lock guard(mutex_);
    const auto [at, first] = asked_.try_emplace(key(tool, arguments, home));
    if (!first) {
        const Answer known = at->second;
        // Waiting with the mutex held would block callers with other questions, so the future is
        // copied out and the lock dropped first.
        guard.unlock();
        return known.get();
    }
    const Answer known = asking.get_future().share();
    // The new entry holds an empty future until here; filling it before the unlock means no other
    // caller can pick up an invalid one.
    at->second = known;
    guard.unlock();
    answer(asking, tool, arguments, runner, home, timeout);
    return known.get();
}

void Answers::ahead(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                    std::shared_ptr<const CommandRunning> runner, const std::filesystem::path& home, double timeout) {
    if (!runner) return;
    std::lock_guard guard(mutex_);
    auto wanted = key(tool, arguments, home);
    if (asked_.count(wanted)) return;
    auto asking = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    Answer known = asking->get_future().share();
    try {
        // The thread outlives this call, so it captures copies; the shared pointers keep the
        // promise and the runner alive until it ends.
        asking_.emplace_back([=] { answer(*asking, tool, arguments, *runner, home, timeout); });
    } catch (const std::exception&) {
        return;  // no thread to spare: asked when wanted
    }
    // Entered only once the thread exists: after a failed start an entry would hand out a broken
    // promise, while without one `path` asks for itself.
    asked_.emplace(std::move(wanted), std::move(known));
}

}  // namespace tesset::ToolQuery
