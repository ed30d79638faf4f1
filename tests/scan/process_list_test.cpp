/*
 * Checks what ProcessList reads about running processes, and how DockerActivity sorts docker
 * command lines. Tests of live reading start a child with known arguments, environment, folder and
 * open file, then look it up by pid. The widenedName and parseBlocks tests feed in fixed text,
 * which covers cases a live process can't easily be made to show.
 */
#include "core/foundation/paths.h"
#include "core/scan/docker_activity.h"
#include "core/scan/process_list.h"
#include "platform/processes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tesset;
using tesset::testing::ChildProcess;
using tesset::testing::TempDir;
namespace tt = tesset::testing;

namespace {

// Takes a new process list on each call and returns a copy of the entry, or nothing when the pid
// isn't listed.
std::optional<ProcessList::Entry> findEntry(int32_t pid) {
    for (auto& entry : ProcessList::all()) {
        if (entry.pid == pid) return entry;
    }
    return std::nullopt;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

TEST(ProcessList, ReadsARealChildsArgumentsEnvironmentFolderAndOpenFile) {
    TempDir dir;
    tt::makeFolder(dir / "work");
    tt::writeText(dir / "work/held.txt", "x");
    // The system reports real paths, so links in the temporary folder's path are resolved before
    // comparing.
    const std::string folder = Paths::resolvingLinks((dir / "work").string());
    ChildProcess child({.program = "/bin/sleep",
                        .arguments = {"sleep", "60"},
                        .environment = {"VIRTUAL_ENV=/p/.venv", "OTHER=secret", "BARE", "VIRTUAL_ENV=/q/.venv"},
                        .folder = dir / "work",
                        .openFile = dir / "work/held.txt"});
    ASSERT_TRUE(child.started());

    auto entry = findEntry(child.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "sleep");

    auto read = ProcessList::argumentsAndEnvironment(child.pid(), {"VIRTUAL_ENV", "BARE"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->arguments, (std::vector<std::string>{"sleep", "60"}));
    // The later value wins; a bare name without "=" and names not asked for are left out.
    EXPECT_EQ(read->environment, (std::map<std::string, std::string>{{"VIRTUAL_ENV", "/q/.venv"}}));
    EXPECT_TRUE(ProcessList::argumentsAndEnvironment(child.pid(), {})->environment.empty());
    EXPECT_EQ(ProcessList::arguments(child.pid()), (std::vector<std::string>{"sleep", "60"}));

    const auto open = ProcessList::openPaths(child.pid());
    EXPECT_TRUE(contains(open, folder + "/held.txt"));
    // Descriptors such as pipes and sockets have no file path, so they must not turn up in the
    // list.
    EXPECT_TRUE(std::all_of(open.begin(), open.end(), [](const std::string& p) { return p.front() == '/'; }));
    EXPECT_TRUE(contains(ProcessList::workingDirectories(), folder));
    EXPECT_FALSE(contains(ProcessList::workingDirectories(), "/"));

    // Once the process is gone, nothing is read and nothing fails.
    const int32_t gone = child.pid();
    child.stop();
    EXPECT_FALSE(ProcessList::argumentsAndEnvironment(gone, {"VIRTUAL_ENV"}));
    EXPECT_TRUE(ProcessList::openPaths(gone).empty());
}

TEST(ProcessList, DeletedOpenFileLosesTheKernelsMark) {
    TempDir dir;
    tt::writeText(dir / "gone.txt", "x");
    // Resolved while the file still exists. After the removal Linux shows the open file's path
    // with " (deleted)" at the end, and openPaths must return it without that.
    const std::string file = Paths::resolvingLinks((dir / "gone.txt").string());
    ChildProcess child({.program = "/bin/sleep", .arguments = {"sleep", "60"}, .openFile = dir / "gone.txt"});
    ASSERT_TRUE(child.started());
    std::filesystem::remove(dir / "gone.txt");
    EXPECT_TRUE(contains(ProcessList::openPaths(child.pid()), file));
}

TEST(ProcessList, LongExecutableNameIsNotCutToFifteenBytes) {
    TempDir dir;
    // Linux keeps only 15 bytes of a process name, which would leave "qemu-system-aar" of these
    // 19.
    const auto program = tt::copyProgram("/bin/sleep", dir / "bin/qemu-system-aarch64");
    ChildProcess child({.program = program, .arguments = {program.string(), "60"}});
    ASSERT_TRUE(child.started());
    auto entry = findEntry(child.pid());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "qemu-system-aarch64");
}

TEST(ProcessList, WidensOnlyACutName) {
    using platform::Processes::widenedName;
    // A name of 15 bytes may have been cut, so it is replaced by the file name of exe or argv0 if
    // that begins with it. "something-long1" is also 15 bytes long, but neither candidate begins
    // with it, so it stays.
    struct Case {
        std::string comm, exe, argv0, expected;
    } cases[] = {
        {"qemu-system-aar", "/usr/bin/qemu-system-aarch64", "x", "qemu-system-aarch64"},
        {"qemu-system-aar", "/usr/bin/qemu-system-aarch64 (deleted)", "", "qemu-system-aarch64"},
        // Started through a link of another name: argv[0] tells.
        {"Android Emulato", "/opt/real/emu", "/opt/Android Emulator", "Android Emulator"},
        {"something-long1", "/bin/other", "/bin/different", "something-long1"},
        // Short names are kept as the kernel gives them, even when the executable is named otherwise.
        {"python3", "/usr/bin/python3.11", "python3", "python3"},
    };
    for (const auto& c : cases) EXPECT_EQ(widenedName(c.comm, c.exe, c.argv0), c.expected) << c.comm;
}

TEST(ProcessList, ParsesBlocks) {
    using ProcessList::parseBlocks;
    using namespace std::literals;
    // The sv suffix keeps the zero bytes; a plain C string would end after "A=1". The empty entry
    // closes the environment, so "/after-end" is ignored although a later value otherwise wins,
    // and the entry without "=" doesn't replace "/x".
    const auto env = "A=1\0VIRTUAL_ENV=/x\0VIRTUAL_ENV\0\0VIRTUAL_ENV=/after-end\0"sv;
    // The byte FF isn't valid UTF-8 and becomes the replacement character, EF BF BD. The last
    // argument counts even without a closing zero byte.
    auto parsed = parseBlocks("prog\0a\xff\0last-unterminated"sv, env, {"VIRTUAL_ENV"});
    EXPECT_EQ(parsed.arguments, (std::vector<std::string>{"prog", "a\xEF\xBF\xBD", "last-unterminated"}));
    EXPECT_EQ(parsed.environment, (std::map<std::string, std::string>{{"VIRTUAL_ENV", "/x"}}));
    EXPECT_TRUE(parseBlocks("prog", env, {}).environment.empty());
}

TEST(DockerActivity, DescribesHeavyWork) {
    struct Case {
        // Options are skipped along with their values, so "--context remote" doesn't hide "image
        // pull". A program called docker-compose or docker-buildx supplies the first word itself,
        // and a repeated "compose" is not doubled. Light commands such as "run" and "image ls", a
        // lone "image" and an empty list give nothing.
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    } cases[] = {
        {{"/usr/local/bin/docker", "build", "."}, "docker build"},
        {{"docker", "--context", "remote", "image", "pull", "alpine"}, "docker image pull"},
        {{"docker", "--log-level=debug", "system", "prune"}, "docker system prune"},
        {{"docker-compose", "-f", "stack.yml", "pull"}, "docker compose pull"},
        {{"/usr/libexec/docker/cli-plugins/docker-buildx", "build"}, "docker buildx build"},
        {{"docker-compose", "compose", "push"}, "docker compose push"},
        {{"docker", "run", "alpine"}, std::nullopt},
        {{"docker", "compose", "up"}, std::nullopt},
        {{"docker", "image", "ls"}, std::nullopt},
        {{"docker", "image"}, std::nullopt},
        {{"docker", "-v"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // back() on an empty vector is undefined, and the last case has no arguments.
        EXPECT_EQ(DockerActivity::heavyWork(c.arguments), c.expected)
            << (c.arguments.empty() ? "" : c.arguments.back());
    }
}
