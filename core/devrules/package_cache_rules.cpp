/*
 * Offers the download caches of Cargo, Maven, pub and Unity as whole folders. Each rule settles a
 * base folder, describes the folders inside it as rows, and hands both to offerRows, which passes
 * them to FolderOffers in row order. The rows are fixed text except for Unity, which adds one for
 * each matching folder name it finds on disk. The tier is chosen per row: safe where the tool
 * fetches the content again by itself, decision where the user has to.
 */
#include "core/devrules/package_cache_rules.h"

#include "core/devrules/folder_offers.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/file_system.h"

namespace tesset {

namespace {

// Row borrows its folder name and doesn't copy it, so the text must outlive the offerRows call.
// Literals always do; names read from disk need an owner that stays put until then.
struct Row {
    const char* folder;  // inside the base folder
    FolderOffer offer;
};

// A row's folder is joined to the base, so it has to be relative: an absolute one would replace
// the base in the path join. One FolderOffers serves all rows of a rule.
RuleOutput offerRows(const ScanContext& context, const std::filesystem::path& base, const std::vector<Row>& rows) {
    RuleOutput output;
    FolderOffers offers(context);
    for (const Row& row : rows) offers.offer(output, base / row.folder, row.offer);
    return output;
}

}  // namespace

RuleOutput CargoRule::candidates(const ScanContext& context) const {
    // An accepted CARGO_HOME replaces the default completely. With /opt/cargo the first row
    // becomes /opt/cargo/registry/cache, and ~/.cargo isn't looked at.
    const auto base = absoluteFolder(environment, "CARGO_HOME").value_or(context.home / ".cargo");
    auto row = [](const char* folder, const char* title, const char* lose, const char* back) {
        return Row{folder, {ruleID, title, Ecosystem::rust, Tier::safe, lose, back}};
    };
    return offerRows(context, base,
                     {row("registry/cache", "Cargo downloads", "Crate archives Cargo downloaded.",
                          "Cargo downloads them again on the next build (needs network)."),
                      row("registry/src", "Cargo crate sources", "Unpacked sources of the crates your projects use.",
                          "Cargo unpacks them again from its downloads, or downloads them (needs network)."),
                      row("git/checkouts", "Cargo git checkouts", "Checkouts of dependencies that come from git.",
                          "Cargo checks them out again on the next build."),
                      row("git/db", "Cargo git repositories", "Copies of git repositories your dependencies come from.",
                          "Cargo fetches them again on the next build (needs network).")});
}

// The base is fixed at ~/.m2, with no environment lookup, so the repository row carries a note
// about a location set in Maven's settings. That row's texts also mention mvn install, because
// libraries put there that way can't be downloaded again.
RuleOutput MavenRule::candidates(const ScanContext& context) const {
    return offerRows(
        context, context.home / ".m2",
        {{"repository",
          {ruleID, "Maven repository", Ecosystem::java, Tier::safe,
           "Libraries and plugins Maven downloaded, and what you installed there with mvn install.",
           "Maven downloads them again on the next build (needs network). Run mvn install again for your own "
           "libraries.",
           {"If you set another localRepository in ~/.m2/settings.xml, Mivane doesn't know; it never opens that "
            "file."}}},
         {"wrapper",
          {ruleID, "Maven Wrapper downloads", Ecosystem::java, Tier::safe,
           "Maven versions the Maven Wrapper (mvnw) downloaded.",
           "./mvnw downloads the version a project needs again (needs network)."}}});
}

RuleOutput PubCacheRule::candidates(const ScanContext& context) const {
    const auto base = absoluteFolder(environment, "PUB_CACHE").value_or(context.home / ".pub-cache");
    auto row = [](const char* folder, const char* title) {
        return Row{folder,
                   {ruleID, title, Ecosystem::flutter, Tier::safe, "Packages your Dart and Flutter projects downloaded.",
                    "flutter pub get (or dart pub get) downloads them again (needs network)."}};
    };
    return offerRows(context, base, {row("hosted", "Dart packages (pub)"), row("git", "Dart packages from git (pub)")});
}

RuleOutput UnityRule::candidates(const ScanContext& context) const {
    const std::filesystem::path base = context.home / "Library/Unity";
    std::vector<Row> rows{{"cache",
                           {ruleID, "Unity package cache", Ecosystem::unity, Tier::safe,
                            "Packages Unity's Package Manager downloaded.",
                            "Unity downloads them again when a project needs them (needs network)."}}};
    // The rows added below point into these strings, so the vector must stay alive and unchanged
    // until offerRows returns.
    const std::vector<std::string> names = FileSystem::childNames(base);
    for (const std::string& name : names) {
        // The test is on the beginning of the name, so "Asset Store-5.x" matches and each such
        // folder gets a row of its own, all with the same title. "cache" has its row already and
        // is skipped here.
        if (!name.starts_with("Asset Store")) continue;
        // Unlike the package cache, this is a decision: getting the assets back takes a signed-in
        // user who downloads them by hand.
        rows.push_back({name.c_str(),
                        {ruleID, "Unity Asset Store downloads", Ecosystem::unity, Tier::decision,
                         "Assets you downloaded from the Asset Store, ready to import.",
                         "Download them again from the Package Manager (My Assets), signed in to your Unity account "
                         "(needs network)."}});
    }
    return offerRows(context, base, rows);
}

}  // namespace tesset
