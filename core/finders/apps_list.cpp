#include "core/finders/apps_list.h"

#include "core/finders/declutter.h"
#include "core/foundation/bulk_walk.h"
#include "core/foundation/calendar.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"
#include "core/space/space_explorer.h"
#include "platform/bounded_file.h"
#include "platform/processor_kind.h"
#include "platform/property_list.h"
#include "platform/spotlight.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>

namespace tesset::AppsList {

namespace {

// -1: ask the machine; 0 or 1: a test's stand-in.
std::atomic<int> appleSiliconStandIn{-1};

constexpr uint32_t thinMagic = 0xFEEDFACF;   // 64-bit Mach-O, read little-endian
constexpr uint32_t fatMagic = 0xCAFEBABE;    // fat header, big-endian, 20-byte entries
constexpr uint32_t fat64Magic = 0xCAFEBABF;  // fat header, big-endian, 32-byte entries
// The leading 0x01 marks a 64-bit type in Mach-O, so 32-bit ARM and Intel slices match neither
// constant.
constexpr uint32_t cpuArm64 = 0x0100000C;
constexpr uint32_t cpuX86_64 = 0x01000007;
// Real fat files hold a handful of slices; a Java class file shares the magic and gives a large count.
constexpr uint32_t maximumSlices = 32;

// The caller makes sure that four bytes exist from `at`. They are read as unsigned char, since a
// signed 0xCA would spread its sign bit over the higher bytes.
uint32_t bigEndian(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// The same four bytes in reverse: CF FA ED FE in the file gives 0xFEEDFACF.
uint32_t littleEndian(const std::string& bytes, size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | uint32_t(b[0]);
}

// The processor types of a Mach-O file's slices; empty when the bytes are no Mach-O.
std::vector<uint32_t> architectures(const std::string& bytes) {
    std::vector<uint32_t> found;
    // Eight bytes cover the magic and the field after it, so the reads at 0 and 4 below stay in
    // range.
    if (bytes.size() < 8) return found;
    if (littleEndian(bytes, 0) == thinMagic) {
        found.push_back(littleEndian(bytes, 4));
        return found;
    }
    const uint32_t magic = bigEndian(bytes, 0);
    if (magic != fatMagic && magic != fat64Magic) return found;
    const uint32_t count = bigEndian(bytes, 4);
    // A Java class file has its version in this place: version 52 reads as 52 slices, over the
    // limit of 32, and is turned away.
    if (count > maximumSlices) return found;
    const size_t entryBytes = magic == fatMagic ? 20 : 32;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries follow the 8-byte header and begin with the processor type. The second one is at
        // 28 with 20-byte entries and at 40 with 32-byte ones.
        const size_t at = 8 + i * entryBytes;
        // The bytes may be only the head of a file or a cut-off one; the slices read so far still
        // count.
        if (at + 4 > bytes.size()) break;
        found.push_back(bigEndian(bytes, at));
    }
    return found;
}

}  // namespace

bool onAppleSilicon() {
    const int standIn = appleSiliconStandIn.load();
    if (standIn >= 0) return standIn == 1;
    static const bool machine = platform::hasArm64Processor();
    return machine;
}

void setOnAppleSilicon(std::optional<bool> value) { appleSiliconStandIn.store(value ? (*value ? 1 : 0) : -1); }

std::vector<AppUsage> find(const std::vector<std::filesystem::path>& folders,
                           const std::optional<std::filesystem::path>& excluding, const CancelFlag* cancel,
                           const LastUseSource& lastUse) {
    const std::vector<InstalledApp> apps = InstalledApps::list(folders);
    // Copies are counted per place: one bundle reached through overlapping folders is no second copy.
    std::map<std::string, std::set<std::string>> carriers;
    // Counted over the full list before anything is skipped, so a copy that is excluded or can't
    // be moved still makes the other one a second copy.
    for (const auto& app : apps)
        if (app.bundleIdentifier) carriers[*app.bundleIdentifier].insert(ProtectionPolicy::key(app.url));
    const std::optional<std::string> excluded =
        excluding ? std::optional(Paths::standardized(excluding->string())) : std::nullopt;

    std::vector<AppUsage> found;
    std::set<std::string> seen;
    BulkWalk walk;
    walk.clonesAware = true;
    for (const auto& app : apps) {
        // Checked between apps, so a walk already under way finishes first. Breaking instead of
        // returning lets the gathered apps still be sorted.
        if (cancel && cancel->isCancelled()) break;
        // This and the next two checks come before the walk, so no bundle is measured only to be
        // dropped.
        if (!seen.insert(ProtectionPolicy::key(app.url)).second) continue;
        if (excluded && Paths::standardized(app.url.string()) == *excluded) continue;
        if (SpaceExplorer::route(app.url, true).kind == SpaceExplorer::MoveRoute::Kind::never) continue;
        const int64_t bytes = walk.run(app.url).freeableBytes;
        const bool another = app.bundleIdentifier && carriers[*app.bundleIdentifier].size() >= 2;
        // `lastUse` is the caller's function here; the parameter hides the functions of the same
        // name.
        found.emplace_back(app, bytes, lastUse(app.url), source(app), chips(app.url), uninstaller(app, folders),
                           another);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const AppUsage& a, const AppUsage& b) { return a.bytes > b.bytes; });
    return found;
}

AppUsage::LastUse lastUse(const std::filesystem::path& url) { return lastUse(url, platform::systemSpotlight()); }

AppUsage::LastUse lastUse(const std::filesystem::path& url, const platform::Spotlight& spotlight) {
    const auto item = spotlight.item(url);
    if (!item) return AppUsage::LastUse::notTracked();
    // An item in the index without a date, or with a count that is missing or 0, is "no record".
    // "Not tracked" is kept for apps the index has no item for.
    if (!item->lastUsed || !item->useCount || *item->useCount <= 0) return AppUsage::LastUse::noRecord();
    return AppUsage::LastUse::opened(*item->lastUsed);
}

AppUsage::Source source(const InstalledApp& app) {
    // The receipt is looked for first, so an app with a "com.apple." identifier and a receipt
    // counts as from the App Store.
    if (FileSystem::status(app.url / "Contents" / "_MASReceipt" / "receipt")) return AppUsage::Source::appStore;
    if (app.bundleIdentifier && Text::startsWith(*app.bundleIdentifier, "com.apple."))
        return AppUsage::Source::apple;
    return AppUsage::Source::elsewhere;
}

// Whatever can't be read or recognised ends as `unknown`, so one damaged bundle doesn't stop the
// list.
AppUsage::Chips chips(const std::filesystem::path& url) {
    const auto info = platform::PropertyList::read(url / "Contents" / "Info.plist");
    if (!info) return AppUsage::Chips::unknown;
    const auto executable = info->string("CFBundleExecutable");
    // The name comes from the bundle's own property list and is joined to a path below, so it has
    // to be a single file name that can't lead to another folder.
    if (!executable || !InstalledApps::isPlainFileName(*executable)) return AppUsage::Chips::unknown;
    // Room for the 8-byte header and 32 entries of the larger size: 8 + 32 * 32 = 1032 bytes,
    // however big the executable is.
    const auto head = platform::BoundedFile::readHead(url / "Contents" / "MacOS" / *executable,
                                                      8 + maximumSlices * 32, platform::BoundedFile::Links::follow);
    if (!head) return AppUsage::Chips::unknown;
    const auto kinds = architectures(head->bytes);
    const bool arm = std::find(kinds.begin(), kinds.end(), cpuArm64) != kinds.end();
    const bool intel = std::find(kinds.begin(), kinds.end(), cpuX86_64) != kinds.end();
    if (arm && intel) return AppUsage::Chips::universal;
    if (arm) return AppUsage::Chips::appleSilicon;
    if (intel) return AppUsage::Chips::intelOnly;
    // Reached by a script, for example, or by an executable with only 32-bit slices.
    return AppUsage::Chips::unknown;
}

std::optional<std::filesystem::path> uninstaller(const InstalledApp& app,
                                                 const std::vector<std::filesystem::path>& folders) {
    const std::filesystem::path folder = Paths::parent(Paths::standardized(app.url.string()));
    const std::string folderKey = ProtectionPolicy::key(folder);
    // A top folder holds many unrelated apps, so an uninstaller there must name this one. A folder
    // below it is taken as the app's own.
    const bool topFolder = std::any_of(folders.begin(), folders.end(), [&](const std::filesystem::path& top) {
        return ProtectionPolicy::key(top) == folderKey;
    });
    const std::string appKey = ProtectionPolicy::key(app.url);
    const std::string appName = Text::lowercased(app.name);
    for (const auto& name : FileSystem::childNames(folder)) {
        const std::string lower = Text::lowercased(name);
        if (!Text::endsWith(lower, ".app") || !Text::contains(lower, "uninstall")) continue;
        // An app that is itself an uninstaller must not be offered as its own.
        if (ProtectionPolicy::key(folder / name) == appKey) continue;
        // For "Foo" in a top folder, "Uninstall Foo.app" passes and "Uninstall Bar.app" doesn't.
        // Both sides are lower-cased, so case doesn't matter.
        if (topFolder && !Text::contains(lower, appName)) continue;
        return folder / name;
    }
    return std::nullopt;
}

bool goesThroughFinder(const std::filesystem::path& url) {
    return SpaceExplorer::route(url, true).kind == SpaceExplorer::MoveRoute::Kind::finder;
}

CleanupItem item(const AppUsage& usage, const ProtectionPolicy& policy) {
    return item(usage, policy, Calendar::current());
}

// Starts from the general frame and then overrides what differs for an app. The calendar decides
// how the last-opened date in the description reads.
CleanupItem item(const AppUsage& usage, const ProtectionPolicy& policy, const Calendar& calendar) {
    CleanupItem made = Declutter::frame(
        "apps.list", usage.app.url, policy, "An app. " + usage.lastUseText(calendar),
        "Put it back from the Trash screen until the Trash is emptied. After that: " + howItComesBack(usage.source),
        {}, Comeback::reinstall);
    made.title = usage.app.name;
    made.ecosystem = Ecosystem::apps;
    made.personalFile.reset();
    // Without a known executable, waitsFor stays as the frame made it.
    if (usage.app.executable) made.waitsFor = std::vector<std::string>{*usage.app.executable};
    made.pickedByYou = true;
    return made;
}

}  // namespace tesset::AppsList
