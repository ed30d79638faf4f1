/*
 * Checks how a typed question becomes filters for old files, and how a model's answer is held to
 * what the question says. QuestionReading cuts the text into words and finds kinds, places, ages,
 * sizes and safety wording in them. AskedFilters first validates the model's raw values, then
 * grounds them in the question, dropping what the words don't support and adding what they state.
 * What was refused is kept as text in two lists, dropped for invalid values and unsupported for
 * ungrounded ones. The clock and calendar are passed in, so the answers stay the same whatever the
 * day.
 */
#include "core/foundation/calendar.h"
#include "core/kinds/asked_filters.h"
#include "core/kinds/question_reading.h"

#include <gtest/gtest.h>

using namespace tesset;
using K = PathKind;
using Words = std::vector<std::string>;

TEST(QuestionReading, Words) {
    // Apostrophes inside a word vanish, straight or curly. Before two digits they mark a year: '49
    // becomes 2049 and '50 becomes 1950, while '123 is just a number. A point is kept only between
    // digits, so 1.5 stays whole but the full stop after 2 goes. Case is lowered, but joined and
    // separate accents are not made alike.
    const std::pair<const char*, Words> cases[] = {
        {"Don\xE2\x80\x99t show me ZIPs from '19!", {"dont", "show", "me", "zips", "from", "2019"}},
        {"1.5 GB", {"1.5", "gb"}},
        {"it was 2.", {"it", "was", "2"}},
        {".5", {"5"}},
        {"rock'n'roll", {"rocknroll"}},
        {"'123", {"123"}},
        {"'90s", {"1990s"}},
        {"'49 and '50", {"2049", "and", "1950"}},
        {"1.2.3", {"1.2.3"}},
        {"Caf\xC3\xA9 CAFE\xCC\x81", {"caf\xC3\xA9", "cafe\xCC\x81"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(QuestionReading(text).words, expected) << text;
}

TEST(QuestionReading, MatchingPhrases) {
    // One lost letter or one swap of neighbours is forgiven. Two lost letters, as in abc for
    // abcde, or two swaps, as in badc for abcd, are not.
    EXPECT_TRUE(QuestionReading::nearly("instalers", "installers"));
    EXPECT_TRUE(QuestionReading::nearly("recieve", "receive"));
    EXPECT_FALSE(QuestionReading::nearly("abc", "abcde"));
    EXPECT_FALSE(QuestionReading::nearly("abcd", "badc"));
    using M = std::vector<QuestionReading::Match>;
    const auto find = [](const char* phrase, const char* question, bool exact) {
        return QuestionReading::find(phrase, QuestionReading(question).words, {}, exact);
    };
    // A match holds the indexes of its first and last word, so build folder* in "old build
    // folders" gives 1 and 2. The star lets a plural through even in exact mode, and a long phrase
    // also forgives a slip that the short cache doesn't.
    EXPECT_EQ(find("installer*", "instalers", false), (M{{0, 0}}));
    EXPECT_EQ(find("cache", "cahce", false), M{});
    EXPECT_EQ(find("screenshot*", "screenshots", false), (M{{0, 0}}));
    EXPECT_EQ(find("cache", "caches", true), M{});
    EXPECT_EQ(find("installer*", "installers", true), (M{{0, 0}}));
    EXPECT_EQ(find("build folder*", "old build folders", false), (M{{1, 2}}));
    EXPECT_EQ(find("", "old", false), M{});
    // The third argument lists words already taken. Index 2 is one of them, so only the first log
    // is found.
    EXPECT_EQ(QuestionReading::find("log", {"log", "x", "log"}, {2}, false), (M{{0, 0}}));
}

TEST(QuestionReading, LongQuestionsAreCappedAndReadInOnePass) {
    // The three inputs strain the reading in different ways: one endless word, a huge number of
    // words, and words whose length in bytes differs from their length in characters.
    const std::string digits(100000, '7');
    std::string manyWords;
    while (manyWords.size() < 5000000) manyWords += "zips ";
    std::string accented;
    while (accented.size() < 5000000) accented += "caf\xC3\xA9 ";
    // A lone word past the limit is cut to 1,000 characters. After other words, as on the next
    // line, the word that the limit cuts through is dropped whole, so no half word is read.
    EXPECT_EQ(QuestionReading(digits).words, Words{digits.substr(0, 1000)});
    EXPECT_EQ(QuestionReading("old zip files " + digits).words, (Words{"old", "zip", "files"}));
    // Each "zips " takes five characters, and 1,000 / 5 = 200.
    EXPECT_EQ(QuestionReading(manyWords).words.size(), 200u);
    // Each word with its space is five characters but six bytes. A limit counted in bytes would
    // leave about 166 words, so 200 shows that characters are counted.
    EXPECT_EQ(QuestionReading(accented).words.size(), 200u);
    const Calendar calendar = Calendar::utc();
    const Date now = IsoDate::fromUnix(1800000000);
    // Pointers, so the multi-megabyte strings aren't copied.
    const std::string* const questions[] = {&digits, &manyWords, &accented};
    for (const std::string* question : questions) {
        EXPECT_EQ(QuestionReading::lengthNotice(*question),
                  "The question is longer than 1,000 characters, so only its start was read.");
        const auto filters = AskedFilters::combined(*question, AskedFilters(), now, calendar);
        (void)AskedFilters::modelCouldAdd(*question, now, calendar);
        // Of the three questions only the one made of zips names a kind.
        EXPECT_EQ(filters.kinds.empty(), question != &manyWords);
    }
    // Exactly 1,000 characters is still within the limit, so there is no notice.
    EXPECT_EQ(QuestionReading::lengthNotice(digits.substr(0, 1000)), std::nullopt);
    // A long word is still a near match for nothing, and a short one still is.
    EXPECT_EQ(QuestionReading::find("installer*", {std::string(500, 'i'), "instalers"}, {}, false),
              (std::vector<QuestionReading::Match>{{1, 1}}));
}

TEST(QuestionReading, PlacesAndKinds) {
    struct Case {
        const char* question;
        std::optional<OldPlace> place;
        std::vector<K> kinds;
    };
    // Music is a place when a word such as folder or dir follows it, or when in or inside leads to
    // it; otherwise it means media. A word used for a place no longer counts as a kind, so "old
    // backup drive" names drives and not backups. With two places, the first in the question is
    // taken.
    const Case cases[] = {
        {"my music folder", OldPlace::music, {}},
        {"in music", OldPlace::music, {}},
        {"inside the music", OldPlace::music, {}},
        {"music dir", OldPlace::music, {}},
        {"old music", std::nullopt, {K::media}},
        {"the music", std::nullopt, {K::media}},
        {"music", std::nullopt, {K::media}},
        {"songs in my music folder", OldPlace::music, {K::media}},
        {"old music files", std::nullopt, {K::media}},
        {"files in Downloads and on the Desktop", OldPlace::downloads, {}},
        {"old backup drive", OldPlace::drives, {}},
        {"docker stuff", std::nullopt, {}},
        {"time machine", std::nullopt, {K::backup}},
        {"old zip files and crash logs", std::nullopt, {K::archive, K::log}},
    };
    for (const auto& c : cases) {
        const QuestionReading r(c.question);
        EXPECT_EQ(r.namedPlace(), c.place) << c.question;
        EXPECT_EQ(r.namedKinds(), c.kinds) << c.question;
    }
    const QuestionReading both("files in Downloads and on the Desktop");
    // supports is wider than namedPlace and namedKinds. It asks whether the words would bear out a
    // model's choice, so both places pass here. Likewise docker names no kind by itself but
    // supports developerTool.
    EXPECT_TRUE(both.supports(OldPlace::downloads));
    EXPECT_TRUE(both.supports(OldPlace::desktop));
    EXPECT_FALSE(both.supports(OldPlace::music));
    EXPECT_FALSE(QuestionReading("old backup drive").supports(K::backup));
    EXPECT_TRUE(QuestionReading("docker stuff").supports(K::developerTool));
    EXPECT_TRUE(QuestionReading("time machine").supports(K::appData));
}

TEST(QuestionReading, TimeSizeAndSafety) {
    // Fixed, so that "last year" means 2024.
    const int64_t thisYear = 2025;
    // An empty field means that nothing may be found, not that the field goes unchecked.
    struct Case {
        const char* question;
        std::optional<int64_t> year;
        std::optional<int> months;
        std::optional<int64_t> size;
    };
    // "Before 2020" gives 2019, the last year that fits. Years far outside the range, such as 1899
    // and 2101, give nothing. "Last year" is a calendar year, while "a year" and "the past year"
    // are 12 months. A bare 2019 doesn't state a year, because no word such as since or before
    // goes with it.
    const Case cases[] = {
        {"not opened since 2019", 2019, {}, {}},
        {"before 2020", 2019, {}, {}},
        {"untouched until 2018", 2017, {}, {}},
        {"from last year", 2024, {}, {}},
        {"in 1899", {}, {}, {}},
        {"in 2101", {}, {}, {}},
        {"2019", {}, {}, {}},
        {"six months", {}, 6, {}},
        {"18 months", {}, 12, {}},
        {"2 years", {}, 24, {}},
        {"30 months", {}, 24, {}},
        {"a decade", {}, 60, {}},
        {"10 years", {}, 60, {}},
        {"two and a half years", {}, 24, {}},
        {"half a year", {}, 6, {}},
        {"a couple of weeks", {}, {}, {}},
        {"90 days", {}, 3, {}},
        {"12 weeks", {}, 3, {}},
        {"last year", 2024, {}, {}},
        {"files older than a year", {}, 12, {}},
        {"in the past year", {}, 12, {}},
        {"in the past year or 3 years", {}, 36, {}},
        {"inf years", {}, 12, {}},
        {"1e400 years", {}, 12, {}},
        {"99999999999999999999999999 years", {}, 60, {}},
        {"over 2 gb", {}, {}, 1000000000},
        {"500mb", {}, {}, 100000000},
        {"1.5gb", {}, {}, 1000000000},
        {"50 mb", {}, {}, 10000000},
        {"300 kb", {}, {}, 1000000},
        {"half a gig", {}, {}, 100000000},
        {"a kb", {}, {}, {}},
        {"really big files", {}, {}, 1000000000},
        {"big files", {}, {}, 100000000},
        {"massive", {}, {}, 1000000000},
        {"big videos on my external drive I haven't opened in two years", {}, 24, 100000000},
    };
    for (const auto& c : cases) {
        const QuestionReading r(c.question);
        EXPECT_EQ(r.statedYear(thisYear), c.year) << c.question;
        // Ages go down to the nearest one offered: 18 months gives 12, and two and a half years,
        // or 30 months, gives 24. Five years is the ceiling, so a decade and an absurdly long
        // number both give 60. "inf" and "1e400" aren't read as numbers, which leaves the plain
        // word years to count as one.
        EXPECT_EQ(r.statedMonths(), c.months) << c.question;
        // Sizes go down to a power of ten: 2 GB gives 1 GB, 500 MB gives 100 MB and 50 MB gives 10
        // MB. Below the smallest step, 300 KB is raised to 1 MB, while "a kb" gives nothing.
        EXPECT_EQ(r.statedSize(), c.size) << c.question;
    }
    // A bare year isn't a stated age, yet it is enough to let the model use that same year.
    EXPECT_TRUE(QuestionReading("2019").allowsYear(2019, thisYear));
    EXPECT_FALSE(QuestionReading("2019").allowsYear(2018, thisYear));
    EXPECT_TRUE(QuestionReading("files from 2012").mentionsTime());
    EXPECT_TRUE(QuestionReading("stuff I haven't used").mentionsTime());
    EXPECT_FALSE(QuestionReading("zip files").mentionsTime());
    EXPECT_TRUE(QuestionReading("space").mentionsSize());
    // Only a number and its unit together make a size word.
    EXPECT_TRUE(QuestionReading::isSizeWord("20gb"));
    EXPECT_FALSE(QuestionReading::isSizeWord("gb"));
    EXPECT_FALSE(QuestionReading::isSizeWord("20"));

    // The pair holds asksWhatStays, then mentionsSafety. Asking what stays needs more than one
    // telling word: "never mind" is not such a question, though it has never and deleted in it. A
    // near miss such as "saafe" doesn't count.
    const std::pair<const char*, std::pair<bool, bool>> safety[] = {
        {"what can't be moved", {true, true}},
        {"which files will never get deleted", {true, true}},
        {"never mind the deleted ones", {false, false}},
        {"what stays", {true, true}},
        {"is it safe to delete these", {false, true}},
        {"keep my photos", {false, true}},
        {"saafe", {false, false}},
    };
    for (const auto& [question, expected] : safety) {
        const QuestionReading r(question);
        EXPECT_EQ(r.asksWhatStays(), expected.first) << question;
        EXPECT_EQ(r.mentionsSafety(), expected.second) << question;
    }
}

namespace {

const Calendar calendar = Calendar::utc();
// In the middle of 2025, so 2024 is the latest year that validation accepts.
const Date now = Calendar::utc().date(2025, 6, 1);

// Leaves dropped and unsupported empty, which matters wherever a whole AskedFilters is compared
// with one built here.
AskedFilters filters(std::vector<K> kinds, std::optional<AskedAge> age = {}, std::optional<int64_t> size = {},
                     std::optional<OldPlace> place = {}, SafetyFilter safety = SafetyFilter::any) {
    AskedFilters f;
    f.kinds = std::move(kinds);
    f.age = age;
    f.minimumBytes = size;
    f.place = place;
    f.safety = safety;
    return f;
}

}  // namespace

TEST(AskedFilters, Validated) {
    // The arguments are kinds, months, year, bytes, place and safety. A repeated kind is skipped
    // without a word, so backup is the fourth and falls to the limit of three. "Media" is refused
    // for its capital.
    const auto v = AskedFilters::validated({"media", "Media", "media", "log", "cache", "backup"}, {}, {}, {}, {}, {}, now,
                                           calendar);
    EXPECT_EQ(v.kinds, (std::vector<K>{K::media, K::log, K::cache}));
    EXPECT_EQ(v.dropped, (Words{"kind \xE2\x80\x9CMedia\xE2\x80\x9D, which Mivane doesn't know", "kinds beyond the first three"}));
    EXPECT_TRUE(v.unsupported.empty());

    // When both are given, the year wins over the months, and nothing is noted as dropped.
    const auto age = AskedFilters::validated({}, 6, 2019, {}, {}, {}, now, calendar);
    EXPECT_EQ(age.age, AskedAge::notUsedSince(2019));
    EXPECT_TRUE(age.dropped.empty());
    EXPECT_EQ(AskedFilters::validated({}, {}, 2025, {}, {}, {}, now, calendar).dropped,
              Words{"the year 2025, which isn't from 1990 to 2024"});
    EXPECT_EQ(AskedFilters::validated({}, 7, {}, {}, {}, {}, now, calendar).dropped,
              Words{"an age of 7 months, which isn't one of Old files' ages"});
    // Each bad value is dropped by itself and leaves its field at the default. "Downloads" fails
    // for its capital; the lowercase form is accepted below.
    const auto other = AskedFilters::validated({}, {}, {}, 5000000, "Downloads", "sometimes", now, calendar);
    EXPECT_FALSE(other.minimumBytes);
    EXPECT_FALSE(other.place);
    EXPECT_EQ(other.safety, SafetyFilter::any);
    EXPECT_EQ(other.dropped, (Words{"a size Old files doesn't offer", "place \xE2\x80\x9C" "Downloads\xE2\x80\x9D",
                                    "safety \xE2\x80\x9Csometimes\xE2\x80\x9D"}));
    const auto good = AskedFilters::validated({"log"}, 24, {}, 100000000, "downloads", "check", now, calendar);
    EXPECT_EQ(good, AskedFilters(filters({K::log}, AskedAge::months(24), 100000000, OldPlace::downloads, SafetyFilter::check)));
}

TEST(AskedFilters, GroundedCombinedAndAdded) {
    struct Case {
        AskedFilters model;
        const char* question;
        AskedFilters expected;
        Words unsupported;
    };
    const std::vector<Case> cases{
        {filters({K::archive, K::installer}), "old zip files", filters({K::archive}), {"the kind installers"}},
        {filters({}, AskedAge::months(24)), "big videos", filters({K::media}, {}, 100000000), {"an age"}},
        {filters({}, AskedAge::notUsedSince(2015)), "not opened since 2019", filters({}, AskedAge::notUsedSince(2019)),
         {"the year 2015"}},
        {filters({}, {}, {}, OldPlace::music), "old songs", filters({K::media}), {"the place Music"}},
        {filters({}, {}, {}, {}, SafetyFilter::check), "old logs", filters({K::log}), {"a safety answer"}},
        {filters({}, {}, {}, {}, SafetyFilter::check), "which logs can I delete",
         filters({K::log}, {}, {}, {}, SafetyFilter::check), {}},
        {filters({}, {}, 1000000), "what can't be moved", filters({}, {}, {}, {}, SafetyFilter::stays), {"a size"}},
        {filters({}, {}, {}, OldPlace::library), "is it safe", filters({}, {}, {}, {}, SafetyFilter::safe),
         {"the place Your Library"}},
    };
    for (const auto& c : cases) {
        auto got = c.model.grounded(c.question, now, calendar);
        EXPECT_EQ(got.unsupported, c.unsupported) << c.question;
        // The expected filters carry no unsupported entries, so these are compared first and
        // cleared before the whole is.
        got.unsupported.clear();
        EXPECT_EQ(got, c.expected) << c.question;
    }

    // The question's downloads replaces the model's desktop, which is then reported as
    // unsupported.
    const auto zips = AskedFilters::combined("old zip files in my downloads folder",
                                             filters({K::archive, K::installer}, {}, {}, OldPlace::desktop), now, calendar);
    EXPECT_EQ(zips.kinds, std::vector<K>{K::archive});
    EXPECT_EQ(zips.place, OldPlace::downloads);
    EXPECT_EQ(zips.unsupported, (Words{"the kind installers", "the place Desktop"}));

    // Docker only supports a kind, so the kind must come from the model, while the year comes from
    // the question. Notes from validation are carried through.
    auto model = filters({K::developerTool});
    model.dropped = {"kinds beyond the first three"};
    const auto docker = AskedFilters::combined("docker stuff from before 2020", model, now, calendar);
    EXPECT_EQ(docker.kinds, std::vector<K>{K::developerTool});
    EXPECT_EQ(docker.age, AskedAge::notUsedSince(2019));
    EXPECT_EQ(docker.dropped, model.dropped);

    // The model is worth asking only if the words leave something open. Here the question settles
    // every field, while docker hints at a kind without naming it.
    EXPECT_FALSE(AskedFilters::modelCouldAdd("big old zip files from before 2020 in my downloads folder that are safe",
                                             now, calendar));
    EXPECT_TRUE(AskedFilters::modelCouldAdd("docker stuff", now, calendar));
    EXPECT_FALSE(AskedFilters::modelCouldAdd("zip files", now, calendar));

    // Lists what the left side has and the argument lacks, in the order kind, age, size, place,
    // safety. A kind set only in the argument isn't listed.
    EXPECT_EQ(filters({K::log}, AskedAge::months(6)).added(AskedFilters()), (Words{"the kind", "the age"}));
    EXPECT_EQ(filters({}, {}, 1000000, OldPlace::hidden, SafetyFilter::safe).added(filters({K::log})),
              (Words{"the size", "the place", "safety"}));
    EXPECT_TRUE(AskedFilters().isEmpty());
    EXPECT_FALSE(filters({}, {}, {}, {}, SafetyFilter::stays).isEmpty());
}
