/*
 * Checks how browser extensions become displayable records: reasons are derived from a Chromium
 * manifest, names are looked up in locale files, and scan walks a home folder for Chrome and
 * Firefox profiles. The manifest tests pass JSON straight in, while the scan and locale tests
 * build real folder trees in a temporary directory, because links, FIFOs and file sizes matter
 * there. Expected lists are compared in order, so a change in the order of reasons or profiles
 * fails a test just as a missing entry does.
 */
#include "core/security/browser_extension.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

namespace {

// Chromium names an extension's folder with a 32-character id, so these pass as ids, while idB
// with one more letter below doesn't.
const std::string idA(32, 'a');
const std::string idB(32, 'b');
const std::string idC(32, 'c');
const std::string idD(32, 'd');

// Each entry pairs a full sentence with a scoring factor. This keeps only the factor's short text,
// in order, so the sentence and the points need checks of their own.
std::vector<std::string> reasonsOf(const nlohmann::json& manifest) {
    std::vector<std::string> out;
    for (const auto& [reason, factor] : BrowserExtensions::chromiumReasons(manifest)) out.push_back(factor.text);
    return out;
}

}  // namespace

TEST(BrowserExtensionsTest, ManifestReasons) {
    using nlohmann::json;
    EXPECT_TRUE(reasonsOf(json{{"update_url", "https://clients2.google.com/service/update2/crx"}}).empty());
    // A manifest without update_url counts as not from a store, so the empty object already yields
    // one reason.
    EXPECT_EQ(reasonsOf(json::object()), std::vector<std::string>{"Not from an extension store"});
    EXPECT_EQ(reasonsOf(json{{"update_url", "https://edge.microsoft.com/x"}, {"host_permissions", {"*://*/*"}}}),
              std::vector<std::string>{"Reads and changes every site"});
    // A content script that matches all URLs gives the same reason as a host permission for all
    // sites, though no permission is asked for.
    EXPECT_EQ(reasonsOf(json{{"update_url", "https://edge.microsoft.com/x"},
                             {"content_scripts", {{{"matches", {"<all_urls>"}}}}}}),
              std::vector<std::string>{"Reads and changes every site"});
    EXPECT_TRUE(reasonsOf(json{{"update_url", "https://edge.microsoft.com/x"}, {"host_permissions", {"https://*.example.com/*"}}}).empty());
    // The number 4 among the permissions is passed over without spoiling the rest. "<all_urls>"
    // comes last in the manifest yet its reason comes first, so the order is set by the checks and
    // not by the manifest.
    EXPECT_EQ(reasonsOf(json{{"update_url", "https://updates.example.net/u.xml"},
                             {"permissions", {"debugger", "nativeMessaging", 4, "<all_urls>"}}}),
              (std::vector<std::string>{"Reads and changes every site", "Talks to a program on your Mac", "Can debug your tabs",
                                        "Updates from outside a store"}));
    // A value with no host to extract is quoted whole in the sentence, so the user still sees
    // where updates would come from.
    auto found = BrowserExtensions::chromiumReasons(json{{"update_url", "not a url"}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "It updates from not a url, not from a browser's extension store.");
    // An empty manifest gives one factor worth 2 points, and that is enough for isWorthALook. The
    // id joins browser, profile and extension id with bars, which keeps the same extension apart
    // in two profiles.
    BrowserExtension made("Chrome", "Default", idA, "A", "1", std::nullopt, BrowserExtensions::chromiumReasons(json::object()),
                          "chrome://extensions");
    EXPECT_TRUE(made.isWorthALook());
    EXPECT_EQ(made.concern.points(), 2);
    EXPECT_EQ(made.id(), "Chrome|Default|" + idA);
}

TEST(BrowserExtensionsTest, ScansChromiumProfilesAndFirefox) {
    TempDir dir("browsers");
    const fs::path home = dir / "home";
    const fs::path chrome = home / "Library" / "Application Support" / "Google" / "Chrome";
    auto manifest = [](const fs::path& folder, const std::string& body) { writeText(folder / "manifest.json", body); };
    // Two versions of one extension: 1.10.0 must win over 1.9.2, so the parts compare as numbers.
    // Compared as text, "1.9" would sort after "1.1" and the name "Old" would be reported.
    manifest(chrome / "Default" / "Extensions" / idA / "1.9.2_0", R"({"name":"Old","version":"1.9.2"})");
    manifest(chrome / "Default" / "Extensions" / idA / "1.10.0_0",
             R"({"name":"__MSG_appName__","default_locale":"en","version":"1.10.0","update_url":"https://clients2.google.com/x"})");
    // The key is APPNAME but the manifest asks for appName, so the lookup has to ignore case to
    // reach "Localized Name".
    writeText(chrome / "Default" / "Extensions" / idA / "1.10.0_0" / "_locales" / "en" / "messages.json",
              R"({"APPNAME":{"message":"Localized Name"}})");
    makeFolder(chrome / "Default" / "Extensions" / idA / "9.0.0_0");  // no manifest: never chosen
    // At 33 characters the folder name is no extension id, so its valid manifest is never listed.
    manifest(chrome / "Default" / "Extensions" / (idB + "q") / "1", R"({"name":"Too long"})");
    manifest(chrome / "Profile 1" / "Extensions" / idB / "1", R"({"name":"Plain"})");
    // The guest profile isn't among the expected results, even though its extension is well
    // formed.
    manifest(chrome / "Guest Profile" / "Extensions" / idC / "1", R"({"name":"Guest"})");
    // Extensions directly under the browser's folder, with no profile between, are reported under
    // the profile name Default.
    manifest(chrome / "Extensions" / idC / "1", R"({"name":"Own"})");
    // A manifest that is a link, one at the size bound, and a FIFO: all skipped, none waited on.
    manifest(dir / "elsewhere", R"({"name":"Linked"})");
    makeFolder(chrome / "Profile 1" / "Extensions" / idC / "1");
    makeSymlink(dir / "elsewhere" / "manifest.json", chrome / "Profile 1" / "Extensions" / idC / "1" / "manifest.json");
    manifest(chrome / "Profile 1" / "Extensions" / idD / "1", "{}");
    // 8388608 is 8 × 1024 × 1024 bytes. truncate extends the file with zero bytes, so the test
    // needn't write that much itself.
    ASSERT_EQ(::truncate((chrome / "Profile 1" / "Extensions" / idD / "1" / "manifest.json").c_str(), 8388608), 0);
    makeFolder(chrome / "Profile 2" / "Extensions" / idA / "1");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the whole scan.
    ASSERT_EQ(::mkfifo((chrome / "Profile 2" / "Extensions" / idA / "1" / "manifest.json").c_str(), 0600), 0);

    const fs::path firefox = home / "Library" / "Application Support" / "Firefox" / "Profiles";
    // Of these four add-ons the theme and the built-in one are dropped. The last has no
    // defaultLocale, so its id stands in for its name.
    writeText(firefox / "abc.default-release" / "extensions.json", R"({"addons":[
        {"id":"theme@x","type":"theme"},
        {"id":"builtin@x","type":"extension","location":"app-builtin-addons"},
        {"id":"clean@x","type":"extension","location":"app-profile","signedState":2,"defaultLocale":{"name":"Clean"},"version":"3"},
        {"id":"foreign@x","type":"extension","location":"app-system-share","foreignInstall":true,"signedState":0,
         "userDisabled":true,"userPermissions":{"permissions":["proxy"],"origins":["<all_urls>"]}}]})");
    // A profile folder is shown by the part after its dot, so abc.default-release becomes
    // default-release. Without a dot the whole folder name is used.
    writeText(firefox / "nodot" / "extensions.json", R"({"addons":[{"id":"a@b","type":"extension","active":false}]})");

    auto start = std::chrono::steady_clock::now();
    auto found = BrowserExtensions::scan(home);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::vector<std::string> ids;
    for (const auto& e : found) ids.push_back(e.profile + ":" + e.name);
    // The checks below pick entries by position, so they rely on this exact order.
    EXPECT_EQ(ids, (std::vector<std::string>{"Default:Own", "Default:Localized Name", "Profile 1:Plain", "default-release:Clean",
                                             "default-release:foreign@x", "nodot:a@b"}));
    EXPECT_EQ(found[1].version, "1.10.0");
    EXPECT_FALSE(found[1].isWorthALook());
    EXPECT_EQ(found[1].manage, "chrome://extensions");
    // This add-on has neither userDisabled nor active, and a missing field means it is on. The
    // next two are off through userDisabled true and active false.
    EXPECT_EQ(found[3].isOn, true);
    EXPECT_TRUE(found[3].reasons.empty());
    EXPECT_EQ(found[4].isOn, false);
    // Each sentence comes from its own field: origins, the proxy permission, foreignInstall,
    // signedState 0 and the location. The add-on before it has signedState 2 and location
    // app-profile, and gets none.
    EXPECT_EQ(found[4].reasons, (std::vector<std::string>{"It can read and change every website you visit.",
                                                          "It can change the browser's proxy, which routes your traffic.",
                                                          "Another program installed it, not you from Firefox.",
                                                          "Mozilla hasn't signed it.",
                                                          "It's installed from outside your profile (app-system-share)."}));
    EXPECT_EQ(found[5].isOn, false);
    EXPECT_EQ(found[5].browser, "Firefox");
    EXPECT_EQ(found[5].manage, "about:addons");
}

// The constructor does the escaping, so whoever prints a record can't pass on a terminal sequence
// from an extension's name. The ESC byte 0x1b becomes the four visible characters \x1b.
TEST(BrowserExtensionsTest, ShownTextsHaveTheirControlsEscaped) {
    const BrowserExtension made("Chrome", "Default", "abc", "Evil\x1b]0;x\x07", "1.0\x1b[2J", std::nullopt,
                                {{"It updates from h\x9b.", {"Updates from outside a store", 1}}}, "chrome://extensions");
    EXPECT_EQ(made.name, "Evil\\x1b]0;x\\x07");
    EXPECT_EQ(made.version, "1.0\\x1b[2J");
    // A lone 0x9b byte isn't valid UTF-8, so it becomes the replacement character U+FFFD instead
    // of a hex escape.
    EXPECT_EQ(made.reasons, std::vector<std::string>{"It updates from h\uFFFD."});
    EXPECT_EQ(made.id(), "Chrome|Default|abc");
}

TEST(BrowserExtensionsTest, LocalizedNames) {
    TempDir dir("locale");
    writeText(dir / "_locales" / "en" / "messages.json", R"({"Empty":{"message":""},"appName":{"message":"Hi"}})");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_APPNAME__", dir.path(), "en"), "Hi");
    // Without a default locale there is no folder to look in, so the placeholder comes back
    // unchanged. An empty message and a missing locale folder end the same way, so a name is never
    // blank.
    EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir.path(), std::nullopt), "__MSG_appName__");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_empty__", dir.path(), "en"), "__MSG_empty__");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir.path(), "fr"), "__MSG_appName__");
    EXPECT_EQ(BrowserExtensions::localized("Plain", dir.path(), "en"), "Plain");

    // A locale that isn't one plain name is ignored, even where its messages file exists.
    writeText(dir / "inner" / "_locales" / "en" / "messages.json", R"({"appName":{"message":"Hi"}})");
    writeText(dir / "outside" / "messages.json", R"({"appName":{"message":"Not mine"}})");
    writeText(dir / "inner" / "_locales" / "en_US" / "messages.json", R"({"appName":{"message":"Hi US"}})");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir / "inner", "en_US"), "Hi US");
    // Several of these would reach a real messages file if joined to the path: "../../outside"
    // climbs from inner/_locales to the outside folder, an absolute path replaces everything
    // before it, and "en/../en" resolves to en. The length 4 keeps the embedded NUL, which a C
    // string would cut to "en".
    const std::vector<std::string> hostile{"../../outside", (dir / "outside").string(), "", ".", "..", "en/../en",
                                           "en\\x", "en ", std::string("en\0x", 4), "\u00e9n"};
    for (const auto& locale : hostile) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir / "inner", locale), "__MSG_appName__");
    }

    // A link on the way down leads out of the extension: the name stays as written.
    writeText(dir / "elsewhere" / "en" / "messages.json", R"({"appName":{"message":"Not mine"}})");
    makeFolder(dir / "linked");
    makeSymlink(dir / "elsewhere", dir / "linked" / "_locales");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir / "linked", "en"), "__MSG_appName__");
    // Here "fr" is an acceptable locale name and _locales is a real folder, so only the refusal to
    // follow the last link keeps "Not mine" out.
    makeSymlink(dir / "outside", dir / "inner" / "_locales" / "fr");
    EXPECT_EQ(BrowserExtensions::localized("__MSG_appName__", dir / "inner", "fr"), "__MSG_appName__");
}
