/*
 * Reads what the platform layer knows about running processes and hands it on as repaired UTF-8.
 * Command lines and environments arrive as raw NUL-separated blocks: argumentsAndEnvironment
 * fetches them for one process and parseBlocks splits them, which keeps the splitting free of
 * system calls. workingDirectories goes through all() and asks about one process after another.
 * Nothing is cached, so each call shows the processes as they are at that moment.
 */
#include "core/scan/process_list.h"

#include "core/foundation/text.h"
#include "platform/processes.h"

namespace tesset::ProcessList {
namespace {

// Calls `body` with each NUL-terminated string of `block`; a last string without its NUL ends at the
// block's end. Stops when `body` returns false.
template <typename Body>
void forEachString(std::string_view block, Body&& body) {
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\0', start);
        if (end == std::string_view::npos) end = block.size();
        if (!body(block.substr(start, end - start))) return;
        // For "ls\0-l\0" the starts are 0, 3 and 6; 6 is the block's size, so the closing NUL
        // yields no extra empty string. An empty string between two NULs is still passed on.
        start = end + 1;
    }
}

}  // namespace

ArgumentsAndEnvironment parseBlocks(std::string_view commandLine, std::string_view environment,
                                    const std::set<std::string>& keys) {
    ArgumentsAndEnvironment out;
    forEachString(commandLine, [&](std::string_view s) {
        out.arguments.push_back(Text::repairUTF8(s));
        return true;
    });
    if (keys.empty()) return out;
    forEachString(environment, [&](std::string_view s) {
        // Empty arguments are kept above, but here an empty string ends the block, and nothing
        // after it is read as a variable.
        if (s.empty()) return false;
        // Only the first "=" splits, so "A=b=c" gives the name "A" and the value "b=c".
        size_t eq = s.find('=');
        if (eq == std::string_view::npos) return true;
        std::string name = Text::repairUTF8(s.substr(0, eq));
        if (keys.count(name)) out.environment[name] = Text::repairUTF8(s.substr(eq + 1));
        return true;
    });
    return out;
}

std::vector<Entry> all() {
    std::vector<Entry> out;
    for (auto& process : platform::Processes::all()) {
        if (process.pid <= 0) continue;
        out.push_back(Entry{process.pid, Text::repairUTF8(process.name), Text::repairUTF8(process.scriptName)});
    }
    return out;
}

std::optional<ArgumentsAndEnvironment> argumentsAndEnvironment(int32_t pid, const std::set<std::string>& keys) {
    auto commandLine = platform::Processes::commandLineBlock(pid);
    if (!commandLine) return std::nullopt;
    if (keys.empty()) return parseBlocks(*commandLine, {}, keys);
    // An unreadable environment counts as an empty one, so the arguments are still returned; the
    // caller can't tell this from variables that aren't set.
    auto environment = platform::Processes::environmentBlock(pid).value_or(std::string());
    return parseBlocks(*commandLine, environment, keys);
}

std::optional<std::vector<std::string>> arguments(int32_t pid) {
    auto read = argumentsAndEnvironment(pid, {});
    if (!read) return std::nullopt;
    return std::move(read->arguments);
}

std::vector<std::string> openPaths(int32_t pid) {
    std::vector<std::string> out;
    for (auto& path : platform::Processes::openPaths(pid)) {
        std::string decoded = Text::repairUTF8(path);
        if (!decoded.empty()) out.push_back(std::move(decoded));
    }
    return out;
}

std::vector<std::string> workingDirectories() {
    std::vector<std::string> out;
    for (const auto& entry : all()) {
        // A process may have ended since it was listed, so having no folder to report just skips
        // it.
        auto folder = platform::Processes::workingDirectory(entry.pid);
        if (!folder) continue;
        std::string decoded = Text::repairUTF8(*folder);
        // "/" and empty paths say nothing about where a process works.
        if (decoded.size() >= 2) out.push_back(std::move(decoded));
    }
    return out;
}

}  // namespace tesset::ProcessList
