/*
 * Checks how running programs are recognised as tools at work, first on made-up process tables,
 * then on real child processes, and how a folder of power supplies is read. tool judges one
 * process, runningTools a whole table with a callback that fetches arguments by pid, and read the
 * live machine; its readings then go to BusyItems::inUse. The live tests run copies of /bin/dash
 * named after interpreters, so they need that shell but neither Python nor Node.
 */
#include "core/scan/system_conditions.h"
#include "core/scan/busy_items.h"
#include "platform/power_sources.h"
#include "platform/processes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace tesset;
using tesset::testing::ChildProcess;
using tesset::testing::TempDir;
namespace tt = tesset::testing;

namespace {

using Lines = std::vector<std::vector<std::string>>;
using Tools = std::set<std::string>;

// A process table of names and command lines, with the environment each process was started with.
struct FakeProcess {
    std::string name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment = {};
    bool readable = true;
};

// Runs runningTools without touching real processes. An entry's pid is its position plus one, so
// the callback finds pid 3 at index 2. readPids, if given, notes each pid whose arguments are
// asked for, unreadable ones included.
SystemConditions::RunningTools runOver(const std::vector<FakeProcess>& table, std::vector<int32_t>* readPids = nullptr) {
    std::vector<ProcessList::Entry> entries;
    for (size_t i = 0; i < table.size(); ++i) entries.push_back({static_cast<int32_t>(i + 1), table[i].name, {}});
    return SystemConditions::runningTools(entries, [&](int32_t pid, const std::set<std::string>& keys)
                                                       -> std::optional<ProcessList::ArgumentsAndEnvironment> {
        if (readPids) readPids->push_back(pid);
        const auto& process = table.at(static_cast<size_t>(pid - 1));
        if (!process.readable) return std::nullopt;
        ProcessList::ArgumentsAndEnvironment out{process.arguments, {}};
        for (const auto& [name, value] : process.environment) {
            // Only variables asked for are handed back, so SECRET_TOKEN could reach a result only
            // if the code requested it.
            if (keys.count(name)) out.environment[name] = value;
        }
        return out;
    });
}

}  // namespace

// An earlier match doesn't settle the answer: /b/poetry stands before /b/pip, yet the result is
// pip, and brew.rb before /x/pod gives pod. Paths count by their last part, so /x/pip after -m
// venv is pip while env is nothing.
TEST(SystemConditions, NamesTheToolAnInterpreterStandsFor) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    } cases[] = {
        {"java", {"java", "-cp", "x", "org.gradle.wrapper.GradleWrapperMain", "org.gradle.launcher.daemon.bootstrap.GradleDaemon"}, "Gradle daemon"},
        {"java", {"java", "-Dkotlin=KotlinCompileDaemon"}, "Gradle daemon"},
        {"java", {"java", "org.gradle.launcher.GradleMain"}, "Gradle build"},
        {"java", {"java", "org.codehaus.plexus.classworlds.launcher.Launcher"}, "Maven"},
        // The program itself is never examined.
        {"java", {"/opt/org.gradle.launcher.GradleMain/java", "-version"}, std::nullopt},
        {"python3", {"python3", "-m", "pip", "install"}, "pip"},
        {"python3", {"python3", "-m", "venv", "/x/pip"}, "pip"},
        {"python3", {"python3", "-m", "venv", "env"}, std::nullopt},
        {"python3.12", {"python3.12", "/usr/local/bin/pip3", "install"}, "pip"},
        {"Python", {"Python", "/b/poetry", "/b/pip"}, "pip"},
        {"python3", {"python3", "/b/poetry", "install"}, "poetry"},
        {"python3", {"/usr/bin/pip", "list"}, std::nullopt},
        {"ruby", {"ruby", "/usr/local/bin/pod", "install"}, "pod"},
        {"ruby", {"ruby", "/opt/homebrew/Library/Homebrew/brew.rb", "/x/pod"}, "pod"},
        {"ruby", {"ruby", "/opt/homebrew/Library/Homebrew/brew.rb", "upgrade"}, "brew"},
        {"ruby", {"ruby", "script.rb"}, std::nullopt},
        {"qemu-system-aarch64", {"qemu-system-aarch64", "-avd", "Pixel_7"}, "Android emulator"},
        {"emulator", {"emulator", "-avd", "Pixel_7"}, "Android emulator"},
        {"qemu-system-aarch64", {"qemu-system-aarch64", "-m", "2048"}, std::nullopt},
        {"node", {"node", "npm-cli.js"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemConditions::tool(c.name, c.arguments), c.expected) << c.name << " " << c.arguments.back();
    }
}

// The entries get pids 1 to 10. studio and Xcode are known by name; node and docker need their
// arguments; python3 app.py and ruby x name no tool but keep their command line. The unreadable
// java, pid 7, adds neither, and docker ps is read without counting.
TEST(SystemConditions, RunningToolsCollectsToolsAndInterpreterCommandLines) {
    std::vector<int32_t> readPids;
    auto running = runOver(
        {
            {"studio", {"studio"}},
            {"Xcode", {"Xcode"}},
            {"python3",
             {"python3", "app.py"},
             {{"VIRTUAL_ENV", "/p/.venv"}, {"__PYVENV_LAUNCHER__", "/l"}, {"SECRET_TOKEN", "hush"}}},
            {"node", {"node", "/usr/lib/node_modules/npm/bin/npm-cli.js", "install"}},
            {"node", {"node", "server.js", "/x/yarn.js"}},
            {"ruby", {"ruby", "x"}, {{"VIRTUAL_ENV", "/r"}}},
            {"java", {"java"}, {}, false},
            {"docker", {"docker", "compose", "build"}},
            {"docker", {"docker", "ps"}},
            {"bash", {"bash"}},
        },
        &readPids);
    EXPECT_EQ(running.tools, (Tools{"Android Studio", "Xcode", "npm", "yarn", "docker compose build"}));
    // For python3 the two environment folders follow the arguments, launcher first and each with a
    // slash added. ruby has VIRTUAL_ENV too but gets nothing added. Docker's lines are not kept,
    // even for the build that counts as a tool.
    EXPECT_EQ(running.arguments, (Lines{
                                     {"python3", "app.py", "/l/", "/p/.venv/"},
                                     {"node", "/usr/lib/node_modules/npm/bin/npm-cli.js", "install"},
                                     {"node", "server.js", "/x/yarn.js"},
                                     {"ruby", "x"},
                                 }));
    // Tools known by name alone and unrelated processes are never read.
    EXPECT_EQ(readPids, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9}));
}

TEST(SystemConditions, ReadsRealInterpreterProcesses) {
    TempDir dir;
    const auto python = tt::copyProgram("/bin/dash", dir / "bin/python3");
    const auto node = tt::copyProgram("/bin/dash", dir / "bin/node");
    // dash waits on "read" from the pipe the parent holds.
    ChildProcess pip({.program = python,
                      .arguments = {"python3", "-c", "read x", "-m", "pip", "install"},
                      .environment = {"VIRTUAL_ENV=/p/.venv", "API_KEY=do-not-read"}});
    // With -c, dash runs only the next argument; the words after it become $0 and parameters,
    // visible on the command line but never run.
    ChildProcess npm({.program = node, .arguments = {"node", "-c", "read x", "/lib/npm/bin/npm-cli.js"}});
    ASSERT_TRUE(pip.started());
    ASSERT_TRUE(npm.started());

    const auto readings = SystemConditions().read();
    EXPECT_TRUE(readings.busyTools.count("pip"));
    EXPECT_TRUE(readings.busyTools.count("npm"));
    EXPECT_TRUE(readings.processNames.count("python3"));
    EXPECT_TRUE(readings.openFiles.empty());
    EXPECT_FALSE(readings.idleSeconds);
    // The whole line must match: VIRTUAL_ENV is added at the end, and API_KEY is absent.
    const std::vector<std::string> expected{"python3", "-c", "read x", "-m", "pip", "install", "/p/.venv/"};
    EXPECT_NE(std::find(readings.processArguments.begin(), readings.processArguments.end(), expected),
              readings.processArguments.end());
}

// The pip script names its interpreter directly, so the kernel starts it at once; the npm script
// goes through env, which replaces itself with node a little later under the same pid. Both must
// be found by the script's name although the running program is a copy of dash.
TEST(SystemConditions, AScriptRunByItsInterpreterIsKnownByItsName) {
    TempDir dir;
    const auto python = tt::copyProgram("/bin/dash", dir / "bin/python3");
    const auto node = tt::copyProgram("/bin/dash", dir / "bin/node");
    // Both scripts wait on "read" from the pipe the parent holds.
    const auto pipScript = dir / "bin/pip";
    tt::writeText(pipScript, "#!" + python.string() + "\nread x\n");
    const auto npmScript = dir / "bin/npm";
    tt::writeText(npmScript, "#!/usr/bin/env " + node.string() + "\nread x\n");
    ::chmod(pipScript.c_str(), 0755);
    ::chmod(npmScript.c_str(), 0755);
    // This folder is never created here, so the in-use result at the end rests on the argument's
    // text alone.
    const std::string target = (dir / "site-packages").string();
    ChildProcess pip({.program = pipScript, .arguments = {pipScript.string(), "install", "--target", target}});
    ChildProcess npm({.program = npmScript, .arguments = {"npm", "ci"}});
    ASSERT_TRUE(pip.started());
    ASSERT_TRUE(npm.started());
    // npm's "env" starts its interpreter a moment after the child has started: wait for it.
    const auto npmRunsNode = [&] {
        for (const auto& entry : ProcessList::all())
            if (entry.pid == npm.pid()) return entry.name == "node";
        return false;
    };
    // At most 500 waits of 10 ms, about 5 seconds; running out is left to the checks below.
    for (int tries = 0; tries < 500 && !npmRunsNode(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Without this flag the loop would pass with the pip process missing from the list.
    bool listed = false;
    for (const auto& entry : ProcessList::all()) {
        if (entry.pid != pip.pid()) continue;
        listed = true;
        EXPECT_EQ(entry.name, "python3");
        EXPECT_EQ(entry.scriptName, "pip");
    }
    EXPECT_TRUE(listed);

    const auto readings = SystemConditions().read();
    EXPECT_TRUE(readings.busyTools.count("pip"));
    EXPECT_TRUE(readings.busyTools.count("npm"));
    EXPECT_TRUE(readings.processNames.count("pip"));
    EXPECT_TRUE(readings.processNames.count("python3"));
    // The kernel replaces a script's first argument with the interpreter's path and the script's
    // own path, so the line begins with those two.
    const std::vector<std::string> line{python.string(), pipScript.string(), "install", "--target", target};
    EXPECT_NE(std::find(readings.processArguments.begin(), readings.processArguments.end(), line),
              readings.processArguments.end());
    // An item named in the tool's arguments reads as in use.
    BusyItems::ItemFacts item{"Packages", "other", std::filesystem::path(target), std::nullopt};
    const auto found = BusyItems::inUse(item, readings);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->reason, "A program running now is using it.");
}

TEST(SystemConditions, FindsTheScriptAmongTheArguments) {
    TempDir dir;
    tt::writeText(dir / "tools/run", "#!/bin/sh\n");
    // A regular file without "#!". The pipe made next has no writer, so a plain open for reading
    // would block and hang the test.
    tt::writeText(dir / "data.txt", "plain\n");
    ::mkfifo((dir / "pipe").c_str(), 0644);
    const std::string folder = dir.path().string();
    // The first argument is the interpreter, so tools/run alone gives nothing. A missing file, a
    // pipe and a folder are passed over and the search goes on, while data.txt ends it. Relative
    // paths start from folder.
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {{"sh", "-e", "tools/run", "x"}, "run"},
        {{"sh", (dir / "tools/run").string()}, "run"},
        // The first existing file decides; one without "#!" is no script.
        {{"sh", "data.txt", "tools/run"}, ""},
        {{"sh", "missing", "pipe", "tools", "tools/run"}, "run"},
        {{"tools/run"}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::Processes::scriptName(c.arguments, folder), c.expected) << c.arguments[1 % c.arguments.size()];

    using platform::Processes::named;
    // The kernel named it after the script: the interpreter's name comes back.
    EXPECT_EQ(named(7, "pip", "/opt/py/python3.11", {"/usr/bin/python3", "/usr/bin/pip"}, "pip"),
              (platform::Processes::Process{7, "python3.11", "pip"}));
    // Without a program path, the file name of the first argument is used.
    EXPECT_EQ(named(7, "pip", "", {"/usr/bin/python3", "/usr/bin/pip"}, "pip").name, "python3");
    // Linux cuts process names to 15 characters, so a-long-tool-nam has to match the 16 of
    // a-long-tool-name.
    EXPECT_EQ(named(7, "a-long-tool-nam", "/usr/bin/ruby", {"ruby", "/x/a-long-tool-name"}, "a-long-tool-name").name,
              "ruby");
    // Started through env: the kernel already names the interpreter.
    EXPECT_EQ(named(7, "node", "/usr/bin/node", {"node", "/usr/bin/npm"}, "npm"),
              (platform::Processes::Process{7, "node", "npm"}));
    EXPECT_EQ(named(7, "sleep", "/bin/sleep", {"sleep", "5"}, ""), (platform::Processes::Process{7, "sleep", ""}));
}

// The answer has three states: true on outside power, false on battery, no value when nothing
// tells. An online USB charger counts like mains. A battery with scope Device belongs to an
// accessory, so alone it leaves the question open instead of meaning battery power.
TEST(PowerSources, ReadsTheSupplyTree) {
    struct Supply {
        std::string name, type, online, scope;
    };
    struct Case {
        std::string label;
        std::vector<Supply> supplies;
        std::optional<bool> expected;
    } cases[] = {
        {"no supplies", {}, std::nullopt},
        {"mains online", {{"AC", "Mains", "1", ""}, {"BAT0", "Battery", "", ""}}, true},
        {"mains offline, battery", {{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", ""}}, false},
        {"battery only", {{"BAT0", "Battery", "", ""}}, false},
        {"usb-c charger", {{"ucsi", "USB", "1", ""}, {"BAT0", "Battery", "", ""}}, true},
        {"mouse battery on a desktop", {{"hidpp_battery_0", "Battery", "", "Device"}}, std::nullopt},
        {"mains online, mouse battery", {{"AC", "Mains", "1", ""}, {"hid", "Battery", "", "Device"}}, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        tt::makeFolder(dir / "power_supply");
        for (const auto& s : c.supplies) {
            tt::writeText(dir / ("power_supply/" + s.name + "/type"), s.type + "\n");
            // A file is written only for a filled-in field, as the batteries here have no online
            // file. The line feed is part of the content, so the reader must allow for it.
            if (!s.online.empty()) tt::writeText(dir / ("power_supply/" + s.name + "/online"), s.online + "\n");
            if (!s.scope.empty()) tt::writeText(dir / ("power_supply/" + s.name + "/scope"), s.scope + "\n");
        }
        EXPECT_EQ(platform::PowerSources::onACPower(dir / "power_supply"), c.expected) << c.label;
    }
    EXPECT_EQ(platform::PowerSources::onACPower("/nonexistent/power_supply"), std::nullopt);
}
