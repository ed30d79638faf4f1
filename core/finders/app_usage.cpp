/*
 * Turns what is known about one installed app into the sentences, labels and raw strings of the
 * apps list, and filters and orders that list. An AppUsage is a plain value: its text methods read
 * the stored fields and branch on their enums. The toString and parse functions turn enum values
 * into raw strings and back, with an empty optional for a string that fits none. A filter judges
 * one app at a time against the caller's `now`, while a sort takes the whole list by value and
 * hands back the reordered one. Whether Rosetta is needed also depends on the machine, asked
 * through AppsList.
 */
#include "core/finders/app_usage.h"

#include "core/finders/apps_list.h"
#include "core/foundation/calendar.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/text.h"
#include "core/foundation/enum_table.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace tesset {

// Inside the parentheses each name means the parameter, not the member, so the moves empty only
// the constructor's own copies.
AppUsage::AppUsage(InstalledApp app, int64_t bytes, LastUse lastUse, Source source, Chips chips,
                   std::optional<std::filesystem::path> uninstaller, bool hasAnotherCopy)
    : app(std::move(app)),
      bytes(bytes),
      lastUse(lastUse),
      source(source),
      chips(chips),
      uninstaller(std::move(uninstaller)),
      hasAnotherCopy(hasAnotherCopy) {}

// The date is read without a check, so a LastUse of kind `opened` must carry one, as
// LastUse::opened() makes sure.
std::string AppUsage::lastUseText(const Calendar& calendar) const {
    switch (lastUse.kind) {
        case LastUse::Kind::opened:
            return "Last opened " + DisplayTexts::longDate(*lastUse.date, calendar);
        case LastUse::Kind::noRecord:
            return "No record of when it was last opened. That doesn't mean you don't use it.";
        // Leaves the switch for the return below. With no default case, a compiler can still warn
        // when a kind is added and not handled.
        case LastUse::Kind::notTracked:
            break;
    }
    return "macOS isn't keeping track of when this one is opened.";
}

std::string AppUsage::lastUseText() const { return lastUseText(Calendar::current()); }

// Takes `now` from the caller, so a whole list can be told against the same moment.
std::string AppUsage::lastUseShort(Date now) const {
    switch (lastUse.kind) {
        case LastUse::Kind::opened:
            return "Opened " + DisplayTexts::relative(*lastUse.date, now);
        case LastUse::Kind::noRecord:
            return "No record of last use";
        case LastUse::Kind::notTracked:
            break;
    }
    return "Last use not tracked";
}

// Both halves matter: an Intel-only app on an Intel Mac runs natively and needs no Rosetta.
bool AppUsage::needsRosetta() const { return chips == Chips::intelOnly && AppsList::onAppleSilicon(); }

// The checks are independent, so an app can collect several lines, in this order, or none at all.
std::vector<std::string> AppUsage::cautions() const {
    std::vector<std::string> lines;
    if (uninstaller)
        lines.push_back("It has its own uninstaller (" + uninstaller->filename().string() +
                        "), which also removes what it put elsewhere. Use that if you can.");
    // The identifier is lower-cased first, so "com.Adobe.Reader" counts too. The closing dot keeps
    // out identifiers that merely begin alike, such as "com.adobelike.app".
    if (app.bundleIdentifier && Text::startsWith(Text::lowercased(*app.bundleIdentifier), "com.adobe."))
        lines.push_back(
            "Adobe's apps are best removed in the Creative Cloud app. Removing one by hand can mean reinstalling "
            "others.");
    if (needsRosetta())
        lines.push_back(
            "It's Intel only, so it runs through Rosetta. Apple says Intel apps won't work from macOS 28 unless the "
            "developer updates them.");
    if (hasAnotherCopy)
        lines.push_back("Another copy of this app is on this Mac, so what it keeps in your Library is left alone.");
    return lines;
}

namespace {
using Source = AppUsage::Source;
// One row per value: the enum value, its raw string, its title. The three functions below read the
// same table, so a new source needs only a row here.
constexpr auto sources = enumTable<Source>({{Source::apple, "apple", "From Apple"},
                                            {Source::appStore, "appStore", "From the App Store"},
                                            {Source::elsewhere, "elsewhere", "Installed from elsewhere"}});
}  // namespace

std::string toString(AppUsage::Source source) { return sources.raw(source); }
std::optional<AppUsage::Source> parseAppSource(std::string_view raw) { return sources.parse(raw); }
std::string title(AppUsage::Source source) { return sources.title(source); }

std::string howItComesBack(AppUsage::Source source) {
    // Apple's apps and App Store apps share the second sentence.
    if (source == AppUsage::Source::elsewhere)
        return "Install it again from its developer. Keep its license or download link if it needs one.";
    return "Install it again from the App Store, free if you've had it before.";
}

// These strings are also what parseAppChips compares with, so changing one changes what can be
// read back.
std::string toString(AppUsage::Chips chips) {
    switch (chips) {
        case AppUsage::Chips::universal: return "universal";
        case AppUsage::Chips::appleSilicon: return "appleSilicon";
        case AppUsage::Chips::intelOnly: return "intelOnly";
        case AppUsage::Chips::unknown: break;
    }
    return "unknown";
}

std::optional<AppUsage::Chips> parseAppChips(std::string_view raw) {
    // Finds the value by writing each one out: "intelOnly" matches on the third try, "arm64" on
    // none. A value missing from this list could be written but not parsed.
    for (auto chips : {AppUsage::Chips::universal, AppUsage::Chips::appleSilicon, AppUsage::Chips::intelOnly,
                       AppUsage::Chips::unknown})
        if (toString(chips) == raw) return chips;
    return std::nullopt;
}

// Unknown chips have no title, so a caller has to handle the empty case.
std::optional<std::string> title(AppUsage::Chips chips) {
    switch (chips) {
        case AppUsage::Chips::universal: return "Apple silicon and Intel";
        case AppUsage::Chips::appleSilicon: return "Apple silicon";
        case AppUsage::Chips::intelOnly: return "Intel only";
        case AppUsage::Chips::unknown: break;
    }
    return std::nullopt;
}

namespace AppFilters {

// This order is kept apart from the table below, so a new filter has to be added to both, and to
// matches.
const std::vector<AppFilter>& all() {
    static const std::vector<AppFilter> filters{AppFilter::all, AppFilter::idle, AppFilter::intelOnly,
                                                AppFilter::uninstaller, AppFilter::copies};
    return filters;
}

namespace {
constexpr auto filters = enumTable<AppFilter>({{AppFilter::all, "all", "All apps"},
                                               {AppFilter::idle, "idle", "Not opened in a year"},
                                               {AppFilter::intelOnly, "intelOnly", "Intel only"},
                                               {AppFilter::uninstaller, "uninstaller", "Own uninstaller"},
                                               {AppFilter::copies, "copies", "Two copies"}});
}  // namespace

std::string toString(AppFilter filter) { return filters.raw(filter); }
std::optional<AppFilter> parse(std::string_view raw) { return filters.parse(raw); }
std::string title(AppFilter filter) { return filters.title(filter); }

bool matches(AppFilter filter, const AppUsage& usage, Date now) {
    switch (filter) {
        case AppFilter::all: return true;
        case AppFilter::idle: {
            // An app without a date is not idle, since a missing record says nothing about use.
            // The limit itself doesn't count either: at exactly 31,536,000 seconds (365 days) the
            // app isn't idle, one second later it is.
            const auto opened = usage.lastOpened();
            return opened && now - *opened > std::chrono::seconds(idleSeconds);
        }
        // Goes by needsRosetta, not by the chips alone, so on an Intel Mac this filter matches
        // nothing.
        case AppFilter::intelOnly: return usage.needsRosetta();
        case AppFilter::uninstaller: return usage.uninstaller.has_value();
        case AppFilter::copies: break;
    }
    return usage.hasAnotherCopy;
}

}  // namespace AppFilters

namespace AppSorts {

namespace {

// Finder's order: the user's locale, digits as numbers, case ignored. Keys are made once per sort
// so the collator is never shared between threads.
std::vector<std::string> collationKeys(const std::vector<AppUsage>& apps) {
    UErrorCode status = U_ZERO_ERROR;
    // A POSIX setting names no language, and its tailoring puts every capital before "a".
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    std::vector<std::string> keys;
    keys.reserve(apps.size());
    // Without a collator the lower-cased names serve as keys. Order is then by bytes, so "app 10"
    // comes before "app 2".
    if (U_FAILURE(status) || !collator) {
        for (const auto& usage : apps) keys.push_back(Text::lowercased(usage.app.name));
        return keys;
    }
    // Runs of digits compare as numbers, which puts "App 2" before "App 10".
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    // Secondary strength ignores case but still tells accents apart: "Mail" and "mail" get equal
    // keys, "Resume" and "Résumé" don't.
    collator->setStrength(icu::Collator::SECONDARY);
    for (const auto& usage : apps) {
        const icu::UnicodeString text = icu::UnicodeString::fromUTF8(Text::repairUTF8(usage.app.name));
        // 64 bytes is a first guess. getSortKey returns the length it needs even when the buffer
        // is too small, so a key of 90 bytes makes the string grow to 90 and is fetched a second
        // time.
        std::string key(64, '\0');
        int32_t length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()),
                                              static_cast<int32_t>(key.size()));
        if (length > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<size_t>(length));
            length = collator->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
        }
        // Cuts the unused rest of the buffer: a 20-byte key shrinks the string from 64 to 20.
        key.resize(static_cast<size_t>(std::max(length, 0)));
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

// parse walks this list, so a sort left out here couldn't be read back from its raw string.
const std::vector<AppSort>& all() {
    static const std::vector<AppSort> sorts{AppSort::largest, AppSort::longestUnused, AppSort::name};
    return sorts;
}

std::string toString(AppSort sort) {
    switch (sort) {
        case AppSort::largest: return "largest";
        case AppSort::longestUnused: return "longestUnused";
        case AppSort::name: break;
    }
    return "name";
}

std::optional<AppSort> parse(std::string_view raw) {
    for (AppSort sort : all())
        if (toString(sort) == raw) return sort;
    return std::nullopt;
}

std::string title(AppSort sort) {
    switch (sort) {
        case AppSort::largest: return "Largest first";
        case AppSort::longestUnused: return "Longest unused first";
        case AppSort::name: break;
    }
    return "By name";
}

std::vector<AppUsage> sorted(AppSort sort, std::vector<AppUsage> apps) {
    switch (sort) {
        case AppSort::largest:
            std::stable_sort(apps.begin(), apps.end(), [](const AppUsage& a, const AppUsage& b) {
                // Equal sizes fall back to the name by plain bytes, not by the locale, so "Zed"
                // comes before "apple".
                if (a.bytes != b.bytes) return a.bytes > b.bytes;
                return a.app.name < b.app.name;
            });
            break;
        case AppSort::longestUnused:
            std::stable_sort(apps.begin(), apps.end(), [](const AppUsage& a, const AppUsage& b) {
                const auto da = a.lastOpened();
                const auto db = b.lastOpened();
                // Two dates put the older first. A dated app goes before an undated one, because
                // no date doesn't prove long disuse, and two undated apps go by size, larger
                // first.
                if (da && db) return *da < *db;
                if (da || db) return da.has_value();
                return a.bytes > b.bytes;
            });
            break;
        case AppSort::name: {
            // keys[i] belongs to apps[i], so the apps must stay in place while sorting. Only the
            // indexes are reordered, and each key is built once instead of at every comparison.
            const std::vector<std::string> keys = collationKeys(apps);
            std::vector<size_t> order(apps.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            // std::string compares its bytes as unsigned values, which is the order sort keys are
            // made for.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
            std::vector<AppUsage> result;
            result.reserve(apps.size());
            // Each index appears once, so each app is moved out once. After this `apps` holds only
            // moved-from values, which is why this case returns `result` itself.
            for (size_t i : order) result.push_back(std::move(apps[i]));
            return result;
        }
    }
    return apps;
}

}  // namespace AppSorts

}  // namespace tesset
