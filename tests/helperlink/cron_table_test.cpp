#include "core/helperlink/cron_tab.h"
#include "core/helperlink/cron_tab_store.h"
#include "core/helperlink/helper_cron_table.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

TEST(HelperCronTableTest, ListsOnlyPlainFilesWithUserNames) {
    TempDir dir("tabs");
    writeText(dir / "bob", "@daily /bin/true\n");
    writeText(dir / "Bob", "");
    writeText(dir / ".hidden", "x");
    writeText(dir / "-dash", "x");
    writeText(dir / "with space", "x");
    writeText(dir / std::string(65, 'a'), "x");
    writeText(dir / "caf\xC3\xA9", "x");
    makeSymlink(dir / "bob", dir / "linked");
    makeFolder(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // would block a reader that waits
    // 300,000 bytes with a two-byte character split by the cut.
    std::string big(CronTabStore::readLimit - 1, 'x');
    big += "\xC3\xA9";
    big.resize(300000, 'y');
    writeText(dir / "big", big);

    auto tables = HelperCronTable::read(dir.path().string());
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0], (HelperCronTable{"Bob", ""}));
    EXPECT_EQ(tables[1].user, "big");
    EXPECT_EQ(tables[1].text, std::string(CronTabStore::readLimit - 1, 'x') + "\xEF\xBF\xBD");
    EXPECT_TRUE(tables[1].cut);  // and says so
    EXPECT_EQ(tables[2], (HelperCronTable{"bob", "@daily /bin/true\n"}));
    EXPECT_EQ(HelperCronTable::read((dir / "missing").string()), std::vector<HelperCronTable>{});

    // Exactly the limit is whole; one byte more is cut.
    TempDir edge("edge");
    writeText(edge / "whole", std::string(CronTabStore::readLimit, '#'));
    writeText(edge / "over", std::string(CronTabStore::readLimit + 1, '#'));
    auto edges = HelperCronTable::read(edge.path().string());
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_TRUE(edges[0].cut);
    EXPECT_EQ(edges[0].text.size(), CronTabStore::readLimit);
    EXPECT_FALSE(edges[1].cut);

    // The mark crosses to the caller; a table without it was read whole.
    const HelperCronTable cut{"big", "#", true};
    EXPECT_EQ(nlohmann::json(cut).dump(), R"({"cut":true,"text":"#","user":"big"})");
    EXPECT_EQ(nlohmann::json(HelperCronTable{"a", "#"}).dump(), R"({"text":"#","user":"a"})");
    EXPECT_EQ(nlohmann::json::parse(R"({"cut":true,"text":"#","user":"big"})").get<HelperCronTable>(), cut);
    EXPECT_FALSE(nlohmann::json::parse(R"({"text":"#","user":"a"})").get<HelperCronTable>().cut);
}

TEST(HelperCronTableTest, UserNames) {
    const std::string longest = "a" + std::string(60, '.') + "_-9";
    for (const std::string& good : {longest, std::string("_www"), std::string("a-b.c")}) {
        EXPECT_TRUE(HelperCronTable::isUserName(good)) << good;
    }
    for (const std::string& bad : {std::string(), longest + "x", std::string(".x"), std::string("-x"),
                                   std::string("a/b"), std::string(".."), std::string("j\xC3\xB6rg"),
                                   std::string("a\r\n"), std::string("a b")}) {
        EXPECT_FALSE(HelperCronTable::isUserName(bad)) << bad;
    }
}

TEST(CronTabStoreTest, ReadPlainTellsAFailedReadFromAnEmptyFile) {
    TempDir dir("plain");
    writeText(dir / "empty", "");
    makeSymlink(dir / "empty", dir / "link");
    EXPECT_EQ(CronTabStore::readPlain((dir / "empty").string()), (CronTabStore::Plain{"", std::nullopt}));
    EXPECT_EQ(CronTabStore::readPlain((dir / "link").string()), std::nullopt);
    EXPECT_EQ(CronTabStore::readPlain(dir.path().string()), std::nullopt);
    // A plain file whose read fails after the open: this process's memory at address 0.
    auto failed = CronTabStore::readPlain("/proc/self/mem");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->bytes, "");
    EXPECT_TRUE(failed->failure.has_value());
}

TEST(CronTabTest, LineEndsAndBlanks) {
    // Each CRLF line is one job, as cron runs it.
    auto crlf = CronTab::entries("MAILTO=me\r\n@daily /bin/a\r\n5 * * * * /bin/b  c\r\n", false);
    ASSERT_EQ(crlf.size(), 2u);
    EXPECT_EQ(crlf[0], (CronTab::Entry{"@daily /bin/a", "@daily", std::nullopt, "/bin/a"}));
    EXPECT_EQ(crlf[1], (CronTab::Entry{"5 * * * * /bin/b  c", "5 * * * *", std::nullopt, "/bin/b c"}));
    // Space separators other than the plain space are blanks at the ends, not between fields.
    auto wide = CronTab::entries("\xC2\xA0\t@hourly /bin/x\xE3\x80\x80\n\xE2\x80\x83# note\n", false);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].line, "@hourly /bin/x");
    // A first field with "=" that starts with a number of any script is a schedule field.
    EXPECT_EQ(CronTab::entries("\xD9\xA3=x * * * * cmd\n", false).size(), 1u);
    EXPECT_EQ(CronTab::entries("A=1 * * * * cmd\n", false).size(), 0u);
}
