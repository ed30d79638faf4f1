#include "core/helperlink/cron_removal.h"
#include "core/helperlink/cron_tab_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;

namespace {

// Every table of up to `most` lines drawn from `bodies`, each line ending in LF or CR LF, the last
// one also in nothing.
std::vector<std::string> tables(const std::vector<std::string>& bodies, size_t most) {
    std::vector<std::string> out;
    std::vector<std::string> partial{""};
    const std::vector<std::string> endings{"\n", "\r\n"};
    for (size_t lines = 1; lines <= most; ++lines) {
        std::vector<std::string> longer;
        for (const auto& start : partial) {
            for (const auto& body : bodies) {
                for (const auto& ending : endings) longer.push_back(start + body + ending);
                out.push_back(start + body);  // unterminated: always last
            }
        }
        for (const auto& table : longer) out.push_back(table);
        partial = std::move(longer);
    }
    return out;
}

}  // namespace

// Any line of any such table, turned off and put back, gives the table back byte for byte; off
// twice, the two come back in the reverse order; a put-back into a table that holds it adds nothing.
TEST(CronRoundTripTest, EveryTableComesBackByteForByte) {
    // Blanks around a job, a repeat of it under another MAILTO, an empty line, a comment in Latin-1.
    const std::vector<std::string> bodies{"@daily /bin/a", "  @daily /bin/a\t", "MAILTO=x", "", "# caf\xe9", "@hourly /bin/b"};
    const auto all = tables(bodies, 4);
    ASSERT_GT(all.size(), 30000u);
    size_t trips = 0;
    for (const auto& table : all) {
        for (const std::string line : {"@daily /bin/a", "@hourly /bin/b", "MAILTO=x", "# caf\xe9"}) {
            auto first = CronRemoval::removal(line, table);
            if (!first) continue;
            ++trips;
            ASSERT_EQ(CronRemoval::puttingBack(line, first->kept, first->text, first->place), table)
                << "table: " << ::testing::PrintToString(table) << " line: " << line;
            ASSERT_EQ(CronRemoval::puttingBack(line, first->kept, table, first->place), std::nullopt) << table;
            auto second = CronRemoval::removal(line, first->text);
            if (!second) continue;
            auto back = CronRemoval::puttingBack(line, second->kept, second->text, second->place);
            ASSERT_TRUE(back);
            ASSERT_EQ(CronRemoval::puttingBack(line, first->kept, *back, first->place), table)
                << ::testing::PrintToString(table);
        }
    }
    EXPECT_GT(trips, 50000u);
}

// Through the store: a job standing twice, each under its own MAILTO, comes back twice whichever
// record goes back first, and the table is again what it was.
TEST(CronRoundTripTest, AJobStandingTwiceComesBackTwiceInEitherOrder) {
    TempDir dir("cronrt");
    const std::string tabs = (dir / "tabs").string();
    makeFolder(tabs);
    CronTabStore store{tabs, (dir / "Holding").string()};
    const std::string table = "MAILTO=a\r\n  @daily /bin/job\r\nMAILTO=b\n@daily /bin/job";
    const std::string path = tabs + "/alice";
    for (const bool firstBackFirst : {true, false}) {
        SCOPED_TRACE(firstBackFirst ? "first back first" : "last back first");
        writeText(path, table);
        ::chmod(path.c_str(), 0600);
        const std::string first = store.turnOff("alice", "@daily /bin/job");
        const std::string second = store.turnOff("alice", "@daily /bin/job");
        EXPECT_EQ(readText(path), "MAILTO=a\r\nMAILTO=b\n");
        store.putBack(firstBackFirst ? first : second);
        store.putBack(firstBackFirst ? second : first);
        EXPECT_EQ(readText(path), table);
    }

    // A record that holds anything but that line with blanks around it is refused unwritten.
    writeText(dir / "Holding" / "cron-00000002-alice.json",
              R"({"user":"alice","line":"@daily /bin/job","bytes":"@daily /bin/job\n* * * * * /bin/evil","ending":"\n"})");
    EXPECT_THROW(store.putBack((dir / "Holding" / "cron-00000002-alice.json").string()), CronTabStore::Problem);
    EXPECT_EQ(readText(path), table);
}
