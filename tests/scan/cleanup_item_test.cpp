/*
 * Covers CleanupItem and the small types around it: how an item gets its id, when it counts as a
 * pick, and how it survives the trip to JSON and back. Most tests start from sample(), a safe item
 * to be moved to the Trash, and change one thing at a time. The others check the word and lookup
 * tables for comebacks, ages and ecosystems, the parsing of reinstall commands, and the facts
 * handed to BusyItems.
 */
#include "core/scan/cleanup_item.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tesset;
using nlohmann::json;

namespace {
CleanupItem sample(std::optional<std::filesystem::path> url = std::filesystem::path("/Users/ann/Library/Caches/x")) {
    return CleanupItem("app.cache", "X cache", "~/Library/Caches/x", url, Ecosystem::apps, Tier::safe,
                       CleanupAction::moveToTrash(), "Nothing.", "It comes back.");
}
}  // namespace

TEST(CleanupItem, IdIsComputedOnceFromPathOrTitle) {
    auto item = sample(std::filesystem::path("/Users/ann/Caches/x/"));
    EXPECT_EQ(item.id, "app.cache:/Users/ann/Caches/x");
    // The id is fixed when the item is made, so a later change of path must not give it a new
    // identity.
    item.url = "/elsewhere";
    EXPECT_EQ(item.id, "app.cache:/Users/ann/Caches/x");
    auto noURL = sample(std::nullopt);
    EXPECT_EQ(noURL.id, "app.cache:X cache");
    // The action is still moveToTrash, but without a path there is nothing to move.
    EXPECT_FALSE(noURL.canMoveToTrash());
    EXPECT_FALSE(noURL.isPick());
}

TEST(CleanupItem, PicksFollowTierActionAndRecommendation) {
    auto item = sample();
    EXPECT_TRUE(item.isPick());
    item.tier = Tier::decision;
    EXPECT_FALSE(item.isPick());
    item.recommended = true;
    EXPECT_TRUE(item.isPick());
    // The recommendation from above is still set, and protection must hold in spite of it.
    item.tier = Tier::protected_;
    EXPECT_FALSE(item.canMoveToTrash());
    // Back to a safe tier, so the action is the only thing left that can refuse.
    item.tier = Tier::safe;
    item.action = CleanupAction::keep();
    EXPECT_FALSE(item.canMoveToTrash());
}

TEST(CleanupItem, JsonRoundTripKeepsEveryField) {
    // The space and the two UTF-8 bytes of the accented letter both need percent-encoding in the
    // file URL checked below.
    auto item = sample(std::filesystem::path("/Users/ann/My Caches/caf\xC3\xA9"));
    item.repository = "/Users/ann/Projects/app";
    item.size = SizeReport{};
    item.size->allocatedBytes = 4096;
    item.fingerprint = Fingerprint{};
    item.personalFile = PersonalFileCheck{10, 1.5, std::string("abc"), std::nullopt, std::nullopt, std::nullopt};
    item.waitsFor = std::vector<std::string>{"Xcode"};
    item.pickedByYou = true;
    item.comeback = Comeback::download;
    item.unchangedSince = IsoDate::fromUnix(1700000000);
    item.reinstall = ReinstallStep::make("npm ci", "/Users/ann/Projects/app", std::nullopt, {});
    // Set to false, not left empty: the two are different states, and the round trip must keep
    // them apart.
    item.recommended = false;
    item.action = CleanupAction::runYourself("brew cleanup");
    item.notes = {"One.", "Two."};
    json j = item;
    EXPECT_EQ(j["url"], "file:///Users/ann/My%20Caches/caf%C3%A9");
    EXPECT_EQ(j["unchangedSince"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(j["action"].dump(), R"({"runYourself":{"command":"brew cleanup"}})");
    EXPECT_EQ(j.get<CleanupItem>(), item);

    json minimal = sample(std::nullopt);
    // Empty optionals are left out of the JSON, not written as null.
    for (const char* key : {"url", "repository", "size", "fingerprint", "personalFile", "waitsFor", "pickedByYou",
                            "comeback", "unchangedSince", "reinstall", "recommended"})
        EXPECT_FALSE(minimal.contains(key)) << key;
    // Decoding takes the stored id as it is. Computing it again would give "app.cache:X cache".
    minimal["id"] = "stored:id";
    EXPECT_EQ(minimal.get<CleanupItem>().id, "stored:id");
}

TEST(CleanupItem, DecodingRejectsBadValues) {
    const json good = sample();
    struct Case {
        const char* what;
        std::function<void(json&)> change;
    };
    // Each row spoils one thing in a valid document, so a rejection has one possible cause. Tier
    // names are case-sensitive, and notes is required although the list may be empty.
    const Case cases[] = {
        {"unknown tier", [](json& j) { j["tier"] = "Safe"; }},
        {"unknown ecosystem", [](json& j) { j["ecosystem"] = "cobol"; }},
        {"empty action", [](json& j) { j["action"] = json::object(); }},
        {"two actions", [](json& j) { j["action"] = json{{"keep", json::object()}, {"moveToTrash", json::object()}}; }},
        {"command missing", [](json& j) { j["action"] = json{{"runYourself", json::object()}}; }},
        {"missing notes", [](json& j) { j.erase("notes"); }},
        {"wrong type", [](json& j) { j["title"] = 3; }},
        {"unknown comeback", [](json& j) { j["comeback"] = "later"; }},
    };
    for (const auto& c : cases) {
        json j = good;
        c.change(j);
        // Only nlohmann's own exception family passes, so a caller can catch bad input of these
        // kinds with one handler.
        EXPECT_THROW(j.get<CleanupItem>(), json::exception) << c.what;
    }
    json keep = good;
    // An unknown key beside a known action is ignored, unlike two known actions, which contradict
    // each other.
    keep["action"] = json{{"keep", json::object()}, {"extra", 1}};
    EXPECT_EQ(keep.get<CleanupItem>().action, CleanupAction::keep());
}

TEST(Comeback, LabelsOrderAndUsualTable) {
    EXPECT_EQ(Comebacks::label(Comeback::download), "Downloads again");
    EXPECT_EQ(Comebacks::label(Comeback::download, 0), "Downloads up to 0 KB again");
    EXPECT_EQ(Comebacks::usual("xcode.archives"), Comeback::gone);
    EXPECT_EQ(Comebacks::usual("xcode"), std::nullopt);
    EXPECT_EQ(Comebacks::usual(""), std::nullopt);
    EXPECT_EQ(Comebacks::usual("docker.image"), std::nullopt);

    std::vector<CleanupItem> items;
    for (auto [name, comeback] : std::vector<std::pair<const char*, std::optional<Comeback>>>{
             {"a", Comeback::gone}, {"b", std::nullopt}, {"c", Comeback::nothing}, {"d", Comeback::gone}}) {
        auto item = sample(std::filesystem::path("/x") / name);
        item.comeback = comeback;
        items.push_back(item);
    }
    std::string order;
    for (const auto& item : Comebacks::easiestFirst(items)) order += item.url->filename().string();
    // "Nothing" to restore comes first, what is gone for good comes later, and an unknown comeback
    // goes last. The sort is stable: a and d are equal and keep their order.
    EXPECT_EQ(order, "cadb");
}

TEST(ChangeAge, WordsTheAge) {
    const Date now = IsoDate::fromUnix(2000000000);
    auto ago = [&](int64_t seconds) { return ChangeAge::text(now - std::chrono::seconds(seconds), now); };
    EXPECT_EQ(ago(86399), "changed today");
    // A date in the future, as after a clock change, must not give a negative age.
    EXPECT_EQ(ago(-3600), "changed today");
    EXPECT_EQ(ago(86400), "changed yesterday");
    EXPECT_EQ(ago(59 * 86400), "changed 59 days ago");
    // The limits fit months of 30 days and years of 365, rounded down: 60 / 30 = 2, 729 / 30 = 24
    // and 730 / 365 = 2.
    EXPECT_EQ(ago(60 * 86400), "changed 2 months ago");
    EXPECT_EQ(ago(729 * 86400), "changed 24 months ago");
    EXPECT_EQ(ago(730 * 86400), "changed 2 years ago");
}

TEST(Ecosystem, FromRuleIds) {
    EXPECT_EQ(ecosystemOfRule("gradle.caches"), Ecosystem::android);
    EXPECT_EQ(ecosystemOfRule("android"), Ecosystem::android);
    EXPECT_EQ(ecosystemOfRule("editor.extensions"), Ecosystem::editors);
    EXPECT_EQ(ecosystemOfRule("app.containerCache"), Ecosystem::apps);
    // The part before the first dot decides, and its case matters.
    EXPECT_EQ(ecosystemOfRule("Xcode.archives"), std::nullopt);
    EXPECT_EQ(ecosystemOfRule("projects.builds"), std::nullopt);
    EXPECT_EQ(allEcosystems().size(), 21u);
}

TEST(ReinstallStep, MakeSplitsAndRefuses) {
    const std::filesystem::path folder = "/p";
    auto one = ReinstallStep::make("npm ci", folder, std::nullopt, {});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->steps, (std::vector<std::vector<std::string>>{{"npm", "ci"}}));
    // Repeated spaces and a slash after the folder make no difference, so equal commands compare
    // equal.
    EXPECT_EQ(ReinstallStep::make("npm  ci", folder, std::nullopt, {}), one);
    EXPECT_EQ(ReinstallStep::make("npm ci", "/p/", std::nullopt, {}), one);  // a folder URL's path
    auto two = ReinstallStep::make("pod install && npm ci", folder, std::filesystem::path("/p"), {});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->display(), "pod install && npm ci");
    EXPECT_EQ(two->repository, "/p");
    EXPECT_FALSE(ReinstallStep::make("", folder, std::nullopt, {}));
    EXPECT_FALSE(ReinstallStep::make(" && npm ci", folder, std::nullopt, {}));
    // A blank part between two "&&" spoils the whole command; it isn't dropped to run the rest.
    EXPECT_FALSE(ReinstallStep::make("npm ci &&    && x", folder, std::nullopt, {}));
    EXPECT_FALSE(ReinstallStep::make("npm ci", folder, std::nullopt, {"a\tb"}));
    json j = *one;
    EXPECT_FALSE(j.contains("repository"));
    EXPECT_EQ(j.get<ReinstallStep>(), *one);
}

#include "core/scan/busy_items.h"

TEST(CleanupItem, InUseFactsCarryWhatTheGateReads) {
    auto item = sample();
    // Present but empty, which must not turn into "absent" on the way to the facts.
    item.waitsFor = std::vector<std::string>{};
    const auto facts = BusyItems::factsOf(item);
    EXPECT_EQ(facts.title, "X cache");
    EXPECT_EQ(facts.ecosystem, "apps");
    EXPECT_EQ(facts.url, item.url);
    ASSERT_TRUE(facts.waitsFor);
    EXPECT_TRUE(facts.waitsFor->empty());
}
