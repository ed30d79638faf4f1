#include "core/scan/system_conditions.h"
#include "platform/power_sources.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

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

SystemConditions::RunningTools runOver(const std::vector<FakeProcess>& table, std::vector<int32_t>* readPids = nullptr) {
    std::vector<ProcessList::Entry> entries;
    for (size_t i = 0; i < table.size(); ++i) entries.push_back({static_cast<int32_t>(i + 1), table[i].name});
    return SystemConditions::runningTools(entries, [&](int32_t pid, const std::set<std::string>& keys)
                                                       -> std::optional<ProcessList::ArgumentsAndEnvironment> {
        if (readPids) readPids->push_back(pid);
        const auto& process = table.at(static_cast<size_t>(pid - 1));
        if (!process.readable) return std::nullopt;
        ProcessList::ArgumentsAndEnvironment out{process.arguments, {}};
        for (const auto& [name, value] : process.environment) {
            if (keys.count(name)) out.environment[name] = value;
        }
        return out;
    });
}

}  // namespace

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
    ChildProcess npm({.program = node, .arguments = {"node", "-c", "read x", "/lib/npm/bin/npm-cli.js"}});
    ASSERT_TRUE(pip.started());
    ASSERT_TRUE(npm.started());

    const auto readings = SystemConditions().read();
    EXPECT_TRUE(readings.busyTools.count("pip"));
    EXPECT_TRUE(readings.busyTools.count("npm"));
    EXPECT_TRUE(readings.processNames.count("python3"));
    EXPECT_TRUE(readings.openFiles.empty());
    EXPECT_FALSE(readings.idleSeconds);
    const std::vector<std::string> expected{"python3", "-c", "read x", "-m", "pip", "install", "/p/.venv/"};
    EXPECT_NE(std::find(readings.processArguments.begin(), readings.processArguments.end(), expected),
              readings.processArguments.end());
}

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
            if (!s.online.empty()) tt::writeText(dir / ("power_supply/" + s.name + "/online"), s.online + "\n");
            if (!s.scope.empty()) tt::writeText(dir / ("power_supply/" + s.name + "/scope"), s.scope + "\n");
        }
        EXPECT_EQ(platform::PowerSources::onACPower(dir / "power_supply"), c.expected) << c.label;
    }
    EXPECT_EQ(platform::PowerSources::onACPower("/nonexistent/power_supply"), std::nullopt);
}
