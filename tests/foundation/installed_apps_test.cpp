/*
 * Checks how app bundles on disk become a list of installed apps, and how the name of an installer
 * is matched to one of them. The listing test writes real bundles into a temporary folder with
 * libplist and compares the whole result, order included. The name tests need no disk: an
 * installer's name is cut into tokens or joined into one key, an app yields keys from its name and
 * identifier, and matching brings the two together.
 */
#include "core/foundation/installed_apps.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <map>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Writes Contents/Info.plist of a bundle from string entries, in XML or binary form.
void makeBundle(const fs::path& bundle, const std::map<std::string, std::string>& info, bool binary = false) {
    plist_t root = plist_new_dict();
    // The dictionary takes over each string node it is given, so freeing the root at the end frees
    // them too.
    for (const auto& [key, value] : info) plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &bytes, &length);
    } else {
        plist_to_xml(root, &bytes, &length);
    }
    // The length is passed along because a binary property list can hold zero bytes, where a plain
    // C string would end.
    writeText(bundle / "Contents/Info.plist", std::string(bytes, length));
    // The written bytes are a buffer of their own, apart from the tree, so both have to be
    // released.
    std::free(bytes);
    plist_free(root);
}

// Matching looks at the name and the identifier, so version, path and executable get fixed
// fillers.
InstalledApp app(std::string name, std::optional<std::string> id = std::nullopt) {
    return {std::move(name), std::move(id), std::nullopt, "/Applications/x.app", std::nullopt};
}

}  // namespace

TEST(InstalledApps, ListsBundlesOneLevelDeepInFolderOrder) {
    TempDir dir;
    const auto apps = dir / "Applications";
    const auto homeApps = dir / "home/Applications";
    // A display name that differs from the bundle name gives two entries. The first carries the
    // identifier and the executable, the second just the version and the path.
    makeBundle(apps / "Foo.app", {{"CFBundleDisplayName", "Foo Pro"}, {"CFBundleName", "Foo"},
                                  {"CFBundleIdentifier", "com.example.foo"}, {"CFBundleShortVersionString", "2.1"},
                                  {"CFBundleExecutable", "Foo"}});
    // An executable entry that is a path, or "..", could lead out of the bundle. Bar and Tool are
    // therefore listed without one.
    makeBundle(apps / "Bar.app", {{"CFBundleName", "Bar"}, {"CFBundleExecutable", "../../bin/sh"}}, true);
    // Without a name entry the name comes from the bundle's file name: Tool.app gives "Tool".
    makeBundle(apps / "Utilities/Tool.app", {{"CFBundleIdentifier", "org.tool"}, {"CFBundleExecutable", ".."}});
    makeBundle(apps / "Utilities/More/Deep.app", {{"CFBundleName", "Deep"}});
    makeBundle(dir / "elsewhere/Hidden.app", {{"CFBundleName", "Hidden"}});
    // A linked folder is not searched, so Hidden stays out. A linked bundle is listed under the
    // link's path, once as "Real" from its property list and once as "Alias" from the link's name.
    makeSymlink(dir / "elsewhere", apps / "Linked");
    makeBundle(dir / "real/Real.app", {{"CFBundleName", "Real"}}, true);
    makeSymlink(dir / "real/Real.app", apps / "Alias.app");
    // These three end in ".app" but have no readable property list, and they are passed over
    // without stopping the listing.
    makeFolder(apps / "NoInfo.app/Contents");
    writeText(apps / "Corrupt.app/Contents/Info.plist", "<plist><dict><key>x");
    writeText(apps / "Notes.app", "a plain file");
    makeBundle(homeApps / "Mine.app", {{"CFBundleName", "Mine"}, {"CFBundleIdentifier", "me.mine"}});

    // Folders come in the order they were passed, and bundles within one by path, although Foo was
    // written before Bar. The missing folder adds nothing.
    const std::vector<InstalledApp> expected{
        {"Real", std::nullopt, std::nullopt, apps / "Alias.app", std::nullopt},
        {"Alias", std::nullopt, std::nullopt, apps / "Alias.app", std::nullopt},
        {"Bar", std::nullopt, std::nullopt, apps / "Bar.app", std::nullopt},
        {"Foo Pro", "com.example.foo", "2.1", apps / "Foo.app", "Foo"},
        {"Foo", std::nullopt, "2.1", apps / "Foo.app", std::nullopt},
        {"Tool", "org.tool", std::nullopt, apps / "Utilities/Tool.app", std::nullopt},
        {"Mine", "me.mine", std::nullopt, homeApps / "Mine.app", std::nullopt},
    };
    EXPECT_EQ(InstalledApps::list({apps, dir / "missing", homeApps}), expected);
    EXPECT_TRUE(InstalledApps::list({}).empty());
    EXPECT_EQ(InstalledApps::defaultFolders("/Users/ann"),
              (std::vector<fs::path>{"/Applications", "/Users/ann/Applications"}));
}

TEST(InstallerNames, Tokens) {
    // "Setup", version numbers, "arm64" and ".dmg" fall away, which leaves "firefox". A "v" or "b"
    // goes when digits follow, as in "v2" and "B12", but "b" and "vx" stay as words. Digits of
    // other scripts count as numbers, and a combining accent stays with its letter.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"Firefox Setup 124.0.1 (arm64).dmg", {"firefox"}},
        {"MyApp-r7-beta", {"myapp"}},
        {"Plan b v2 B12 vx", {"plan", "b", "vx"}},
        {"Visual_Studio_Code-Universal", {"visual", "studio", "code"}},
        {"Zoë\u0301 ١٢٣ Éditeur", {"zoë\u0301", "éditeur"}},
        {"---", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(InstallerNames::tokens(name), expected) << name;
    EXPECT_EQ(InstallerNames::normalize("Google Chrome 123.dmg"), "googlechrome");
    std::smatch found;
    // The match points into this string, so it needs a name and has to outlive the match.
    const std::string file = "App-v10.2.3-build7.dmg";
    ASSERT_TRUE(std::regex_search(file, found, InstallerNames::versionPattern()));
    EXPECT_EQ(found.str(), "10.2.3");
}

TEST(InstallerNames, KeysKeepOnlyLongerThanTwoCharacters) {
    EXPECT_EQ(app("Go", "org.golang.go").keys(), std::vector<std::string>{});
    // The second key is the last part of the identifier in lower case. "a.." below ends in an
    // empty part and gives no second key.
    EXPECT_EQ(app("Visual Studio Code", "com.microsoft.VSCode").keys(),
              (std::vector<std::string>{"visualstudiocode", "vscode"}));
    EXPECT_EQ(app("Äöü", "a..").keys(), std::vector<std::string>{"äöü"});
    EXPECT_EQ(app("Éé", "x.y").keys(), std::vector<std::string>{});  // counted in characters, not bytes
}

TEST(InstallerNames, Match) {
    // "zedpreviewnightly" begins with the keys of both Zed and Zed Preview, which is why the order
    // of trying them matters. "slackmacgapx" begins with both keys of Slack, so either one leads
    // to the same app.
    const std::vector<InstalledApp> apps{app("Visual Studio Code", "com.microsoft.VSCode"), app("Go", "org.golang.go"),
                                         app("Slack", "com.tinyspeck.slackmacgap"), app("Zed"), app("Zed Preview")};
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"go", std::nullopt},                                   // too short even for an exact key
        {"vscode", "Visual Studio Code"},                       // exact, through the identifier
        {"slack", "Slack"},                                     // exact before any prefix
        {"visualstudiocodeinsiders", "Visual Studio Code"},     // the app key begins the name
        {"zedpreviewnightly", "Zed Preview"},                   // longest app key first
        {"zedstable", std::nullopt},                            // "zed" is too short a prefix
        {"slac", "Slack"},                                      // name of four begins an app key
        {"sla", std::nullopt},                                  // three never reaches that step
        {"slackmacgapx", "Slack"},
    };
    for (const auto& [key, name] : cases) {
        const auto found = InstallerNames::match(key, apps);
        // A miss becomes an empty optional, so hits and misses are compared in the same way.
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, name) << key;
    }
}
