// Running out of memory while a state file decodes says nothing of the file: it is "couldn't read"
// (kept as it is, never set aside or written over), not "doesn't decode".
#include "core/emptying/holding_runner.h"
#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "core/foundation/state_file.h"
#include "core/schedule/lazy_reinstall.h"
#include "core/schedule/schedule_store.h"
#include "core/schedule/trash_reminder.h"
#include "core/space/growth_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace tesset {
namespace {

namespace fs = std::filesystem;
using namespace testing;

struct Store {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> use;  // reads the file as the store's writers do, saving where they save
};

const std::vector<Store>& stores() {
    static const std::vector<Store> all{
        {"schedule state", "schedule-state.json", [](const fs::path& d) { ScheduleStore(d).updateState([](auto&) {}); }},
        {"schedule", "schedule.json", [](const fs::path& d) { ScheduleStore(d).updateSettings([](auto&) {}); }},
        {"growth history", "growth.json",
         [](const fs::path& d) {
             if (!GrowthStore{d}.save(GrowthHistory{})) throw Error("not saved");
         }},
        {"holding", "holding-state.json", [](const fs::path& d) { HoldingStore{d}.save(HoldingStore{d}.loadChecked()); }},
        {"reminders", "reminder-state.json",
         [](const fs::path& d) { ReminderStore{d}.save(ReminderStore{d}.loadChecked()); }},
        {"reinstall", "reinstall-state.json",
         [](const fs::path& d) { ReinstallStore{d}.save(ReinstallStore{d}.loadChecked()); }},
    };
    return all;
}

// Bytes a parser needs many times their size for: some 400,000 numbers in a list, within every
// small store's limit. As it stands the list isn't any store's form, so read with memory enough it
// is set aside.
std::string costlyJson() {
    std::string text = "[";
    for (int i = 0; i < 400'000; ++i) text += "0,";
    text += "0]";
    return text;
}

// The address space in use now, in bytes.
rlim_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

constexpr const char* childVariable = "TESSET_DECODE_MEMORY_CHILD";  // "<store index>:<support folder>"

// In a fresh process of this test program (so no heap freed by earlier tests is there to decode
// into), whose address space leaves room to read the file but not to decode it, the store is used.
TEST(StateDecodeMemory, Child) {
    const char* given = std::getenv(childVariable);
    if (!given) GTEST_SKIP() << "run by AFileThatRanOutOfMemoryDecodingIsKeptAsItIs";
    const std::string text = given;
    const Store& store = stores().at(std::stoul(text.substr(0, text.find(':'))));
    const fs::path support = text.substr(text.find(':') + 1);
    const rlimit limit{addressSpaceInUse() + 6 * 1024 * 1024, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
    ASSERT_EQ(StateFile::read(support / store.file, 16 * 1024 * 1024).kind, StateFile::Read::Kind::read)
        << "the file couldn't be read within the limit";
    try {
        store.use(support);
    } catch (const Error&) {
        // Said as a sentence, and nothing saved.
    }
}

int inFreshChild(std::size_t index, const fs::path& support) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string value = std::to_string(index) + ":" + support.string();
        ::setenv(childVariable, value.c_str(), 1);
        ::execl("/proc/self/exe", "test_foundation", "--gtest_filter=StateDecodeMemory.Child", "--gtest_brief=1",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StateDecodeMemory, AFileThatRanOutOfMemoryDecodingIsKeptAsItIs) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
    const std::string bytes = costlyJson();
    for (std::size_t index = 0; index < stores().size(); ++index) {
        const Store& store = stores()[index];
        SCOPED_TRACE(store.name);
        TempDir support("decode-memory");
        const fs::path file = support / store.file;
        writeText(file, bytes);
        ASSERT_EQ(inFreshChild(index, support.path()), 0);
        EXPECT_EQ(readText(file), bytes);
        EXPECT_FALSE(fs::exists(file.string() + ".unreadable"));

        // With memory enough, the same bytes are no store's and go aside (in a child, so this
        // process's heap doesn't grow by the decoding).
        const int decodes = runInChild([&] {
            try {
                store.use(support.path());
            } catch (const Error&) {
            }
            return fs::exists(file.string() + ".unreadable") || readText(file) != bytes ? 0 : 1;
        });
        EXPECT_EQ(decodes, 0) << "the fixture is the store's";
    }
}

}  // namespace
}  // namespace tesset
