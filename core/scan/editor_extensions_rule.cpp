/*
 * Suggests editor extension folders that no profile uses any more. For each editor, candidates
 * collects the versioned folders on disk, then joins the registries of the main profile and the
 * other profiles into one set of folders in use. A folder outside that set is offered only if
 * another version of the same extension is in use or the editor has marked it for removal. Names
 * are compared in lower case throughout. If one registry can't be understood, nothing is suggested
 * for that editor, because a folder in use could then look unused.
 */
#include "core/scan/editor_extensions_rule.h"

#include "core/foundation/file_system.h"
#include "core/foundation/file_url.h"
#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace tesset {

namespace {

bool hasType(const std::filesystem::path& url, mode_t type) {
    const auto info = FileSystem::status(url);
    return info && (info->st_mode & S_IFMT) == type;
}

bool isURLCharacter(unsigned char c) {
    if (c >= 0x80) return true;  // already-decoded text; the editor writes encoded URLs anyway
    if (std::isalnum(c)) return true;
    // strchr also finds the terminating zero of its list, so a zero byte has to be ruled out
    // separately.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

// The last path component of a URL string, decoded; absent when the text is no valid URL.
std::optional<std::string> urlLastComponent(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        // A percent sign needs two hex digits after it; "a%2" and "a%zz" make the whole text
        // invalid.
        if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(text[i + 2]))))
            return std::nullopt;
    }
    std::string_view rest = text;
    const size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        rest.substr(0, colon).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == std::string_view::npos)
        rest.remove_prefix(colon + 1);
    // Drops the host, which may be empty: "///x/a.b-1.0.0" becomes "/x/a.b-1.0.0". Without a path
    // after the host, nothing is left.
    if (rest.starts_with("//")) {
        const size_t end = rest.find_first_of("/?#", 2);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // The query and fragment go before the trailing slashes, so the last slash found below belongs
    // to the path.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    const size_t slash = rest.rfind('/');
    const std::string_view last = (slash == std::string_view::npos || rest == "/") ? rest : rest.substr(slash + 1);
    return FileURL::percentDecode(last).value_or(std::string(last));
}

// The lower-cased folder name one registry entry points at; absent when it has no usable location.
std::optional<std::string> entryFolder(const nlohmann::json& entry) {
    // A non-empty relativeLocation wins; an empty one, or one that isn't a string, falls through
    // to location.
    if (auto it = entry.find("relativeLocation");
        it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return Text::lowercased(it->get_ref<const std::string&>());
    const auto location = entry.find("location");
    if (location == entry.end()) return std::nullopt;
    if (location->is_object()) {
        auto path = location->find("path");
        if (path == location->end()) path = location->find("fsPath");
        if (path != location->end() && path->is_string())
            return Text::lowercased(Paths::lastComponent(path->get_ref<const std::string&>()));
        return std::nullopt;
    }
    if (location->is_string()) {
        const auto last = urlLastComponent(location->get_ref<const std::string&>());
        if (!last) return std::nullopt;
        return Text::lowercased(*last);
    }
    return std::nullopt;
}

// The lower-cased keys of the ".obsolete" object; empty when it is missing or not a JSON object.
std::set<std::string> obsoleteNames(const std::filesystem::path& file) {
    std::set<std::string> names;
    const auto bytes = JsonIO::readFile(file);
    if (!bytes) return names;
    const auto json = JsonIO::decode(*bytes);
    if (!json || !json->is_object()) return names;
    for (const auto& [key, value] : json->items()) names.insert(Text::lowercased(key));
    return names;
}

}  // namespace

const std::regex& EditorExtensionsRule::Folder::pattern() {
    // The lazy match ends the id at the first hyphen from which the rest still fits.
    // "Pub.tool-1.2.3-darwin-arm64" gives the id "Pub.tool" and version "1.2.3"; the platform
    // suffix is matched but not kept.
    static const std::regex compiled(R"(^([^.\s]+\.[^\s]+?)-(\d+\.\d+\.\d+)(-[A-Za-z0-9-]+)?$)");
    return compiled;
}

std::optional<EditorExtensionsRule::Folder> EditorExtensionsRule::Folder::parse(const std::string& name) {
    std::smatch match;
    if (!std::regex_search(name, match, pattern())) return std::nullopt;
    if (!match[1].matched || !match[2].matched) return std::nullopt;
    // The name keeps its case because the path on disk is built from it; the id is lowered so that
    // versions of one extension compare equal.
    return Folder{name, Text::lowercased(match[1].str()), match[2].str()};
}

EditorExtensionsRule::EditorExtensionsRule(std::vector<Editor> editors_) : editors(std::move(editors_)) {}

const std::vector<EditorExtensionsRule::Editor>& EditorExtensionsRule::table() {
    static const std::vector<Editor> editors{
        {"VS Code", ".vscode/extensions", "Code", "Code"},
        {"VS Code Insiders", ".vscode-insiders/extensions", "Code - Insiders", "Code - Insiders"},
        {"Cursor", ".cursor/extensions", "Cursor", "Cursor"},
    };
    return editors;
}

// All or nothing: a single entry without a usable location fails the whole registry, since leaving
// it out would make its folder look unused. An empty array is valid and gives an empty set.
std::optional<std::set<std::string>> EditorExtensionsRule::folders(std::string_view registry) {
    const auto json = JsonIO::decode(registry);
    if (!json || !json->is_array()) return std::nullopt;
    std::set<std::string> names;
    for (const auto& entry : *json) {
        if (!entry.is_object()) return std::nullopt;
        auto name = entryFolder(entry);
        if (!name) return std::nullopt;
        names.insert(std::move(*name));
    }
    return names;
}

RuleOutput EditorExtensionsRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    for (const Editor& editor : editors) {
        const std::string& e = editor.name;
        const std::filesystem::path extensions = context.home / editor.extensions;
        if (!hasType(extensions, S_IFDIR)) continue;

        std::vector<Folder> found;
        for (const std::string& name : FileSystem::childNames(extensions)) {
            auto folder = Folder::parse(name);
            if (folder && hasType(extensions / name, S_IFDIR)) found.push_back(std::move(*folder));
        }
        if (found.empty()) continue;

        const std::filesystem::path mainRegistry = extensions / "extensions.json";
        // Without the main registry there is no telling what is in use, so the editor is skipped,
        // here without a warning.
        if (!hasType(mainRegistry, S_IFREG)) continue;
        std::vector<std::filesystem::path> registries{mainRegistry};
        const std::filesystem::path profiles =
            context.home / "Library/Application Support" / editor.support / "User/profiles";
        // An extension may be used in one profile only, so each profile's own registry counts as
        // well.
        for (const std::string& profile : FileSystem::childNames(profiles)) {
            const auto registry = profiles / profile / "extensions.json";
            if (hasType(registry, S_IFREG)) registries.push_back(registry);
        }

        std::set<std::string> inUse;
        bool readable = true;
        for (const auto& registry : registries) {
            const auto bytes = JsonIO::readFile(registry);
            const auto listed = bytes ? folders(*bytes) : std::nullopt;
            if (!listed) {
                readable = false;
                break;
            }
            inUse.insert(listed->begin(), listed->end());
        }
        if (!readable) {
            output.warnings.push_back("Couldn't read which extensions " + e +
                                      " uses, so none of its old ones are suggested.");
            continue;
        }
        // Unlike a registry, an unreadable ".obsolete" file doesn't stop the editor: an empty set
        // can only lead to fewer suggestions.
        const std::set<std::string> obsolete = obsoleteNames(extensions / ".obsolete");

        for (const Folder& folder : found) {
            const std::string key = Text::lowercased(folder.name);
            if (inUse.contains(key)) continue;
            std::vector<std::string> versions;
            // Gathers the versions of the same extension that are in use. With 1.2.3 unused and
            // 1.3.0 registered, folder 1.2.3 gets "1.3.0" here and is offered as an unused copy.
            for (const Folder& other : found)
                if (other.id == folder.id && inUse.contains(Text::lowercased(other.name)))
                    versions.push_back(other.version);
            std::string reason;
            if (!versions.empty()) {
                std::sort(versions.begin(), versions.end());
                std::string joined;
                for (const auto& v : versions) joined += (joined.empty() ? "" : ", ") + v;
                reason = "A copy of this extension that no " + e + " profile uses; " + e + " uses version " + joined +
                         ".";
            } else if (obsolete.contains(key)) {
                reason = "An extension " + e + " marked for removal (uninstalled or replaced) but hasn't deleted yet.";
            } else {
                // Being absent from the registries isn't enough on its own; with no version in use
                // and no removal mark, the folder is left alone.
                continue;
            }
            const std::filesystem::path url = extensions / folder.name / "";
            CleanupItem item(ruleID, folder.id + " " + folder.version + " · " + e, context.policy.display(url), url,
                             Ecosystem::editors, Tier::safe, CleanupAction::moveToTrash(), reason,
                             e + " downloads it again if you install this version (needs network).");
            // The item waits for the editor's own process, which may have the extension loaded.
            item.waitsFor = std::vector<std::string>{editor.process};
            item.comeback = Comebacks::usual(ruleID);
            output.items.push_back(std::move(item));
        }
    }
    return output;
}

}  // namespace tesset
