/*
 * These tests check which files count as identical, which copy is kept and why, and how repeated
 * values are marked. Keeper rules are tried on made-up facts without touching the disk; the
 * searches run on files whose bytes are laid out so that a comparison of size or opening bytes
 * alone would give wrong groups. A search takes roots, a policy and optional cancel and progress
 * hooks, and returns groups whose first copy is the keeper. The last test covers the helper that
 * marks later repeats, with hashes made to collide.
 */
#include "core/finders/duplicate_finder.h"
#include "core/finders/seen_before.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/protection_policy.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

#include <sys/stat.h>

#include <fstream>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

// The file needn't exist and its size is left unset, because the choice of keeper is tested on
// paths and times alone.
FileFacts facts(const std::string& path, double modified, std::optional<int64_t> created = std::nullopt) {
    FileFacts f;
    f.url = path;
    f.modified = modified;
    if (created) f.created = Date(std::chrono::seconds(*created));
    return f;
}

// Bytes that differ from file to file only where `mark` says.
void writeBytes(const fs::path& path, size_t size, std::optional<size_t> mark = std::nullopt) {
    std::string bytes(size, 'x');
    // Every 97th byte becomes a letter that depends only on its position, so two files of one size
    // without a mark are identical.
    for (size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>('a' + (i / 97) % 26);
    // The pattern holds only lower-case letters, so '!' changes the byte wherever it lands. The
    // mark must be below the size.
    if (mark) bytes[*mark] = '!';
    tt::makeFolder(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before a search reads them.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(KeeperChoice, OrdersCopiesAndSaysWhy) {
    // Each case sets one rule against another. In the second, the copy in Documents is newer (9
    // against 1) and still wins, so being outside Downloads outranks age.
    struct Case {
        std::vector<FileFacts> copies;
        std::string keeper;
        std::string reason;
    } cases[] = {
        {{facts("/u/Documents/Report copy.pdf", 5), facts("/u/Documents/Report.pdf", 5)},
         "/u/Documents/Report.pdf",
         "Kept: its name isn't a copy's, the oldest."},
        {{facts("/u/Downloads/Report.pdf", 1), facts("/u/Documents/Report.pdf", 9)},
         "/u/Documents/Report.pdf",
         "Kept: not in Downloads."},
        // The creation date wins over the modification time; then the shorter path, then text order.
        {{facts("/u/a/x.txt", 1, 50), facts("/u/b/x.txt", 9, 40)}, "/u/b/x.txt", "Kept: the oldest."},
        {{facts("/u/longer/x.txt", 3), facts("/u/b/x.txt", 3), facts("/u/a/x.txt", 3)},
         "/u/a/x.txt",
         "Kept: the oldest."},
    };
    for (const auto& c : cases) {
        auto [ordered, reason] = KeeperChoice::order(c.copies);
        EXPECT_EQ(ordered.front().url, c.keeper);
        EXPECT_EQ(reason, c.reason);
    }
    // The marker must end the name, with a space, underscore or hyphen before "copy" in either
    // case, and may be followed by a number.
    for (std::string name : {"Report (2)", "Report copy", "Report Copy 3", "Report_copy", "Report-copy"})
        EXPECT_TRUE(KeeperChoice::looksLikeCopy(name)) << name;
    // "photo(2)" fails for want of a space before the bracket, and "copy of Report" because the
    // word is at the start.
    for (std::string name : {"copycat", "photo(2)", "Report", "copy of Report"})
        EXPECT_FALSE(KeeperChoice::looksLikeCopy(name)) << name;

    DuplicateGroup group{"h", 3, {facts("/a", 1), facts("/b", 2), facts("/c", 3)}, "Kept: the oldest."};
    const DuplicateGroup before = group;
    // A path that isn't in the group, or is already the keeper, changes nothing, not even the
    // reason.
    group.keep("/nowhere");
    group.keep("/a");
    EXPECT_EQ(group, before);
    group.keep("/c");
    EXPECT_EQ(group.keeper().url, "/c");
    // The new keeper swaps places with the old one, so /a takes the third place and /b stays where
    // it was.
    EXPECT_EQ(group.copies[2].url, "/a");
    EXPECT_EQ(group.keepReason, "You chose to keep this copy.");
    EXPECT_EQ(group.extras().size(), 2u);
}

TEST(DuplicateFinder, GroupsOnlyFilesReadToTheEnd) {
    TempDir home("home");
    const fs::path docs = home / "Documents";
    writeBytes(docs / "big/a.bin", 200'000);
    writeBytes(docs / "big/a copy.bin", 200'000);
    // Byte 100,000 of 200,000 lies outside both the first and the last 65,536, so comparing only
    // the ends would wrongly call this file a copy.
    writeBytes(docs / "big/middle.bin", 200'000, 100'000);  // differs only in the middle
    writeBytes(docs / "mid/b.bin", 100'000, 70'000);
    writeBytes(docs / "mid/c.bin", 100'000, 70'001);  // differs after the first 64 KiB
    // These two are identical but below the first search's floor of 100 bytes. They form the
    // second group once the floor drops to one byte.
    writeBytes(docs / "small/one.txt", 10);
    writeBytes(docs / "small/two.txt", 10);
    // A hard link is another name for the same data, so it must not be offered as an extra copy.
    tt::makeHardLink(docs / "big/a.bin", docs / "linked.bin");
    const ProtectionPolicy policy = tt::homePolicy(home.path());

    // Progress may come from any thread.
    std::mutex lock;
    std::vector<std::string> messages;
    // The second root lies inside the first, so its files are reached twice and must still be
    // counted once.
    DuplicateReport report = DuplicateFinder(100).find({docs, docs / "big"}, policy, nullptr, [&](const std::string& m) {
        std::lock_guard guard(lock);
        messages.push_back(m);
    });
    ASSERT_EQ(report.groups.size(), 1u);
    const DuplicateGroup& group = report.groups[0];
    EXPECT_EQ(group.size, 200'000);
    ASSERT_EQ(group.copies.size(), 2u);
    EXPECT_EQ(group.keeper().url, docs / "big/a.bin");
    EXPECT_EQ(group.extras()[0].url, docs / "big/a copy.bin");
    // Only the start of the reason is compared, because what follows can depend on the times at
    // which the files were written.
    EXPECT_EQ(group.keepReason.rfind("Kept: its name isn't a copy's", 0), 0u) << group.keepReason;
    EXPECT_EQ(report.filesExamined, 5);  // the hard link and the small files are not counted
    EXPECT_EQ(report.extraCopies(), 1);
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(messages.front(), "Listing ~/Documents");

    // Every size counts from one byte up, whatever floor is asked for.
    EXPECT_EQ(DuplicateFinder(0).minimumBytes, 1);
    EXPECT_EQ(DuplicateFinder(-5).minimumBytes, 1);
    EXPECT_EQ(DuplicateFinder(0).find({docs}, policy).groups.size(), 2u);

    // A cancel from the progress callback stops the search with what it had.
    CancelFlag cancel;
    // The flag is raised at the first message about comparing, before a group has been confirmed,
    // so the report is marked as cancelled and holds no groups.
    report = DuplicateFinder(1).find({docs}, policy, &cancel, [&](const std::string& m) {
        if (m.rfind("Comparing ", 0) == 0) cancel.cancel();
    });
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.groups.empty());
}

TEST(DuplicateFinder, AnUnreadableCopyIsCountedAndLeftOut) {
    TempDir home("home");
    const fs::path docs = home / "Documents";
    writeBytes(docs / "a.bin", 5'000);
    writeBytes(docs / "b.bin", 5'000);
    writeBytes(docs / "c.bin", 5'000);
    ::chmod((docs / "c.bin").c_str(), 0);
    ::chmod(home.path().c_str(), 0755);
    ::chmod(docs.c_str(), 0755);
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    // Root can read a file whatever its mode, so the search runs as an unprivileged user; the
    // folders were opened up above so that this user can reach the files. The verdict comes back
    // as a status, 0 for success.
    const int status = tt::runAsNobody([&] {
        const DuplicateReport report = DuplicateFinder(1).find({docs}, policy);
        // All three files have one size, so c.bin is a candidate until reading it fails. The other
        // two must still form their group.
        const bool ok = report.unreadable == 1 && report.groups.size() == 1 && report.groups[0].copies.size() == 2;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST(DuplicateFinder, FoldedNamesCountOnceAndFactsAreTheFilesOwn) {
    TempDir home("home");
    const fs::path docs = home / "Documents";
    // "Same.bin" and "same.bin" have one key: the second one listed is passed over.
    writeBytes(docs / "Same.bin", 3'000);
    writeBytes(docs / "other.bin", 3'000);
    writeBytes(docs / "same.bin", 3'000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    const DuplicateReport report = DuplicateFinder(1).find({docs}, policy);
    ASSERT_EQ(report.groups.size(), 1u);
    std::vector<fs::path> urls;
    for (const auto& copy : report.groups[0].copies) urls.push_back(copy.url);
    EXPECT_EQ(urls, (std::vector<fs::path>{docs / "Same.bin", docs / "other.bin"}));
    // The count is 2, not 3: a name passed over for its key is left out of it as well.
    EXPECT_EQ(report.filesExamined, 2);
    // The group's facts are those of the files themselves.
    EXPECT_EQ(report.groups[0].copies[1], *FileFacts::of(docs / "other.bin"));
}

TEST(SeenBefore, MarksLaterEqualValuesEvenWhenHashesCollide) {
    const std::vector<std::string> values{"a", "b", "a", "c", "b", "d", "a", "c"};
    // A value's first appearance stays 0 and later ones get 1: "a" is at 0, 2 and 6, so only 2 and
    // 6 are marked.
    const std::vector<char> expected{0, 0, 1, 0, 1, 0, 1, 1};
    // A real hash, every value on one hash, and two hashes shared out unevenly.
    const std::vector<std::function<uint64_t(size_t)>> hashes{
        [&](size_t i) { return uint64_t{std::hash<std::string>()(values[i])}; },
        [](size_t) { return uint64_t{7}; },
        [&](size_t i) { return uint64_t{values[i] < "c" ? 1u : 2u}; }};
    // The hash may only narrow the search, and equality decides. With every value on 7 the result
    // must be the same, as it must with five values on one hash and three on the other.
    for (const auto& hashOf : hashes)
        EXPECT_EQ(seenBefore(values.size(), hashOf, [&](size_t a, size_t b) { return values[a] == values[b]; }), expected);
    EXPECT_TRUE(seenBefore(0, hashes[0], [](size_t, size_t) { return true; }).empty());

    // Enough values to fill the table many times over.
    std::vector<char> many = seenBefore(
        100'000, [](size_t i) { return uint64_t{i % 1000}; }, [](size_t a, size_t b) { return a % 1000 == b % 1000; });
    // There are 1,000 distinct values, each repeated 100 times. The first 1,000 entries are all
    // new, and the other 99,000 are all repeats.
    EXPECT_EQ(std::count(many.begin(), many.begin() + 1000, 1), 0);
    EXPECT_EQ(std::count(many.begin() + 1000, many.end(), 1), 99'000);
}
