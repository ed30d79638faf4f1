/*
 * Finds the extensions installed in Chromium-family browsers and Firefox under a home folder, and
 * gives for each the reasons it may deserve attention. scan walks the browsers' profile folders
 * and hands each one to chromiumExtensions, which reads a manifest per extension, or to
 * firefoxExtensions, which reads one list per profile. Both build their reasons on
 * permissionReasons and then add what their own format tells about where the extension came from.
 * Input of the wrong shape is skipped or counts as absent, so one bad file doesn't end the scan.
 */
#include "core/security/browser_extension.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/numeric_text.h"
#include "core/foundation/text.h"
#include "platform/bounded_file.h"
#include "platform/file_descriptor.h"
#include "platform/url_session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;
using Factor = Concern::Factor;

BrowserExtension::BrowserExtension(std::string browser, std::string profile, std::string identifier, std::string name,
                                   std::optional<std::string> version, std::optional<bool> isOn, const Found& found,
                                   std::string manage)
    : browser(std::move(browser)),
      profile(std::move(profile)),
      identifier(std::move(identifier)),
      // Name, version and reasons come from the extension's own files and are only shown.
      name(DisplayTexts::shown(name)),
      version(version ? std::optional(DisplayTexts::shown(*version)) : std::nullopt),
      isOn(isOn),
      manage(std::move(manage)) {
    // Each finding goes to both lists in the same order, so reasons[i] is the sentence for
    // concern.factors[i].
    for (const auto& [reason, factor] : found) {
        reasons.push_back(DisplayTexts::shown(reason));
        concern.factors.push_back(factor);
    }
}

namespace BrowserExtensions {

// Each row holds the browser's name, its data folder below Application Support and the address of
// its extensions page. The list is built on the first call and lives until the program ends, so
// the reference stays valid.
const std::vector<Chromium>& chromium() {
    static const std::vector<Chromium> rows{
        {"Chrome", "Google/Chrome", "chrome://extensions"},
        {"Chrome Beta", "Google/Chrome Beta", "chrome://extensions"},
        {"Chrome Canary", "Google/Chrome Canary", "chrome://extensions"},
        {"Chromium", "Chromium", "chrome://extensions"},
        {"Brave", "BraveSoftware/Brave-Browser", "brave://extensions"},
        {"Edge", "Microsoft Edge", "edge://extensions"},
        {"Vivaldi", "Vivaldi", "vivaldi://extensions"},
        {"Opera", "com.operasoftware.Opera", "opera://extensions"},
        {"Arc", "Arc/User Data", "chrome://extensions"},
    };
    return rows;
}

// chromiumReasons looks up the whole host name here, so a subdomain of a listed host doesn't count
// as a store.
const std::set<std::string>& storeHosts() {
    static const std::set<std::string> hosts{"clients2.google.com", "edge.microsoft.com", "extension-updates.opera.com"};
    return hosts;
}

namespace {

// A JSON object from a regular file under the size bound. The open refuses a final link and never
// blocks, and the checks are made on the open file, so nothing planted in between is read.
std::optional<nlohmann::json> readSmallObject(const fs::path& path) {
    auto bytes = platform::BoundedFile::read(path, static_cast<size_t>(smallFileLimit - 1), platform::BoundedFile::Links::refuseFinal);
    if (!bytes) return std::nullopt;
    auto json = JsonIO::decode(*bytes);
    // An array or a bare number is valid JSON as well; refusing it here lets callers look up keys
    // straight away.
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

// Entries that aren't strings are passed over and the rest kept, because a manifest's permission
// list can hold objects among the names.
std::vector<std::string> texts(const nlohmann::json& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& entry : *it) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Empty means the key is missing or not a boolean, which callers can tell from a stored false.
std::optional<bool> flag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool everySite(const std::vector<std::string>& sites) {
    for (const auto& site : sites) {
        if (site == "<all_urls>") return true;
        size_t scheme = site.find("://");
        if (scheme == std::string::npos) continue;
        size_t start = scheme + 3;
        size_t end = site.find('/', start);
        if (site.substr(start, end == std::string::npos ? std::string::npos : end - start) == "*") return true;
    }
    return false;
}

// Chromium writes an extension's id as 32 letters from a to p, one for each hex digit. Other
// folders beside the extensions fail this test.
bool isExtensionFolderName(const std::string& name) {
    return name.size() == 32 && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

}  // namespace

// The parameter `everySite` hides the function of that name, so callers work out the answer first,
// from whichever lists their format keeps sites in.
BrowserExtension::Found permissionReasons(const std::vector<std::string>& permissions, bool everySite) {
    BrowserExtension::Found found;
    auto has = [&](const char* name) { return std::find(permissions.begin(), permissions.end(), name) != permissions.end(); };
    if (everySite) found.push_back({"It can read and change every website you visit.", {"Reads and changes every site", 2}});
    if (has("nativeMessaging")) {
        found.push_back({"It can talk to a program on your Mac (native messaging).", {"Talks to a program on your Mac", 1}});
    }
    if (has("proxy")) {
        found.push_back({"It can change the browser's proxy, which routes your traffic.", {"Can change the proxy", 2}});
    }
    if (has("debugger")) {
        found.push_back({"It can use the debugger on your tabs, which sees everything in them.", {"Can debug your tabs", 2}});
    }
    return found;
}

BrowserExtension::Found chromiumReasons(const nlohmann::json& manifest) {
    auto permissions = texts(manifest, "permissions");
    // Starts from the permissions because Manifest V2 lists site patterns among them; Manifest V3
    // moved them to host_permissions, which is added below.
    auto sites = permissions;
    // The list is taken whole or not at all: one entry that isn't a string drops it. The check
    // also keeps get<std::string>() from throwing.
    if (auto hosts = manifest.find("host_permissions"); hosts != manifest.end() && hosts->is_array() &&
                                                         std::all_of(hosts->begin(), hosts->end(), [](const auto& h) { return h.is_string(); })) {
        for (const auto& host : *hosts) sites.push_back(host.get<std::string>());
    }
    // Content scripts run in the pages they match without any host permission, so their patterns
    // count as sites too. A script with unusable matches is skipped alone, but an entry that isn't
    // an object drops the whole list.
    if (auto scripts = manifest.find("content_scripts"); scripts != manifest.end() && scripts->is_array() &&
                                                         std::all_of(scripts->begin(), scripts->end(), [](const auto& s) { return s.is_object(); })) {
        for (const auto& script : *scripts) {
            auto matches = script.find("matches");
            if (matches == script.end() || !matches->is_array() ||
                !std::all_of(matches->begin(), matches->end(), [](const auto& m) { return m.is_string(); })) {
                continue;
            }
            for (const auto& match : *matches) sites.push_back(match.get<std::string>());
        }
    }
    auto found = permissionReasons(permissions, everySite(sites));
    if (auto update = text(manifest, "update_url")) {
        // An address from which no host can be taken stands in for the host itself. It then isn't
        // found among the stores, and the sentence shows it in full.
        std::string host = platform::Urls::host(*update).value_or(*update);
        if (!storeHosts().contains(host)) {
            found.push_back({"It updates from " + host + ", not from a browser's extension store.",
                             {"Updates from outside a store", 1}});
        }
    } else {
        found.push_back({"It has no update address, so it didn't come from a browser's extension store: it was added by "
                         "hand or by another program.",
                         {"Not from an extension store", 2}});
    }
    return found;
}

// A locale is one plain name ("en", "pt_BR"): anything else could lead the path out of the extension.
static bool isPlainLocale(std::string_view locale) {
    // Dots and slashes fail the test, so "..", "en/../.." and an empty name are all refused.
    return !locale.empty() && std::all_of(locale.begin(), locale.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// Replaces a "__MSG_key__" placeholder with the text for the default locale. Whatever goes wrong
// on the way, the caller gets the placeholder back unchanged, so there is still a name to show.
std::string localized(const std::string& text, const fs::path& folder, const std::optional<std::string>& defaultLocale) {
    if (!defaultLocale || !isPlainLocale(*defaultLocale) || text.size() < 8 || !Text::startsWith(text, "__MSG_") ||
        !Text::endsWith(text, "__"))
        return text;
    // For "__MSG_appName__", 15 characters, this takes 7 from position 6 and lowers them to
    // "appname", as message names ignore case. The minimum of 8 above matters for "__MSG__": it
    // passes both the prefix and the suffix test with 7 characters, and 7 - 8 would wrap around.
    const std::string key = Text::asciiLowercased(text.substr(6, text.size() - 8));
    // Each step down from the version folder is opened without following a link: a link could lead
    // out of the extension to a name it doesn't have.
    const platform::FileDescriptor version(
        platform::openRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    const platform::FileDescriptor locales(
        platform::openRetrying(version.get(), "_locales", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    const platform::FileDescriptor locale(
        platform::openRetrying(locales.get(), defaultLocale->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK));
    // One check covers all three opens, so a missing folder or a refused link at any level ends
    // here.
    if (!version.ok() || !locales.ok() || !locale.ok()) return text;
    auto messages = readSmallObject(platform::pathInside(locale.get(), "messages.json"));
    if (!messages) return text;
    for (const auto& [name, entry] : messages->items()) {
        if (Text::asciiLowercased(name) != key || !entry.is_object()) continue;
        // The qualifier is needed because the parameter `text` hides the function. An empty
        // message doesn't end the search: another key that differs only in case may still supply
        // one.
        if (auto message = BrowserExtensions::text(entry, "message"); message && !message->empty()) return *message;
    }
    return text;
}

// Expects the layout <id>/<version>/manifest.json below the folder. An id contributes at most one
// extension, however many version folders it has.
std::vector<BrowserExtension> chromiumExtensions(const fs::path& extensionsFolder, const std::string& browser,
                                                 const std::string& profile, const std::string& manage) {
    std::vector<BrowserExtension> found;
    for (const auto& entry : FileSystem::children(extensionsFolder)) {
        const std::string folderName = entry.filename().string();
        if (!isExtensionFolderName(folderName)) continue;
        std::optional<fs::path> chosen;
        for (const auto& version : FileSystem::children(entry)) {
            if (!FileSystem::isFolder(version) || !FileSystem::status(version / "manifest.json")) continue;
            // Only a strictly higher version replaces the chosen one, so among equals the first
            // one listed stays. Folders without a manifest were passed over above and can't win.
            if (!chosen || NumericText::compare(version.filename().string(), chosen->filename().string()) > 0) chosen = version;
        }
        if (!chosen) continue;
        auto manifest = readSmallObject(*chosen / "manifest.json");
        // A manifest that can't be used drops the extension; an older version isn't tried in its
        // place.
        if (!manifest) continue;
        std::string name = text(*manifest, "name").value_or(folderName);
        name = localized(name, *chosen, text(*manifest, "default_locale"));
        // The on/off state is passed as unknown, since the manifest doesn't hold it.
        found.emplace_back(browser, profile, folderName, name, text(*manifest, "version"), std::nullopt,
                           chromiumReasons(*manifest), manage);
    }
    return found;
}

// Takes the content of a profile's extensions.json. A single entry in `addons` that isn't an
// object makes the whole result empty, while an add-on with missing fields affects only itself.
std::vector<BrowserExtension> firefoxExtensions(std::string_view data, const std::string& profile) {
    std::vector<BrowserExtension> found;
    auto json = JsonIO::decode(data);
    if (!json || !json->is_object()) return found;
    auto addons = json->find("addons");
    if (addons == json->end() || !addons->is_array()) return found;
    if (!std::all_of(addons->begin(), addons->end(), [](const auto& a) { return a.is_object(); })) return found;
    for (const auto& addon : *addons) {
        auto id = text(addon, "id");
        // An absent type compares unequal to "extension", so it is skipped in the same way as a
        // theme or a dictionary.
        if (text(addon, "type") != "extension" || !id) continue;
        std::string location = text(addon, "location").value_or("");
        // These locations hold the add-ons that come with Firefox itself, which the user didn't
        // install.
        if (Text::startsWith(location, "app-builtin") || location == "app-system-defaults" || location == "app-system-addons") {
            continue;
        }
        std::string name = *id;
        if (auto locale = addon.find("defaultLocale"); locale != addon.end() && locale->is_object()) {
            if (auto localName = text(*locale, "name")) name = *localName;
        }
        std::vector<std::string> permissions, origins;
        if (auto user = addon.find("userPermissions"); user != addon.end() && user->is_object()) {
            permissions = texts(*user, "permissions");
            origins = texts(*user, "origins");
        }
        // Unlike a Chromium manifest, this format keeps site patterns apart in `origins`, so the
        // permission names aren't searched for them.
        auto reasons = permissionReasons(permissions, everySite(origins));
        // Comparing the optional with true makes a missing flag count as not foreign.
        if (flag(addon, "foreignInstall") == true) {
            reasons.push_back({"Another program installed it, not you from Firefox.", {"Installed by another program", 2}});
        }
        // A missing or non-integer state adds no reason; only a stored value of 0 or below does.
        if (auto signedState = addon.find("signedState"); signedState != addon.end() && signedState->is_number_integer() &&
                                                          signedState->get<int64_t>() <= 0) {
            reasons.push_back({"Mozilla hasn't signed it.", {"Not signed by Mozilla", 2}});
        }
        // An absent location became an empty string above and says nothing about where the add-on
        // lies, so it gives no reason.
        if (location != "app-profile" && !location.empty()) {
            reasons.push_back({"It's installed from outside your profile (" + location + ").",
                               {"Installed from outside your profile", 1}});
        }
        bool isOn = true;
        // `active` decides whenever it is present: with active false and userDisabled false the
        // add-on is off. userDisabled is only the fallback, and with neither one the add-on counts
        // as on.
        if (auto active = flag(addon, "active")) {
            isOn = *active;
        } else if (auto disabled = flag(addon, "userDisabled")) {
            isOn = !*disabled;
        }
        found.emplace_back("Firefox", profile, *id, name, text(addon, "version"), isOn, reasons, firefoxManage);
    }
    return found;
}

std::vector<BrowserExtension> scan(const fs::path& home) {
    std::vector<BrowserExtension> found;
    const fs::path support = home / "Library" / "Application Support";
    for (const auto& row : chromium()) {
        const fs::path browserFolder = support / row.dataFolder;
        // No data folder means there is nothing to list for this browser.
        if (!FileSystem::isFolder(browserFolder)) continue;
        std::vector<fs::path> profiles;
        for (const auto& entry : FileSystem::children(browserFolder)) {
            std::string name = entry.filename().string();
            if (name == "Default" || Text::startsWith(name, "Profile ")) profiles.push_back(entry);
        }
        // Some browsers keep Extensions right in the data folder, without profile folders. That
        // folder then serves as a profile itself and is named "Default" below.
        if (FileSystem::isFolder(browserFolder / "Extensions")) profiles.insert(profiles.begin(), browserFolder);
        // Sorting makes the result independent of the order in which the disk lists folders. It
        // goes by text, so "Profile 10" comes before "Profile 2".
        std::stable_sort(profiles.begin(), profiles.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
        for (const auto& profile : profiles) {
            std::string name = profile == browserFolder ? "Default" : profile.filename().string();
            auto list = chromiumExtensions(profile / "Extensions", row.browser, name, row.manage);
            found.insert(found.end(), list.begin(), list.end());
        }
    }
    auto firefox = FileSystem::children(support / "Firefox" / "Profiles");
    std::stable_sort(firefox.begin(), firefox.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    for (const auto& folder : firefox) {
        if (!FileSystem::isFolder(folder)) continue;
        auto bytes = platform::BoundedFile::read(folder / "extensions.json", static_cast<size_t>(smallFileLimit - 1),
                                                 platform::BoundedFile::Links::refuseFinal);
        if (!bytes) continue;
        auto json = JsonIO::decode(*bytes);
        if (!json || !json->is_object()) continue;
        std::string name = folder.filename().string();
        size_t dot = name.find('.');
        // Firefox puts a random prefix and a dot before the profile's name:
        // "ab12cd34.default-release" has its dot at 8 and gives "default-release". A folder name
        // without a dot is used whole.
        auto list = firefoxExtensions(*bytes, dot == std::string::npos ? name : name.substr(dot + 1));
        found.insert(found.end(), list.begin(), list.end());
    }
    return found;
}

}  // namespace BrowserExtensions

}  // namespace tesset
