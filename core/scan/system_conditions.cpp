/*
 * Takes one snapshot of the process list and works out from it which developer tools are at work,
 * next to the power and idle readings. A process is matched by its script name and its own name
 * first; interpreters and Docker processes, whose names say too little, have their command lines
 * read as well. `runningTools` makes that pass and `tool` judges a single interpreter command
 * line. The argument reader is a parameter, so the pass can run over a given list without asking
 * the system. Nothing is kept between calls except constant tables.
 */
#include "core/scan/system_conditions.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/scan/docker_activity.h"
#include "platform/input_idle.h"
#include "platform/power_sources.h"

#include <algorithm>
#include <array>

namespace tesset {
namespace {

// A prefix match, so versioned names such as "python3.12" count as well as a bare "Python".
bool isPythonName(const std::string& name) {
    return Text::startsWith(name, "python") || Text::startsWith(name, "Python");
}

// Decides whose command line is read at all. A name that `tool` learns to handle has to be
// accepted here too, or the pass never gets as far as asking it.
bool isInterpreter(const std::string& name) {
    return name == "java" || name == "ruby" || name == "node" || isPythonName(name) ||
           Text::startsWith(name, "qemu-system") || name == "emulator";
}

// Starts at 1 to leave out the program's own path. The match is by substring, so a class name is
// also found inside a longer argument; a line with no arguments gives false.
bool anyContains(const std::vector<std::string>& arguments, std::initializer_list<std::string_view> parts) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        for (auto part : parts) {
            if (Text::contains(arguments[i], part)) return true;
        }
    }
    return false;
}

// Names in ascending collation order, where "_" sorts before letters and digits
// (so "__PYVENV_LAUNCHER__" comes before "VIRTUAL_ENV").
std::vector<std::string> collatedKeys(const std::map<std::string, std::string>& environment) {
    // In plain byte order "V" (0x56) comes before "_" (0x5F), which would put VIRTUAL_ENV first;
    // replacing "_" with 0x01 turns that round. Only the copy used for comparing is changed, so
    // the returned keys still fit the map.
    auto sortKey = [](std::string key) {
        std::replace(key.begin(), key.end(), '_', '\x01');
        return key;
    };
    std::vector<std::string> keys;
    for (const auto& entry : environment) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end(),
              [&](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
    return keys;
}

}  // namespace

const std::set<std::string>& SystemConditions::toolNames() {
    static const std::set<std::string> names{"Xcode", "xcodebuild", "swift-build", "XCBBuildService", "Simulator",
                                             "npm",   "npx",        "pnpm",        "yarn",            "bun",
                                             "uv",    "studio",     "cargo",       "rustc",           "go",
                                             "dart",  "flutter",    "Unity",       "Unity Hub"};
    return names;
}

const std::map<std::string, std::string>& SystemConditions::nodeScripts() {
    // The values are spelled as in `toolNames`, so a tool found both by its process name and by
    // its script is one entry in the result set.
    static const std::map<std::string, std::string> scripts{
        {"npm-cli.js", "npm"}, {"npx-cli.js", "npx"}, {"pnpm.cjs", "pnpm"}, {"pnpm.mjs", "pnpm"},
        {"pnpm.js", "pnpm"},   {"yarn.js", "yarn"},   {"yarn.cjs", "yarn"}};
    return scripts;
}

const std::set<std::string>& SystemConditions::pythonEnvironmentKeys() {
    static const std::set<std::string> keys{"__PYVENV_LAUNCHER__", "VIRTUAL_ENV"};
    return keys;
}

ConditionReadings SystemConditions::read() const {
    // One list serves both the tools and the process names, so the two readings describe the same
    // moment.
    const auto processes = ProcessList::all();
    auto running = runningTools(processes);
    ConditionReadings readings;
    readings.onACPower = onACPower();
    readings.idleSeconds = idleSeconds();
    readings.busyTools = std::move(running.tools);
    readings.processArguments = std::move(running.arguments);
    for (const auto& entry : processes) {
        readings.processNames.insert(entry.name);
        if (!entry.scriptName.empty()) readings.processNames.insert(entry.scriptName);
    }
    return readings;
}

std::optional<bool> SystemConditions::onACPower() { return platform::PowerSources::onACPower(); }

std::optional<double> SystemConditions::idleSeconds() { return platform::InputIdle::secondsSinceLastInput(); }

SystemConditions::RunningTools SystemConditions::runningTools() { return runningTools(ProcessList::all()); }

SystemConditions::RunningTools SystemConditions::runningTools(const std::vector<ProcessList::Entry>& processes) {
    return runningTools(processes, [](int32_t pid, const std::set<std::string>& keys) {
        return ProcessList::argumentsAndEnvironment(pid, keys);
    });
}

SystemConditions::RunningTools SystemConditions::runningTools(const std::vector<ProcessList::Entry>& processes,
                                                              const ArgumentsReader& readArguments) {
    static const std::set<std::string> noKeys;
    RunningTools out;
    for (const auto& process : processes) {
        const std::string& name = process.name;
        // Records the tool as well as answering whether the name is one. "studio" is the process
        // name, but the set gets "Android Studio".
        auto known = [&](const std::string& tool) {
            if (!toolNames().count(tool)) return false;
            out.tools.insert(tool == "studio" ? "Android Studio" : tool);
            return true;
        };
        // A tool that is a script run by an interpreter is known by the script's name as well.
        known(process.scriptName);
        // The answer for the script name is ignored on purpose: a "node" process with script "npm"
        // has added npm, yet its arguments must still be collected below. Only a process whose own
        // name is a tool is finished here.
        if (known(name)) continue;
        if (isInterpreter(name)) {
            auto read = readArguments(process.pid, isPythonName(name) ? pythonEnvironmentKeys() : noKeys);
            // Without a readable command line the process adds neither a tool nor an arguments
            // entry; the rest of the pass goes on.
            if (!read) continue;
            std::vector<std::string> line = read->arguments;
            // Environment values join the collected line with a slash at the end, so
            // VIRTUAL_ENV=/p/env adds "/p/env/". They go into a copy, because `tool` and the node
            // lookup must see the real arguments only.
            for (const auto& key : collatedKeys(read->environment)) line.push_back(read->environment.at(key) + "/");
            out.arguments.push_back(std::move(line));
            if (auto found = tool(name, read->arguments)) out.tools.insert(*found);
            // `tool` has no case for node, so its scripts are looked up here. The first argument
            // whose file name is in the table wins: "node /x/npm-cli.js install" gives npm.
            if (name == "node") {
                for (size_t i = 1; i < read->arguments.size(); ++i) {
                    auto script = nodeScripts().find(Paths::lastComponent(read->arguments[i]));
                    if (script != nodeScripts().end()) {
                        out.tools.insert(script->second);
                        break;
                    }
                }
            }
        } else if (DockerActivity::processNames().count(name)) {
            // These arguments are used for this one question and, unlike those of interpreters,
            // aren't added to `out.arguments`.
            auto read = readArguments(process.pid, noKeys);
            if (!read) continue;
            if (auto work = DockerActivity::heavyWork(read->arguments)) out.tools.insert(*work);
        }
    }
    return out;
}

std::set<std::string> SystemConditions::busyTools() { return runningTools().tools; }

std::optional<std::string> SystemConditions::tool(const std::string& name, const std::vector<std::string>& arguments) {
    if (name == "java") {
        // The daemon is tested before the build, so a command line that holds both kinds of names
        // counts as a daemon.
        if (anyContains(arguments, {"org.gradle.launcher.daemon.bootstrap.GradleDaemon", "KotlinCompileDaemon"})) {
            return "Gradle daemon";
        }
        if (anyContains(arguments, {"org.gradle.wrapper.GradleWrapperMain", "org.gradle.launcher.GradleMain"})) {
            return "Gradle build";
        }
        if (anyContains(arguments, {"org.codehaus.plexus.classworlds.launcher.Launcher"})) return "Maven";
        return std::nullopt;
    }
    // The size test is needed because `begin() + 1` on an empty vector is undefined.
    const auto rest = arguments.size() > 1 ? std::vector<std::string>(arguments.begin() + 1, arguments.end())
                                           : std::vector<std::string>{};
    if (Text::startsWith(name, "qemu-system") || name == "emulator") {
        // Must be an argument of its own; a qemu process without it is some other virtual machine
        // and isn't reported.
        if (std::find(rest.begin(), rest.end(), "-avd") != rest.end()) return "Android emulator";
        return std::nullopt;
    }
    std::set<std::string> names;
    // File names only, so "/usr/local/bin/pod" and a plain "pod" both match.
    for (const auto& argument : rest) names.insert(Paths::lastComponent(argument));
    if (name == "ruby") {
        if (names.count("pod")) return "pod";
        for (const auto& argument : rest) {
            if (Text::endsWith(argument, "/Library/Homebrew/brew.rb")) return "brew";
        }
        return std::nullopt;
    }
    if (isPythonName(name)) {
        // Looks at the word after the first "-m"; the `module + 1` test covers a command line that
        // ends in "-m".
        auto module = std::find(rest.begin(), rest.end(), "-m");
        if (module != rest.end() && module + 1 != rest.end() && *(module + 1) == "pip") return "pip";
        // The order settles ties: "python3 /v/bin/pip3 install poetry" holds both pip3 and poetry,
        // and answers "pip" because pip3 comes earlier.
        static const std::array<std::string, 5> pythonTools{"pip", "pip3", "poetry", "pipenv", "pdm"};
        for (const auto& candidate : pythonTools) {
            if (names.count(candidate)) return candidate == "pip3" ? "pip" : candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tesset
