/*
 * Defines the names, texts and stored form of cleanup items. Three enum tables tie each value to
 * its raw name, and toString, the parsers and the JSON functions all go through them, so what is
 * written can be read back. Rule ids are the other key: their first segment gives an ecosystem and
 * the whole id gives the usual comeback. A CleanupItem gets its id once, when constructed or read
 * from JSON, and canMoveToTrash and isPick judge it from its current fields.
 */
#include "core/scan/cleanup_item.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/enum_table.h"
#include "core/foundation/file_url.h"
#include "core/foundation/paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace tesset {

using nlohmann::json;

namespace {

// The middle column is what stored JSON holds and from_json accepts, so changing a raw name makes
// items saved under the old one fail to load. The last column is only shown to people and may
// change freely.
constexpr auto tiers = enumTable<Tier>(
    {{Tier::safe, "safe", "Safe"}, {Tier::decision, "decision", "Your decision"}, {Tier::protected_, "protected", "Protected"}});

constexpr auto ecosystems = enumTable<Ecosystem>({
    {Ecosystem::xcode, "xcode", "Xcode build data"},
    {Ecosystem::simulator, "simulator", "Simulators"},
    {Ecosystem::node, "node", "Node: caches and node_modules"},
    {Ecosystem::git, "git", "Git"},
    {Ecosystem::docker, "docker", "Docker"},
    {Ecosystem::android, "android", "Android and Gradle"},
    {Ecosystem::cocoapods, "cocoapods", "CocoaPods"},
    {Ecosystem::python, "python", "Python"},
    {Ecosystem::security, "security", "Startup items"},
    {Ecosystem::files, "files", "Your files"},
    {Ecosystem::homebrew, "homebrew", "Homebrew"},
    {Ecosystem::rust, "rust", "Rust (Cargo)"},
    {Ecosystem::go, "go", "Go"},
    {Ecosystem::java, "java", "Maven"},
    {Ecosystem::flutter, "flutter", "Dart and Flutter"},
    {Ecosystem::unity, "unity", "Unity"},
    {Ecosystem::editors, "editors", "Editor extensions"},
    {Ecosystem::browsers, "browsers", "Browser caches"},
    {Ecosystem::apps, "apps", "Apps' caches"},
    {Ecosystem::declared, "declared", "Folders projects list (.tessetclean)"},
    {Ecosystem::devices, "devices", "iPhone and iPad updates"},
});

// No titles here: the words for people come from Comebacks::label, since one of them depends on a
// size.
constexpr auto comebacks = enumTable<Comeback>({{Comeback::nothing, "nothing"},
                                                {Comeback::byItself, "byItself"},
                                                {Comeback::download, "download"},
                                                {Comeback::rebuild, "rebuild"},
                                                {Comeback::reinstall, "reinstall"},
                                                {Comeback::gone, "gone"}});

// Throws the library's own type error, so a caller that catches json::exception gets these
// failures together with those from at and get.
[[noreturn]] void fail(const json& j, const std::string& what) {
    throw json::type_error::create(302, what, &j);
}
}  // namespace

// Written out by hand, so a new tier has to be added here as well as to the table above.
const std::vector<Tier>& allTiers() {
    static const std::vector<Tier> all{Tier::safe, Tier::decision, Tier::protected_};
    return all;
}
std::string toString(Tier tier) { return tiers.raw(tier); }
std::optional<Tier> parseTier(std::string_view raw) { return tiers.parse(raw); }
std::string title(Tier tier) { return tiers.title(tier); }

const std::vector<Ecosystem>& allEcosystems() {
    // Taken from the table, so an ecosystem without a row there is missing from this list too.
    static const std::vector<Ecosystem> all = ecosystems.values();
    return all;
}
std::string toString(Ecosystem e) { return ecosystems.raw(e); }
std::optional<Ecosystem> parseEcosystem(std::string_view raw) { return ecosystems.parse(raw); }
std::string title(Ecosystem e) { return ecosystems.title(e); }

std::optional<Ecosystem> ecosystemOfRule(std::string_view ruleID) {
    // std::less<> lets find compare a string_view directly, without building a std::string for
    // each lookup. Several words may lead to one ecosystem, as "gradle" and "android" do.
    static const std::map<std::string, Ecosystem, std::less<>> table{
        {"xcode", Ecosystem::xcode},       {"simulator", Ecosystem::simulator}, {"simulators", Ecosystem::simulator},
        {"node", Ecosystem::node},         {"docker", Ecosystem::docker},       {"android", Ecosystem::android},
        {"gradle", Ecosystem::android},    {"cocoapods", Ecosystem::cocoapods}, {"python", Ecosystem::python},
        {"homebrew", Ecosystem::homebrew}, {"rust", Ecosystem::rust},           {"go", Ecosystem::go},
        {"java", Ecosystem::java},         {"flutter", Ecosystem::flutter},     {"unity", Ecosystem::unity},
        {"editor", Ecosystem::editors},    {"editors", Ecosystem::editors},     {"browser", Ecosystem::browsers},
        {"app", Ecosystem::apps}};
    // Without a dot, find gives npos and substr keeps the whole id: "gradle.caches" and "gradle"
    // both look up "gradle". An empty id finds no row and gives no ecosystem.
    const std::string_view first = ruleID.substr(0, ruleID.find('.'));
    if (auto it = table.find(first); it != table.end()) return it->second;
    return std::nullopt;
}

// The kind is the object's single key, as in {"keep":{}} or {"runYourself":{"command":"..."}}.
// from_json relies on there being exactly one such key.
void to_json(json& j, const CleanupAction& action) {
    switch (action.kind) {
        case CleanupAction::Kind::moveToTrash: j = json{{"moveToTrash", json::object()}}; break;
        case CleanupAction::Kind::runYourself: j = json{{"runYourself", json{{"command", action.command}}}}; break;
        case CleanupAction::Kind::keep: j = json{{"keep", json::object()}}; break;
    }
}

void from_json(const json& j, CleanupAction& action) {
    if (!j.is_object()) fail(j, "action must be an object");
    int found = 0;
    // Only the three known keys are counted. {"keep":{},"note":1} passes with one, while "keep"
    // beside "moveToTrash" makes two and an empty object none, and both are refused.
    for (const char* key : {"moveToTrash", "runYourself", "keep"})
        if (j.contains(key)) ++found;
    if (found != 1) fail(j, "Invalid number of keys found, expected one.");
    if (auto it = j.find("moveToTrash"); it != j.end()) {
        if (!it->is_object()) fail(j, "moveToTrash must be an object");
        action = CleanupAction::moveToTrash();
    } else if (auto it = j.find("keep"); it != j.end()) {
        if (!it->is_object()) fail(j, "keep must be an object");
        action = CleanupAction::keep();
    } else {
        // The count above leaves runYourself as the only key possible here. A missing command, or
        // one that isn't a string, throws from at or get.
        const auto& payload = j.at("runYourself");
        if (!payload.is_object()) fail(j, "runYourself must be an object");
        action = CleanupAction::runYourself(payload.at("command").get<std::string>());
    }
}

const std::vector<Comeback>& allComebacks() {
    static const std::vector<Comeback> all{Comeback::nothing, Comeback::byItself,  Comeback::download,
                                           Comeback::rebuild, Comeback::reinstall, Comeback::gone};
    return all;
}
std::string toString(Comeback c) { return comebacks.raw(c); }
std::optional<Comeback> parseComeback(std::string_view raw) { return comebacks.parse(raw); }

namespace Comebacks {

// The size matters only for download and is ignored for the other values. It is worded as an upper
// bound, "up to", and without a size the sentence names no amount.
std::string label(Comeback comeback, std::optional<int64_t> bytes) {
    switch (comeback) {
        case Comeback::nothing: return "Nothing needs it";
        case Comeback::byItself: return "Comes back by itself";
        case Comeback::download:
            if (!bytes) return "Downloads again";
            return "Downloads up to " + ByteFormat::string(*bytes) + " again";
        case Comeback::rebuild: return "Rebuilt on the next build";
        case Comeback::reinstall: return "You install it again";
        case Comeback::gone: return "Can't be made again as it was";
    }
    // Reached only by a value outside the enum, since each case above returns.
    return {};
}

std::vector<CleanupItem> easiestFirst(const std::vector<CleanupItem>& items) {
    std::vector<CleanupItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CleanupItem& a, const CleanupItem& b) {
        // The rank is the enumerator's own number, nothing being 0 and gone 5, so the order in the
        // enum is the sort order. The 6 for items without a comeback must stay above the last
        // enumerator. Rebuild, absent and nothing have ranks 3, 6 and 0 and come out as nothing,
        // rebuild, absent.
        auto rank = [](const CleanupItem& i) { return i.comeback ? static_cast<int>(*i.comeback) : 6; };
        return rank(a) < rank(b);
    });
    return sorted;
}

// The whole id has to match, unlike in ecosystemOfRule: "gradle.caches" gives download, but
// "gradle" gives nothing back. A rule id that is renamed must be renamed here too, or its items
// lose their comeback.
std::optional<Comeback> usual(std::string_view forRule) {
    // The lambda runs once, on the first call, and groups the ids by comeback; later calls only
    // search the finished map.
    static const std::map<std::string, Comeback, std::less<>> table = [] {
        std::map<std::string, Comeback, std::less<>> t;
        for (const char* id : {"simulator.unavailable", "gradle.daemon", "homebrew.cleanup", "editor.extensions"})
            t[id] = Comeback::nothing;
        for (const char* id : {"xcode.device-support", "android.studio-cache", "browser.cache", "app.cache"})
            t[id] = Comeback::byItself;
        for (const char* id : {"simulator.runtime", "node.caches", "android.ndk", "android.system-image",
                               "gradle.caches", "gradle.dist", "gradle.jdks", "cocoapods.cache", "cocoapods.specs",
                               "python.pip", "python.uv", "python.poetry", "python.pipenv", "python.conda",
                               "homebrew.cache", "rust.cargo", "java.maven", "flutter.pub", "unity.caches",
                               "devices.updates"})
            t[id] = Comeback::download;
        for (const char* id : {"xcode.derived-data", "android.build-cache", "docker.buildcache",
                               "docker.image.untagged"})
            t[id] = Comeback::rebuild;
        for (const char* id : {"node.modules", "node.versions", "python.poetry-envs"}) t[id] = Comeback::reinstall;
        t["xcode.archives"] = Comeback::gone;
        return t;
    }();
    if (auto it = table.find(forRule); it != table.end()) return it->second;
    return std::nullopt;
}

}  // namespace Comebacks

namespace ChangeAge {
std::string text(Date date, Date now) {
    // Counts whole spans of 86400 seconds, not calendar days, and the division drops the rest: 47
    // hours make 1 day. A date after now gives zero or less and reads as changed today.
    const int64_t days = (now - date).count() / 86400;
    if (days < 1) return "changed today";
    if (days == 1) return "changed yesterday";
    // The limits keep each number at 2 or more, so the plural words fit: 60 days give 60 / 30 = 2
    // months, 729 give 24 months, and 730 give 730 / 365 = 2 years.
    if (days < 60) return "changed " + std::to_string(days) + " days ago";
    if (days < 730) return "changed " + std::to_string(days / 30) + " months ago";
    return "changed " + std::to_string(days / 365) + " years ago";
}
}  // namespace ChangeAge

CleanupItem::CleanupItem(std::string ruleID_, std::string title_, std::string location_,
                         std::optional<std::filesystem::path> url_, Ecosystem ecosystem_, Tier tier_,
                         CleanupAction action_, std::string whatYouLose_, std::string howItComesBack_,
                         std::vector<std::string> notes_, std::optional<std::filesystem::path> repository_,
                         std::optional<SizeReport> size_, std::optional<PersonalFileCheck> personalFile_)
    : id(ruleID_ + ":" + (url_ ? Paths::plainPath(*url_) : title_)),
      ruleID(std::move(ruleID_)),
      title(title_),
      location(location_),
      url(std::move(url_)),
      ecosystem(ecosystem_),
      tier(tier_),
      action(std::move(action_)),
      whatYouLose(whatYouLose_),
      howItComesBack(howItComesBack_),
      notes(notes_),
      repository(std::move(repository_)),
      size(std::move(size_)),
      personalFile(std::move(personalFile_)) {
}

// All three conditions are needed: an item whose action is to move still stays put when it is
// protected or has no path to move.
bool CleanupItem::canMoveToTrash() const {
    return action.kind == CleanupAction::Kind::moveToTrash && tier != Tier::protected_ && url.has_value();
}

// Safe items are picks without further question, while a decision item needs recommended to be
// true; absent counts as false. pickedByYou plays no part here.
bool CleanupItem::isPick() const {
    if (!canMoveToTrash()) return false;
    return tier == Tier::safe || (tier == Tier::decision && recommended.value_or(false));
}

// Expects the key to exist, since at throws otherwise; from_json checks that with present first.
// Text that isn't a file URL is refused, so a plain path doesn't pass unless the parser takes it
// as one.
static std::filesystem::path urlFromJson(const json& j, const char* key) {
    const auto& value = j.at(key);
    if (!value.is_string()) fail(j, std::string(key) + " must be a URL string");
    auto parsed = FileURL::parse(value.get<std::string>());
    if (!parsed) fail(j, std::string(key) + " is not a file URL");
    return parsed->path;
}

void to_json(json& j, const CleanupItem& item) {
    j = json{{"id", item.id},
             {"ruleID", item.ruleID},
             {"title", item.title},
             {"location", item.location},
             {"ecosystem", toString(item.ecosystem)},
             {"tier", toString(item.tier)},
             {"action", item.action},
             {"whatYouLose", item.whatYouLose},
             {"howItComesBack", item.howItComesBack},
             {"notes", item.notes}};
    // An absent value leaves its key out instead of writing null. Fields added here need a
    // matching read in from_json, or they are lost when an item is loaded again.
    if (item.url) j["url"] = FileURL::string(*item.url);
    if (item.repository) j["repository"] = FileURL::string(*item.repository, true);
    if (item.size) j["size"] = *item.size;
    if (item.fingerprint) j["fingerprint"] = *item.fingerprint;
    if (item.personalFile) j["personalFile"] = *item.personalFile;
    if (item.waitsFor) j["waitsFor"] = *item.waitsFor;
    if (item.pickedByYou) j["pickedByYou"] = *item.pickedByYou;
    if (item.comeback) j["comeback"] = toString(*item.comeback);
    if (item.unchangedSince) j["unchangedSince"] = IsoDate::format(*item.unchangedSince);
    if (item.reinstall) j["reinstall"] = *item.reinstall;
    if (item.recommended) j["recommended"] = *item.recommended;
}

// Treats a null like a missing key, so both leave the optional field absent. The pointer leads
// into j and is good only while j lives unchanged.
static const json* present(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

void from_json(const json& j, CleanupItem& out) {
    if (!j.is_object()) fail(j, "an item must be an object");
    // Everything is read into a local item and moved to out in the last step, so a throw halfway
    // leaves the caller's item as it was.
    CleanupItem item;
    // The id is taken as stored and not computed again from the rule and URL, so it stays the same
    // across saving and loading.
    item.id = j.at("id").get<std::string>();
    item.ruleID = j.at("ruleID").get<std::string>();
    item.title = j.at("title").get<std::string>();
    item.location = j.at("location").get<std::string>();
    auto ecosystem = parseEcosystem(j.at("ecosystem").get<std::string>());
    // An unknown name is an error here, not a fall back to files, so that an item is never loaded
    // under the wrong ecosystem.
    if (!ecosystem) fail(j, "unknown ecosystem");
    item.ecosystem = *ecosystem;
    auto tier = parseTier(j.at("tier").get<std::string>());
    if (!tier) fail(j, "unknown tier");
    item.tier = *tier;
    item.action = j.at("action").get<CleanupAction>();
    item.whatYouLose = j.at("whatYouLose").get<std::string>();
    item.howItComesBack = j.at("howItComesBack").get<std::string>();
    item.notes = j.at("notes").get<std::vector<std::string>>();
    if (present(j, "url")) item.url = urlFromJson(j, "url");
    if (present(j, "repository")) item.repository = urlFromJson(j, "repository");
    if (auto v = present(j, "size")) item.size = v->get<SizeReport>();
    if (auto v = present(j, "fingerprint")) item.fingerprint = v->get<Fingerprint>();
    if (auto v = present(j, "personalFile")) item.personalFile = v->get<PersonalFileCheck>();
    if (auto v = present(j, "waitsFor")) item.waitsFor = v->get<std::vector<std::string>>();
    if (auto v = present(j, "pickedByYou")) {
        // Checked by hand so that the message names the key; a number such as 1 is refused too,
        // not read as true.
        if (!v->is_boolean()) fail(j, "pickedByYou must be a boolean");
        item.pickedByYou = v->get<bool>();
    }
    if (auto v = present(j, "comeback")) {
        auto c = parseComeback(v->get<std::string>());
        if (!c) fail(j, "unknown comeback");
        item.comeback = *c;
    }
    if (auto v = present(j, "unchangedSince")) {
        // Must accept what IsoDate::format writes in to_json; a string it can't parse rejects the
        // whole item, not just the date.
        auto d = IsoDate::parse(v->get<std::string>());
        if (!d) fail(j, "unchangedSince is not an ISO-8601 date");
        item.unchangedSince = *d;
    }
    if (auto v = present(j, "reinstall")) item.reinstall = v->get<ReinstallStep>();
    if (auto v = present(j, "recommended")) {
        if (!v->is_boolean()) fail(j, "recommended must be a boolean");
        item.recommended = v->get<bool>();
    }
    out = std::move(item);
}

}  // namespace tesset
