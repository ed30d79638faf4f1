/*
 * Checks two lookups over values built in memory: which installed apps are known backup apps, and
 * which cleanup items can be left out of backups. The first goes by app name; the second by tier,
 * by how the item comes back and by whether it has a URL, and also adds up the sizes.
 */
#include "core/scan/backup_app.h"
#include "core/scan/backup_exclusions.h"

#include <gtest/gtest.h>

using namespace tesset;

namespace {

InstalledApp app(const std::string& name) { return {name, std::nullopt, std::nullopt, "/Applications/" + name + ".app", std::nullopt}; }

std::vector<std::string> names(const std::vector<BackupApp>& apps) {
    std::vector<std::string> out;
    for (const auto& found : apps) out.push_back(found.name);
    return out;
}

// With no bytes the item has no size report at all, which is not the same as a report of zero.
CleanupItem item(const std::string& path, Tier tier, std::optional<Comeback> comeback, std::optional<int64_t> bytes,
                 bool withURL = true) {
    std::optional<SizeReport> size;
    if (bytes) {
        size = SizeReport{};
        size->freeableBytes = *bytes;
    }
    CleanupItem out("rule", path, path, withURL ? std::optional<std::filesystem::path>(path) : std::nullopt,
                    Ecosystem::files, tier, CleanupAction::moveToTrash(), "", "", {}, std::nullopt, size);
    out.comeback = comeback;
    return out;
}

}  // namespace

TEST(BackupApp, KnownNamesAndTheirVersions) {
    // A known name matches in any case, alone or followed by a space and more: "Arq 7" passes,
    // "Arqive" and "Backblazer" do not, nor does SuperDuper without its mark. The result is sorted
    // with capitals before small letters, so idrive comes last.
    const auto found = BackupApp::find({app("SuperDuper!"), app("Arqive"), app("ARQ"), app("Backblazer"),
                                        app("Arq 7"), app("CrashPlan PRO"), app("SuperDuper"), app("Backblaze"),
                                        app("Carbon Copy Cloner 6"), app("Mail"), app("idrive")});
    EXPECT_EQ(names(found), (std::vector<std::string>{"ARQ", "Arq 7", "Backblaze", "Carbon Copy Cloner 6",
                                                      "CrashPlan PRO", "SuperDuper!", "idrive"}));
    EXPECT_EQ(found.front().url, "/Applications/ARQ.app");
    EXPECT_EQ(found.front().id(), "/Applications/ARQ.app");
    EXPECT_TRUE(BackupApp::find({}).empty());
    EXPECT_TRUE(BackupApp::find({app("Mail"), app("Time Machine")}).empty());
}

TEST(BackupApp, EqualNamesKeepTheirOrder) {
    InstalledApp second = app("Arq");
    second.url = "/Users/me/Applications/Arq.app";
    // Sorting must be stable: the two Arq entries differ only in URL and stay in the order given.
    const auto found = BackupApp::find({app("SuperDuper!"), second, app("Arq")});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].url, "/Users/me/Applications/Arq.app");
    EXPECT_EQ(found[1].url, "/Applications/Arq.app");
}

TEST(BackupExclusions, ItemsThatComeBackWithoutABackup) {
    const std::vector<CleanupItem> items = {
        item("/nosize", Tier::safe, Comeback::rebuild, std::nullopt),
        item("/small", Tier::decision, Comeback::download, 10),
        item("/protected", Tier::protected_, Comeback::byItself, 900),
        item("/reinstall", Tier::safe, Comeback::reinstall, 800),
        item("/gone", Tier::safe, Comeback::gone, 700),
        item("/unknown", Tier::safe, std::nullopt, 600),
        item("/nourl", Tier::safe, Comeback::nothing, 500, false),
        item("/big", Tier::safe, Comeback::byItself, 300),
        item("/tie", Tier::safe, Comeback::nothing, 10),
        item("/Users/ann/Library/Caches/App/", Tier::safe, Comeback::byItself, 5),
    };
    // Largest first, with the unsized item last and counted as nothing: 300 + 10 + 10 + 5 = 325. A
    // decision item is taken like a safe one, a protected one is not, and the trailing slash is
    // dropped from the path.
    EXPECT_EQ(BackupExclusions::of(items),
              (BackupExclusions::Candidates{
                  {"/big", "/small", "/tie", "/Users/ann/Library/Caches/App", "/nosize"}, 325}));
    EXPECT_EQ(BackupExclusions::of({}), (BackupExclusions::Candidates{{}, 0}));
}
