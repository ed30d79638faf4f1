/*
 * Checks which old files stay visible under a chosen kind, place, year or safety, and what is
 * offered when a choice hides them all. KindFilter judges readings, each holding a firm suggestion
 * or a weaker leaning, and its tally adds up counts and possible widenings. OldFilesFilter applies
 * the same idea to one OldItem at a time, with PlaceRoots to sort paths into places and a Calendar
 * to turn a year into a moment.
 */
#include "core/finders/old_item.h"
#include "core/foundation/calendar.h"
#include "core/kinds/kind_filter.h"
#include "core/kinds/old_files_filter.h"

#include <gtest/gtest.h>

using namespace tesset;
using K = PathKind;

namespace {

// firm values fill the suggestion slot of a reading in these tests, and weak ones the leaning
// slot. The slot decides how a filter treats them.
KindSuggestion firm(K kind) { return {kind, KindSource::rules, 1.0, "rule"}; }
KindSuggestion weak(K kind) { return {kind, KindSource::model, 0.6, std::nullopt}; }

struct Item {
    std::string name;
    std::vector<KindReading> readings;
    int64_t bytes = 0;
};

// tally is a template that reaches readings and sizes through these two functions, so it needs no
// particular item type.
KindTally<Item> tally(const KindFilter& filter, const std::vector<Item>& items) {
    return filter.tally<Item>(items, [](const Item& i) { return i.readings; }, [](const Item& i) { return i.bytes; });
}

std::vector<std::string> names(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

}  // namespace

TEST(KindFilter, ShowsAndLines) {
    const KindFilter logs{{K::log}, false}, logsMaybe{{K::log}, true};
    const KindReading leaning(std::nullopt, weak(K::log));
    EXPECT_FALSE(logs.shows(leaning));
    EXPECT_TRUE(logsMaybe.shows(leaning));
    KindReading both(firm(K::cache));
    // The KindReading constructor drops a leaning when there is a suggestion, so this state has to
    // be set up by assignment.
    both.leaning = weak(K::log);  // only through the setter
    EXPECT_FALSE(logsMaybe.shows(both)) << "a suggestion hides its own reading's leaning";
    EXPECT_TRUE(KindFilter{}.shows(std::vector<KindReading>{}));
    EXPECT_FALSE(logs.shows(std::vector<KindReading>{}));
    // line tells what to display and doesn't ask whether the kind was chosen: cache comes back
    // although the filter wants logs. The second value is true when the text comes from a leaning.
    EXPECT_EQ(logs.line(both), (std::pair{firm(K::cache), false}));
    EXPECT_EQ(logs.line(leaning), std::nullopt);
    EXPECT_EQ(logsMaybe.line(leaning), (std::pair{weak(K::log), true}));
}

TEST(KindFilter, TallyAndWidenings) {
    const std::vector<Item> items{
        {"a", {KindReading(firm(K::cache))}, 1000000},
        {"b", {KindReading(std::nullopt, weak(K::log))}, 1000000},
        {"c", {KindReading(std::nullopt, weak(K::log))}, 2000000},
        {"d", {KindReading(firm(K::media))}, 3000000},
        {"e", {}, 3000000},
    };
    // No item is firmly a log, so nothing shows. b and c only lean that way and are counted as
    // uncertain, not under logs in counts; e has no reading and adds to the total alone.
    const auto off = tally(KindFilter{{K::log}, false}, items);
    EXPECT_TRUE(off.shown.empty());
    EXPECT_EQ(off.total, 5);
    EXPECT_EQ(off.uncertain, 2);
    EXPECT_EQ(off.counts, (std::map<K, int64_t>{{K::cache, 1}, {K::media, 1}}));
    ASSERT_EQ(off.widenings.size(), 2u);
    // Sizes are decimal: b and c make 1,000,000 + 2,000,000 bytes, or 3 MB, and all five items
    // make 10 MB.
    EXPECT_EQ(off.widenings[0].title("file", "files"), "Include what might be logs: 2 files, 3 MB");
    EXPECT_EQ(off.widenings[1].title("file", "files"), "Any kind: 5 files, 10 MB");
    EXPECT_EQ(off.widenings[0].applied(KindFilter{{K::log}, false}), (KindFilter{{K::log}, true}));
    // Going to any kind also clears the uncertain flag, since the result must equal a default
    // filter.
    EXPECT_EQ(off.widenings[1].applied(KindFilter{{K::log}, true}), KindFilter{});
    EXPECT_EQ(off.widenings[1].id(), "Any kind: 5 things, 10 MB");

    const auto on = tally(KindFilter{{K::log}, true}, items);
    EXPECT_EQ(names(on.shown), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(on.uncertain, 2);
    // Widenings are offered when nothing is shown, and here b and c already are.
    EXPECT_TRUE(on.widenings.empty());

    const auto all = tally(KindFilter{}, items);
    EXPECT_EQ(all.shown.size(), 5u);
    // With no kind chosen there is nothing to be uncertain about, even though b and c still carry
    // leanings.
    EXPECT_EQ(all.uncertain, 0);
    EXPECT_EQ(all.counts.size(), 2u);

    // An item with two readings counts once under each kind but appears once in the shown list.
    const std::vector<Item> twoReadings{{"x", {KindReading(firm(K::cache)), KindReading(firm(K::log))}, 1}};
    const auto both = tally(KindFilter{{K::log}, false}, twoReadings);
    EXPECT_EQ(both.shown.size(), 1u);
    EXPECT_EQ(both.uncertain, 0);
    EXPECT_EQ(both.counts, (std::map<K, int64_t>{{K::cache, 1}, {K::log, 1}}));

    EXPECT_TRUE(tally(KindFilter{{K::log}, false}, {}).widenings.empty());
    // Only a widening that shows something is offered.
    const auto noLeanings = tally(KindFilter{{K::log}, false}, {{"a", {KindReading(firm(K::cache))}, 5}});
    // With no leaning towards logs, including uncertain items would still show nothing, so that
    // offer drops out.
    ASSERT_EQ(noLeanings.widenings.size(), 1u);
    EXPECT_EQ(noLeanings.widenings[0].change, KindWidening::Change::anyKind());
}

TEST(KindFilter, WideningTitles) {
    using C = KindWidening::Change;
    // One takes the singular and zero the plural, and zero bytes are written as 0 KB.
    EXPECT_EQ(KindWidening::title(C::anyKind(), 1, 0, "file", "files"), "Any kind: 1 file, 0 KB");
    EXPECT_EQ(KindWidening::title(C::anyKind(), 0, 0, "file", "files"), "Any kind: 0 files, 0 KB");
    EXPECT_EQ(KindWidening::title(C::includeUncertain({K::cache, K::log}), 1234, 1500000, "item", "items"),
              "Include what might be caches or logs: 1,234 items, 1.5 MB");
    EXPECT_EQ(KindWidening::title(C::includeUncertain({K::appData}), 2, 2000, "file", "files"),
              "Include what might be apps' data: 2 files, 2 KB");
}

TEST(OldFilesFilter, Places) {
    // The drive is written with a plain e and a combining accent, while paths below use the single
    // accented letter, one of them in capitals. Both must match, so comparison ignores case and
    // Unicode form; the name without an accent is a different drive.
    const PlaceRoots roots("/Users/ann", {"/Applications", "/Users/ann/Applications"}, {"/Volumes/Cafe\xCC\x81"});
    using P = std::set<OldPlace>;
    // Roots match whole path components: /Users/SharedStuff and /ApplicationsOld fall outside. A
    // leading dot makes an item hidden, not the word Hidden, and files directly in the home folder
    // have no place.
    const std::pair<const char*, P> cases[] = {
        {"/Users/Ann/Library/Caches/x", {OldPlace::library}},
        {"/users/ann/.Trash/x", {OldPlace::hidden}},
        {"/Users/ann/Downloads", {OldPlace::downloads}},
        {"/Users/ann/notes.txt", {}},
        {"/Users/ann", {}},
        {"/Users/ann/Apps/x", {}},
        {"/Users/ann/Hidden/x", {}},
        {"/Users/Shared", {OldPlace::shared}},
        {"/Users/Shared/x", {OldPlace::shared}},
        {"/Users/SharedStuff", {}},
        {"/Applications", {OldPlace::apps}},
        {"/Applications/Foo.app/Contents", {OldPlace::apps}},
        {"/ApplicationsOld/x", {}},
        {"/Users/ann/Applications/x.app", {OldPlace::apps}},
        {"/Volumes/CAF\xC3\x89/Movies", {OldPlace::drives}},
        {"/Volumes/Cafe/Movies", {}},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(roots.places(path), expected) << path;
    EXPECT_TRUE(roots.contains(OldPlace::drives, "/Volumes/Caf\xC3\xA9/x"));
    EXPECT_EQ(parseOldPlace("Downloads"), std::nullopt);
    EXPECT_EQ(title(OldPlace::library), "Your Library");
    EXPECT_EQ(parseSafetyFilter("check"), SafetyFilter::check);
}

TEST(OldFilesFilter, Shows) {
    const PlaceRoots roots("/Users/ann", {"/Applications"}, {"/Volumes/Disk"});
    const auto calendar = Calendar::utc();
    const auto item = [&](std::string path, OldItem::Safety safety, Date used) {
        OldItem i;
        i.url = path;
        i.realPath = path;
        i.safety = safety;
        i.lastUsed = static_cast<double>(IsoDate::toUnix(used));
        return i;
    };
    const Date old = calendar.date(2015, 5, 1);
    const auto safe = item("/Users/ann/Downloads/a.zip", OldItem::Safety::safe(), old);
    const auto check = item("/Volumes/Disk/b", OldItem::Safety::checkFirst("x"), old);
    const auto stays = item("/Users/ann/c", OldItem::Safety::stays("x"), old);

    const OldFilesFilter none{};
    EXPECT_TRUE(none.isEmpty());
    // The uncertain flag alone filters nothing, because it qualifies chosen kinds and there are
    // none.
    EXPECT_TRUE((OldFilesFilter{{}, {}, {}, SafetyFilter::any, true}.isEmpty()));
    for (const auto& i : {safe, check, stays}) EXPECT_TRUE(none.shows(i, {}, {}, roots, calendar));

    const auto bySafety = [&](SafetyFilter s) {
        std::vector<bool> out;
        for (const auto& i : {safe, check, stays}) out.push_back(OldFilesFilter{{}, {}, {}, s, false}.shows(i, {}, {}, roots, calendar));
        return out;
    };
    EXPECT_EQ(bySafety(SafetyFilter::safe), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(bySafety(SafetyFilter::check), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(bySafety(SafetyFilter::stays), (std::vector<bool>{false, false, true}));

    const OldFilesFilter logs{{K::log}, {}, {}, SafetyFilter::any, false};
    OldFilesFilter logsMaybe = logs;
    logsMaybe.includeUncertain = true;
    EXPECT_TRUE(logs.shows(safe, firm(K::log), {}, roots, calendar));
    EXPECT_FALSE(logs.shows(safe, {}, weak(K::log), roots, calendar));
    EXPECT_TRUE(logsMaybe.shows(safe, {}, weak(K::log), roots, calendar));
    // The cache suggestion settles the kind, so the log leaning beside it isn't considered even
    // with uncertain items included.
    EXPECT_FALSE(logsMaybe.shows(safe, firm(K::cache), weak(K::log), roots, calendar));
    EXPECT_FALSE(logsMaybe.shows(safe, {}, {}, roots, calendar));

    // Several places are alternatives, and lying in one of them is enough. The third item sits
    // directly in the home folder and matches neither.
    const OldFilesFilter places{{}, {}, {OldPlace::downloads, OldPlace::drives}, SafetyFilter::any, false};
    EXPECT_TRUE(places.shows(safe, {}, {}, roots, calendar));
    EXPECT_TRUE(places.shows(check, {}, {}, roots, calendar));
    EXPECT_FALSE(places.shows(stays, {}, {}, roots, calendar));
}

TEST(OldFilesFilter, YearBoundaryInTheCalendarsZone) {
    const PlaceRoots roots("/Users/ann", {}, {});
    // A year of 2019 lets through items last used before the first moment of 2020, which is itself
    // excluded. That moment depends on the calendar's zone, so the same checks run in two zones.
    const OldFilesFilter since2019{{}, 2019, {}, SafetyFilter::any, false};
    for (const auto& calendar : {Calendar::named("America/New_York"), Calendar::utc()}) {
        const auto usedAt = [&](Date d) {
            OldItem i;
            i.realPath = "/Users/ann/a";
            i.lastUsed = static_cast<double>(IsoDate::toUnix(d));
            return since2019.shows(i, {}, {}, roots, calendar);
        };
        EXPECT_EQ(since2019.usedBefore(calendar), calendar.date(2020, 1, 1)) << calendar.zoneName();
        EXPECT_TRUE(usedAt(calendar.date(2019, 12, 31, 23, 59))) << calendar.zoneName();
        EXPECT_FALSE(usedAt(calendar.date(2020, 1, 1))) << calendar.zoneName();
    }
    // Midnight in New York falls five hours after midnight UTC in January. If the two were equal,
    // the loop above would prove nothing about zones.
    EXPECT_NE(Calendar::named("America/New_York").date(2020, 1, 1), Calendar::utc().date(2020, 1, 1));
    // A year far out of range sets no limit at all instead of overflowing into some odd date.
    EXPECT_EQ((OldFilesFilter{{}, int64_t{1} << 40, {}, SafetyFilter::any, false}.usedBefore(Calendar::utc())), std::nullopt);
    EXPECT_EQ(OldFilesFilter{}.usedBefore(Calendar::utc()), std::nullopt);
}
