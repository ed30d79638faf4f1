/*
 * Checks how installed apps are found, described, filtered, sorted and turned into cleanup items.
 * Bundles are built in a temporary home from a property list and a few handmade header bytes,
 * which is enough to tell processor types apart without real programs. Last-use answers come from
 * a callback or a fake index, so most results don't depend on the machine running the tests. The
 * processor kind is the one setting shared by the whole process, and a small guard object puts it
 * back after use.
 */
#include "core/finders/apps_list.h"
#include "core/foundation/calendar.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/protection_policy.h"
#include "platform/property_list.h"
#include "tests/finders/fake_spotlight.h"
#include "tests/finders/home_policy.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

using namespace tesset;
using tesset::testing::TempDir;
namespace tt = tesset::testing;
namespace fs = std::filesystem;

namespace {

using Chips = AppUsage::Chips;
using LastUse = AppUsage::LastUse;

// Mach-O processor types: the bit 0x01000000 marks the 64-bit form, joined to 12 for ARM and 7 for
// x86.
constexpr uint32_t arm64 = 0x0100000C;
constexpr uint32_t x86_64 = 0x01000007;

// Fat headers are stored in this order: 0xCAFEBABE becomes the bytes CA FE BA BE. The list of
// characters keeps zero bytes, so the result is always four bytes long.
std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}
// Thin headers for both processors use this order, so 0xFEEDFACF becomes CF FA ED FE.
std::string littleEndian(uint32_t v) {
    return {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
// Magic, processor type and 24 zero bytes make 32, the full length of a 64-bit Mach-O header.
std::string thin(uint32_t cpu) { return littleEndian(0xFEEDFACF) + littleEndian(cpu) + std::string(24, '\0'); }
// A fat header with one entry per processor type (20-byte entries, or 32 for the 64-bit form).
std::string fat(const std::vector<uint32_t>& cpus, bool wide = false, std::optional<uint32_t> count = {}) {
    // The count can be set apart from the entries that follow, which lets a test declare more
    // entries than it supplies.
    std::string bytes = bigEndian(wide ? 0xCAFEBABF : 0xCAFEBABE) + bigEndian(count.value_or(uint32_t(cpus.size())));
    // The type takes 4 bytes of each entry, so 16 or 28 zero bytes fill it up to 20 or 32.
    for (uint32_t cpu : cpus) bytes += bigEndian(cpu) + std::string(wide ? 28 : 16, '\0');
    return bytes;
}

// A bundle with an Info.plist of string entries and, when given, its executable's bytes.
fs::path makeBundle(const fs::path& bundle, const std::map<std::string, std::string>& info,
                    const std::optional<std::string>& executable = std::nullopt, int64_t padding = 0) {
    // Entries become strings in a plist written as XML.
    platform::PropertyList::Dictionary entries;
    for (const auto& [key, value] : info) entries[key] = platform::PropertyList{value};
    tt::writeText(bundle / "Contents/Info.plist", platform::PropertyList{entries}.xml());
    // The file name comes from the Info.plist entries. at() throws when CFBundleExecutable is
    // missing, so a caller that passes bytes must also pass that key.
    if (executable) tt::writeText(bundle / "Contents/MacOS" / info.at("CFBundleExecutable"), *executable);
    if (padding > 0) tt::makeFile(bundle / "Contents/Resources/data", padding);
    return bundle;
}

Date at(int64_t unix) { return IsoDate::fromUnix(unix); }

// Identifier and path are the same for every app made here, so tests tell them apart by name, size
// and last use alone.
AppUsage usage(std::string name, int64_t bytes, LastUse lastUse = LastUse::notTracked()) {
    InstalledApp app{std::move(name), "com.example.x", std::nullopt, "/Applications/x.app", std::nullopt};
    return AppUsage(app, bytes, lastUse);
}

std::vector<std::string> names(const std::vector<AppUsage>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.app.name);
    return out;
}

// Restores the machine's processor kind after a test that stands in for it.
struct AppleSilicon {
    explicit AppleSilicon(bool value) { AppsList::setOnAppleSilicon(value); }
    ~AppleSilicon() { AppsList::setOnAppleSilicon(std::nullopt); }
};

}  // namespace

// Six bundles in two folders, with sizes that put the first Foo on top. The two uninstaller
// folders are not among the six: they appear only as the uninstaller of the app they belong to.
TEST(AppsList, FindsAppsOnceWithSourceChipsUninstallerAndCopies) {
    TempDir home("home");
    const fs::path apps = home / "Applications";
    const fs::path more = home / "More";
    makeBundle(apps / "Foo.app", {{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleExecutable", "Foo"}},
               thin(arm64), 300000);
    tt::makeFolder(apps / "Uninstall Foo.app");
    makeBundle(apps / "Bar.app", {{"CFBundleIdentifier", "com.example.bar"}, {"CFBundleExecutable", "Bar"}},
               fat({x86_64}), 100000);
    // One folder deeper than the others, so it is found only if the search also looks inside plain
    // subfolders.
    makeBundle(apps / "Vendor/Tool.app", {{"CFBundleIdentifier", "com.vendor.tool"}, {"CFBundleExecutable", "Tool"}},
               fat({x86_64, arm64}, true), 200000);
    tt::makeFolder(apps / "Vendor/Tool Uninstaller.app");
    // Has an identifier of Apple's and a store receipt. The receipt decides, so the source is
    // appStore, while Notes without one counts as apple.
    makeBundle(apps / "Store.app", {{"CFBundleIdentifier", "com.apple.store"}});
    tt::makeFile(apps / "Store.app/Contents/_MASReceipt/receipt", 10);
    makeBundle(apps / "Notes.app", {{"CFBundleIdentifier", "com.apple.notes"}});
    // Names an executable but has none on disk. Sharing the identifier is enough to mark both Foos
    // as having another copy.
    makeBundle(more / "Foo.app", {{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleExecutable", "Foo"}});

    std::vector<fs::path> asked;
    const auto found = AppsList::find({apps, more, apps}, std::nullopt, nullptr, [&](const fs::path& url) {
        asked.push_back(url);
        return LastUse::noRecord();
    });

    // The folder given twice lists its apps once, and each measured app is asked about once.
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(asked.size(), 6u);
    std::map<std::string, const AppUsage*> byPath;
    // The map points into the result vector, so that vector must stay alive and unchanged while
    // the map is used.
    for (const auto& a : found) byPath[a.id()] = &a;
    // Only neighbours are compared, and equal sizes may stand in either order.
    for (size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].bytes, found[i].bytes);
    EXPECT_EQ(found[0].app.url, apps / "Foo.app");

    const AppUsage& foo = *byPath.at((apps / "Foo.app").string());
    EXPECT_EQ(foo.chips, Chips::appleSilicon);
    EXPECT_EQ(foo.source, AppUsage::Source::elsewhere);
    EXPECT_EQ(foo.uninstaller, apps / "Uninstall Foo.app");
    EXPECT_TRUE(foo.hasAnotherCopy);
    EXPECT_TRUE(byPath.at((more / "Foo.app").string())->hasAnotherCopy);
    EXPECT_EQ(foo.lastUse, LastUse::noRecord());

    const AppUsage& bar = *byPath.at((apps / "Bar.app").string());
    EXPECT_EQ(bar.chips, Chips::intelOnly);
    EXPECT_EQ(bar.uninstaller, std::nullopt);  // "Uninstall Foo" names another app
    EXPECT_FALSE(bar.hasAnotherCopy);

    const AppUsage& tool = *byPath.at((apps / "Vendor/Tool.app").string());
    EXPECT_EQ(tool.chips, Chips::universal);
    // Inside a vendor's folder the uninstaller may carry its words after the app's name as well as
    // before it.
    EXPECT_EQ(tool.uninstaller, apps / "Vendor/Tool Uninstaller.app");

    EXPECT_EQ(byPath.at((apps / "Store.app").string())->source, AppUsage::Source::appStore);
    EXPECT_EQ(byPath.at((apps / "Store.app").string())->chips, Chips::unknown);
    EXPECT_EQ(byPath.at((apps / "Notes.app").string())->source, AppUsage::Source::apple);

    // The excluded bundle (however spelled) is left out; a raised flag stops after what was gathered.
    const auto without = AppsList::find({apps}, apps / "./Foo.app/", nullptr, [](const fs::path&) {
        return LastUse::notTracked();
    });
    for (const auto& a : without) EXPECT_NE(a.app.url, apps / "Foo.app");
    // The folder holds five apps, counting the one in Vendor, and leaving out Foo makes 4.
    EXPECT_EQ(without.size(), 4u);
    CancelFlag cancel;
    const auto early = AppsList::find({apps}, std::nullopt, &cancel, [&](const fs::path&) {
        // Raised while the first app is being asked about. That app is still returned and no other
        // is started, hence 1.
        cancel.cancel();
        return LastUse::notTracked();
    });
    EXPECT_EQ(early.size(), 1u);
}

TEST(AppsList, UninstallerInsideAVendorFolderIsNeverTheAppItself) {
    TempDir home("home");
    const fs::path vendor = home / "Applications/Vendor";
    // The app's own file name contains "Uninstall", so a search by name alone would offer the app
    // as its own uninstaller.
    makeBundle(vendor / "Cleaner Uninstall Helper.app", {{"CFBundleIdentifier", "com.vendor.cleaner"}});
    const InstalledApp app{"Cleaner", "com.vendor.cleaner", std::nullopt, vendor / "Cleaner Uninstall Helper.app",
                           std::nullopt};
    EXPECT_EQ(AppsList::uninstaller(app, {home / "Applications"}), std::nullopt);
    // "Remove" is not accepted as an uninstaller's name, so the next check must pick the other
    // folder. That one has a capital extension, which has to count as an app too.
    tt::makeFolder(vendor / "Remove.app");
    tt::makeFolder(vendor / "Uninstall.APP");
    EXPECT_EQ(AppsList::uninstaller(app, {home / "Applications"}), vendor / "Uninstall.APP");
    // The same folder as a top folder needs the app's name in the uninstaller's.
    EXPECT_EQ(AppsList::uninstaller(app, {vendor}), std::nullopt);
    // Here the vendor's folder isn't one of the top folders, so a plain "Uninstall" is enough
    // again, even though the given top folder doesn't exist.
    EXPECT_EQ(AppsList::uninstaller(app, {home / "Missing"}), vendor / "Uninstall.APP");
}

TEST(AppsList, ChipsFromTheExecutablesHeader) {
    // The executable's name has a default, so only the row that tests the name itself has to give
    // one.
    struct Case {
        const char* what;
        std::optional<std::string> bytes;
        Chips expected;
        const char* executable = "Main";
    };
    // Entries are read as far as the bytes go: a count of 3 with one entry present still gives
    // intelOnly. A count of 0x34, or 52, is refused because Java class files begin with the same
    // magic. Three bytes are too few for a magic, and two bytes after a fat header hold no entry,
    // so both give unknown.
    const std::vector<Case> cases{
        {"thin arm64", thin(arm64), Chips::appleSilicon},
        {"thin x86_64", thin(x86_64), Chips::intelOnly},
        {"fat both", fat({arm64, x86_64}), Chips::universal},
        {"fat64 intel", fat({x86_64}, true), Chips::intelOnly},
        {"fat of another processor", fat({0x00000012}), Chips::unknown},
        {"fat without slices", fat({}), Chips::unknown},
        {"class file sharing the magic", fat({x86_64}, false, 0x00000034), Chips::unknown},
        {"count past the bytes", fat({x86_64}, false, 3), Chips::intelOnly},
        {"header cut short", bigEndian(0xCAFEBABE) + bigEndian(1) + std::string(2, '\0'), Chips::unknown},
        {"script", std::string("#!/bin/sh\necho hi\n"), Chips::unknown},
        {"tiny", std::string("\xCF\xFA\xED"), Chips::unknown},
        {"missing executable", std::nullopt, Chips::unknown},
        {"executable leaving the bundle", thin(arm64), Chips::unknown, ".."},
    };
    TempDir dir("apps");
    int n = 0;
    for (const auto& c : cases) {
        // A new bundle for each row, so an executable written for one can't be found by the next.
        const fs::path bundle = dir / ("App" + std::to_string(n++) + ".app");
        makeBundle(bundle, {{"CFBundleExecutable", c.executable}});
        // The name ".." stands for the Contents folder, which can't be written as a file, so that
        // row has only its Info.plist.
        if (c.bytes && std::string(c.executable) != "..")
            tt::writeText(bundle / "Contents/MacOS" / c.executable, *c.bytes);
        EXPECT_EQ(AppsList::chips(bundle), c.expected) << c.what;
    }
    // A bundle that doesn't exist gives unknown, the same answer as one without an executable.
    EXPECT_EQ(AppsList::chips(dir / "None.app"), Chips::unknown);
}

TEST(AppsList, LastUseNeedsADateAndAUseCount) {
    // The fake index holds four apps, and just the first has both a date and a count above zero.
    // The other three are in the index but lack one of these, so they give noRecord; an app the
    // index doesn't hold gives notTracked.
    tt::FakeSpotlight spotlight;
    const Date used = at(1'700'000'000);
    spotlight.items["/A/Used.app"] = {used, std::nullopt, 4};
    spotlight.items["/A/Zero.app"] = {used, std::nullopt, 0};
    spotlight.items["/A/NoCount.app"] = {used, std::nullopt, std::nullopt};
    spotlight.items["/A/NoDate.app"] = {std::nullopt, std::nullopt, 9};
    EXPECT_EQ(AppsList::lastUse("/A/Used.app", spotlight), LastUse::opened(used));
    EXPECT_EQ(AppsList::lastUse("/A/Zero.app", spotlight), LastUse::noRecord());
    EXPECT_EQ(AppsList::lastUse("/A/NoCount.app", spotlight), LastUse::noRecord());
    EXPECT_EQ(AppsList::lastUse("/A/NoDate.app", spotlight), LastUse::noRecord());
    EXPECT_EQ(AppsList::lastUse("/A/Unknown.app", spotlight), LastUse::notTracked());
    // This system keeps no index.
    EXPECT_EQ(AppsList::lastUse("/Applications/Anything.app"), LastUse::notTracked());
}

TEST(AppsList, TextsAndCautions) {
    const Calendar utc = Calendar::utc();
    const Date march3 = IsoDate::parse("2025-03-03T12:00:00Z").value();
    AppUsage opened = usage("Foo", 1, LastUse::opened(march3));
    EXPECT_EQ(opened.lastUseText(utc), "Last opened March 3, 2025");
    // Exactly 24 hours later is the next calendar day at the same hour, so the short text says
    // yesterday.
    EXPECT_EQ(opened.lastUseShort(march3 + std::chrono::hours(24)), "Opened yesterday");
    EXPECT_EQ(usage("Foo", 1, LastUse::noRecord()).lastUseText(utc),
              "No record of when it was last opened. That doesn't mean you don't use it.");
    EXPECT_EQ(usage("Foo", 1, LastUse::noRecord()).lastUseShort(march3), "No record of last use");
    EXPECT_EQ(usage("Foo", 1).lastUseText(utc), "macOS isn't keeping track of when this one is opened.");
    EXPECT_EQ(usage("Foo", 1).lastUseShort(march3), "Last use not tracked");

    // Sets every trigger for a caution at once. The capitals in the identifier show that Adobe's
    // apps are recognised whatever the case.
    AppUsage all = usage("Foo", 1);
    all.app.bundleIdentifier = "COM.Adobe.Photo";
    all.uninstaller = fs::path("/Applications/Adobe/Uninstall Photo.app");
    all.chips = Chips::intelOnly;
    all.hasAnotherCopy = true;
    // The order counts as well: the uninstaller first, then the maker's own way, the processor and
    // the other copy.
    const std::vector<std::string> everyCaution{
        "It has its own uninstaller (Uninstall Photo.app), which also removes what it put elsewhere. Use that if "
        "you can.",
        "Adobe's apps are best removed in the Creative Cloud app. Removing one by hand can mean reinstalling others.",
        "It's Intel only, so it runs through Rosetta. Apple says Intel apps won't work from macOS 28 unless the "
        "developer updates them.",
        "Another copy of this app is on this Mac, so what it keeps in your Library is left alone."};
    {
        AppleSilicon on(true);
        EXPECT_EQ(all.cautions(), everyCaution);
        EXPECT_TRUE(AppFilters::matches(AppFilter::intelOnly, all, march3));
    }
    AppleSilicon off(false);
    auto withoutRosetta = everyCaution;
    // Index 2 is the Intel caution, the only one that depends on the machine's processor.
    withoutRosetta.erase(withoutRosetta.begin() + 2);
    EXPECT_EQ(all.cautions(), withoutRosetta);
    // The chips haven't changed, but on an Intel Mac the filter has nothing to point out, so it
    // follows the same setting.
    EXPECT_FALSE(AppFilters::matches(AppFilter::intelOnly, all, march3));
    EXPECT_TRUE(usage("Foo", 1).cautions().empty());
}

TEST(AppsList, Filters) {
    const Date now = at(1'800'000'000);
    // Intel only has no row here because its answer depends on the processor kind, which the test
    // above controls.
    struct Case {
        AppFilter filter;
        LastUse lastUse;
        bool uninstaller;
        bool copy;
        bool matches;
    };
    // A year is 365 days of 86,400 seconds, or 31,536,000. Exactly that long is not yet idle and
    // one second more is. An app without a date is never idle, since a missing record doesn't
    // prove that it wasn't used.
    const std::vector<Case> cases{
        {AppFilter::all, LastUse::notTracked(), false, false, true},
        {AppFilter::idle, LastUse::opened(now - std::chrono::seconds(31'536'000)), false, false, false},
        {AppFilter::idle, LastUse::opened(now - std::chrono::seconds(31'536'001)), false, false, true},
        {AppFilter::idle, LastUse::noRecord(), false, false, false},
        {AppFilter::idle, LastUse::notTracked(), false, false, false},
        {AppFilter::uninstaller, LastUse::notTracked(), true, false, true},
        {AppFilter::uninstaller, LastUse::notTracked(), false, true, false},
        {AppFilter::copies, LastUse::notTracked(), false, true, true},
        {AppFilter::copies, LastUse::notTracked(), true, false, false},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh app, so the uninstaller and the copy flag don't carry over.
        AppUsage a = usage("Foo", 1, c.lastUse);
        if (c.uninstaller) a.uninstaller = fs::path("/Applications/Uninstall Foo.app");
        a.hasAnotherCopy = c.copy;
        EXPECT_EQ(AppFilters::matches(c.filter, a, now), c.matches) << AppFilters::toString(c.filter);
    }
    std::vector<std::string> titles;
    // Every filter's text must parse back to the same filter.
    for (AppFilter f : AppFilters::all()) {
        titles.push_back(AppFilters::title(f));
        EXPECT_EQ(AppFilters::parse(AppFilters::toString(f)), f);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"All apps", "Not opened in a year", "Intel only", "Own uninstaller",
                                                "Two copies"}));
    // Parsing is exact about case, so only the text from toString is accepted.
    EXPECT_EQ(AppFilters::parse("Idle"), std::nullopt);
}

TEST(AppsList, Sorts) {
    const Date old = at(1'000'000'000);
    const Date recent = at(1'700'000'000);
    // "beta" is placed before "Beta" at the same size, which shows whether a sort keeps the given
    // order or breaks the tie by text.
    const std::vector<AppUsage> apps{
        usage("beta", 50),
        usage("Zed", 900, LastUse::opened(recent)),
        usage("app 10", 50, LastUse::opened(old)),
        usage("App 9", 10),
        usage("Beta", 50, LastUse::noRecord()),
    };
    struct Case {
        AppSort sort;
        std::vector<std::string> order;
    };
    // By size, the three apps of 50 follow plain character codes, so "Beta" comes before "app 10"
    // and that before "beta". By last use, the dated apps come first and the rest go by size, 50,
    // 50, 10, with the two equal ones in their given order. By name, 9 comes before 10 because
    // digits are compared as numbers.
    const std::vector<Case> cases{
        // Equal sizes by plain text; the two "beta"s differ only in case there.
        {AppSort::largest, {"Zed", "Beta", "app 10", "beta", "App 9"}},
        // Dated apps first, oldest first, however large the undated ones are.
        {AppSort::longestUnused, {"app 10", "Zed", "beta", "Beta", "App 9"}},
        // Case ignored (equal names keep their order), digits as numbers.
        {AppSort::name, {"App 9", "app 10", "beta", "Beta", "Zed"}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(AppSorts::sorted(c.sort, apps)), c.order) << AppSorts::title(c.sort);
    EXPECT_EQ(AppSorts::title(AppSort::longestUnused), "Longest unused first");
    EXPECT_EQ(AppSorts::parse("name"), AppSort::name);
}

TEST(AppsList, ItemMovesTheAppToTheTrash) {
    TempDir home("home");
    const fs::path bundle = makeBundle(home / "Applications/Foo.app",
                                       {{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleExecutable", "Foo"}},
                                       thin(arm64), 5000);
    const ProtectionPolicy policy = tt::homePolicy(home.path());
    InstalledApp app{"Foo", "com.example.foo", "1.0", bundle, "Foo"};
    // The size given is 1 byte, but the item must report at least the 5000 bytes of padding, so it
    // is measured again.
    AppUsage a(app, 1, LastUse::opened(IsoDate::parse("2025-03-03T12:00:00Z").value()), AppUsage::Source::appStore);

    const CleanupItem item = AppsList::item(a, policy, Calendar::utc());
    // The identifier is the rule's name joined to the full path, so two copies of one app get
    // different ones.
    EXPECT_EQ(item.id, "apps.list:" + bundle.string());
    EXPECT_EQ(item.ruleID, "apps.list");
    EXPECT_EQ(item.title, "Foo");
    EXPECT_EQ(item.location, "~/Applications/Foo.app");
    EXPECT_EQ(item.url, bundle);
    EXPECT_EQ(item.ecosystem, Ecosystem::apps);
    EXPECT_EQ(item.tier, Tier::decision);
    EXPECT_TRUE(item.canMoveToTrash());
    // The sentence ends with the app's long last-use text, which is why item needs a calendar.
    EXPECT_EQ(item.whatYouLose, "An app. Last opened March 3, 2025");
    EXPECT_EQ(item.howItComesBack,
              "Put it back from the Trash screen until the Trash is emptied. After that: Install it again from the "
              "App Store, free if you've had it before.");
    ASSERT_TRUE(item.size);
    EXPECT_GE(item.size->apparentBytes, 5000);
    // Checked before the comparison, so an item without a fingerprint can't pass.
    ASSERT_TRUE(item.fingerprint);
    EXPECT_EQ(item.fingerprint, Fingerprint::of(bundle));
    EXPECT_EQ(item.personalFile, std::nullopt);
    // Taken from the executable's name and not from the title. Once the executable is cleared
    // further down, there is nothing to wait for.
    EXPECT_EQ(item.waitsFor, std::vector<std::string>{"Foo"});
    EXPECT_EQ(item.pickedByYou, true);
    EXPECT_EQ(item.comeback, Comeback::reinstall);
    EXPECT_TRUE(item.notes.empty());
    // The name is the Info.plist's to say: reversed text and a line break show as escapes.
    a.app.name = "Foo\u202Egpj.exe\u2028x";
    EXPECT_EQ(AppsList::item(a, policy, Calendar::utc()).title, "Foo\\u202egpj.exe\\u2028x");

    // Two changes at once: without an executable waitsFor is empty, and with the source set to
    // elsewhere the advice names the developer instead of the App Store.
    a.app.executable.reset();
    a.source = AppUsage::Source::elsewhere;
    const CleanupItem plain = AppsList::item(a, policy, Calendar::utc());
    EXPECT_EQ(plain.waitsFor, std::nullopt);
    EXPECT_EQ(plain.howItComesBack,
              "Put it back from the Trash screen until the Trash is emptied. After that: Install it again from its "
              "developer. Keep its license or download link if it needs one.");
}
