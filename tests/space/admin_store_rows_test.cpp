/*
 * Checks how totals for stores that need an administrator to read become read-only explorer rows.
 * Totals go in together with the bytes already measured for the private and library folders, and
 * those bytes are taken off so that nothing is counted twice. Rows left with nothing drop out.
 */
#include "core/foundation/data_volume.h"
#include "core/space/admin_store_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tesset {
namespace {

constexpr int64_t GB = 1'000'000'000;

// Reads fixedID without testing it, so it fits only rows that have one, as the rows here do.
std::vector<std::string> ids(const std::vector<ExplorerEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(*row.fixedID);
    return out;
}

TEST(AdminStoreRows, ReadOnlyRowInTheTotalsOrder) {
    EXPECT_TRUE(AdminStores::rows({}, 0, 0).empty());

    // Two of the four totals vanish: elsewhere isn't a store with a row, and spotlight has 0
    // bytes. The flag is the reverse of the row's incomplete: false for versions gives an
    // incomplete row, true for events a complete one.
    const auto rows = AdminStores::rows(
        {{"versions", 3 * GB, false}, {"elsewhere", GB, true}, {"spotlight", 0, true}, {"events", 7, true}}, 0, 0);
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"admin:versions", "admin:events"}));

    ExplorerEntry expected(DataVolume::root(), "Document versions", ExplorerEntry::Kind::reported, std::nullopt,
                           ExplorerEntry::Access::closed(AdminStores::wording().at("versions").second), 3 * GB,
                           "macOS looks after this.");
    expected.fixedID = "admin:versions";
    expected.incomplete = true;
    EXPECT_EQ(rows[0], expected);
    EXPECT_FALSE(rows[0].opens());
    EXPECT_FALSE(rows[1].incomplete);
}

TEST(AdminStoreRows, NetBytesOfPrivateAndLibrary) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        std::vector<AdminStoreTotal> totals;
        int64_t measuredPrivate, measuredLibrary;
        std::optional<int64_t> privateRow, libraryRow;
    };
    // In the first case private is 10 GB less 2 GB of rosetta less 3 GB already shown, so 5 GB,
    // and library is 9 less 4, also 5. Where 5 less 6 or 1 less 1 leaves nothing, no row is
    // expected. In the last case subtracting a negative figure from the largest int64_t would
    // overflow, so the result has to stay at that maximum.
    const std::vector<Case> cases{
        {"rosetta and the shown part leave private",
         {{"rosetta", 2 * GB, true}, {"private", 10 * GB, true}, {"library", 9 * GB, true}}, 3 * GB, 4 * GB, 5 * GB,
         5 * GB},
        {"no rosetta: only the shown part", {{"private", 10 * GB, true}}, 3 * GB, 0, 7 * GB, std::nullopt},
        {"the first rosetta counts",
         {{"private", 10 * GB, true}, {"rosetta", GB, true}, {"rosetta", 4 * GB, true}}, 0, 0, 9 * GB, std::nullopt},
        {"library shown in full already", {{"library", 5 * GB, true}}, 0, 6 * GB, std::nullopt, std::nullopt},
        {"private all rosetta", {{"private", GB, true}, {"rosetta", GB, true}}, 0, 0, std::nullopt, std::nullopt},
        {"odd figures don't wrap", {{"private", max, true}, {"rosetta", -GB, true}, {"library", max, true}}, -GB,
         std::numeric_limits<int64_t>::min(), max, max},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so an unset value means that no such row came back, which differs
        // from a row of 0 bytes.
        std::optional<int64_t> privateRow, libraryRow;
        for (const auto& row : AdminStores::rows(c.totals, c.measuredPrivate, c.measuredLibrary)) {
            if (row.fixedID == "admin:private") privateRow = row.bytes;
            if (row.fixedID == "admin:library") libraryRow = row.bytes;
        }
        EXPECT_EQ(privateRow, c.privateRow) << c.what;
        EXPECT_EQ(libraryRow, c.libraryRow) << c.what;
    }
}

}  // namespace
}  // namespace tesset
