/*
 * Checks the totals AdminStores::measure gives for stores below a data root and for the homes of
 * other accounts, on a tree made in a temporary folder. Files that must be left out are 1 MiB each
 * and those that count are small, so a total under 1 MiB shows that none of the large ones was
 * added. The same tree is measured again with a deadline already past and with no users folder.
 * The JSON form and the wordings are checked apart.
 */
#include "core/helperlink/admin_stores.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Gives -1 for a missing id. That would pass an upper bound, so the list of ids is checked before
// the sizes.
int64_t totalOf(const std::vector<AdminStoreTotal>& totals, std::string_view id) {
    for (const auto& total : totals)
        if (total.id == id) return total.bytes;
    return -1;
}

std::vector<std::string> idsOf(const std::vector<AdminStoreTotal>& totals) {
    std::vector<std::string> ids;
    for (const auto& total : totals) ids.push_back(total.id);
    return ids;
}

}  // namespace

TEST(AdminStoresTest, MeasuresRealPlacesAndOtherAccountsButNeverTheNeverWalked) {
    TempDir dir("admin");
    const fs::path root = dir / "data";
    const fs::path users = dir / "Users";
    makeFile(root / ".Spotlight-V100" / "index", 64 * 1024);
    makeFolder(dir / "elsewhere");
    makeFile(dir / "elsewhere" / "big", 512 * 1024);
    makeSymlink(dir / "elsewhere", root / ".fseventsd");  // a link is no store
    makeFile(root / "private" / "var" / "db" / "oah" / "code", 32 * 1024);
    makeFile(root / "private" / "var" / "root" / "secret", 1024 * 1024);
    makeFile(root / "Library" / "Keychains" / "System.keychain", 1024 * 1024);
    makeFile(root / "Library" / "Caches" / "c", 16 * 1024);

    // Homes of two other accounts, the caller's own, root's and the shared folder.
    const bool root_ = ::geteuid() == 0;
    // Changing owners needs root. Without it every file belongs to the user running the test, so
    // the caller is given as the next id, which makes bob and carol other accounts. As root, 600
    // is free to be given to "me" below.
    const uint32_t caller = root_ ? 600 : ::getuid() + 1;
    makeFile(users / "bob" / "notes", 8 * 1024);
    makeFile(users / "bob" / ".ssh" / "id", 1024 * 1024);
    makeFile(users / "carol" / "Library" / "Keychains" / "login.keychain", 1024 * 1024);
    makeFile(users / "carol" / "photo", 8 * 1024);
    makeFile(users / "Shared" / "s", 1024 * 1024);
    // rootish keeps root as its owner. Shared gets an ordinary id, so it has to be recognised by
    // name, not by owner.
    if (root_) {
        makeFile(users / "me" / "mine", 1024 * 1024);
        makeFile(users / "rootish" / "r", 1024 * 1024);
        ASSERT_EQ(::chown((users / "bob").c_str(), 501, 20), 0);
        ASSERT_EQ(::chown((users / "carol").c_str(), 502, 20), 0);
        ASSERT_EQ(::chown((users / "Shared").c_str(), 503, 20), 0);
        ASSERT_EQ(::chown((users / "me").c_str(), caller, 20), 0);
    }

    // Ten minutes is far more than this small tree needs, so every total should be complete.
    auto totals = AdminStores::measure(root, users, caller, std::chrono::system_clock::now() + std::chrono::minutes(10));
    EXPECT_EQ(idsOf(totals), (std::vector<std::string>{"spotlight", "rosetta", "private", "library", "accounts"}));
    for (const auto& total : totals) EXPECT_TRUE(total.complete) << total.id;
    EXPECT_GE(totalOf(totals, "spotlight"), 64 * 1024);
    EXPECT_LT(totalOf(totals, "private"), 1024 * 1024);  // root's home left out
    EXPECT_LT(totalOf(totals, "library"), 1024 * 1024);  // the keychains left out
    // The 8 KiB of bob's notes and the 8 KiB of carol's photo.
    EXPECT_GE(totalOf(totals, "accounts"), 16 * 1024);
    EXPECT_LT(totalOf(totals, "accounts"), 1024 * 1024);  // keys, own home, root's and "Shared" left out

    // One deadline for all: past, and every place still has a total, none complete.
    auto late = AdminStores::measure(root, users, caller, std::chrono::system_clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(idsOf(late), idsOf(totals));
    for (const auto& total : late) EXPECT_FALSE(total.complete) << total.id;

    // Only the caller's own home (or nothing to list): no accounts total at all.
    EXPECT_EQ(idsOf(AdminStores::measure(root, dir / "missing", caller, std::nullopt)),
              (std::vector<std::string>{"spotlight", "rosetta", "private", "library"}));
}

TEST(AdminStoresTest, TotalsJson) {
    nlohmann::json json = AdminStoreTotal{"versions", 5, false};
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"versions","bytes":5,"complete":false})"));
    // In turn: a missing field, text for a number, a fraction and a number for the id. Each must
    // throw; plain conversion by the JSON library would cut 5.5 down to 5 without a word.
    for (const char* bad : {R"({"id":"x","bytes":5})", R"({"id":"x","bytes":"5","complete":true})",
                            R"({"id":"x","bytes":5.5,"complete":true})", R"({"id":1,"bytes":5,"complete":true})"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<AdminStoreTotal>(), nlohmann::json::exception) << bad;
    }
    // A store added to or taken from the wordings changes this count.
    EXPECT_EQ(AdminStores::wording().size(), 9u);
    EXPECT_EQ(AdminStores::wording().at("accounts").first, "Other accounts on this Mac");
}
