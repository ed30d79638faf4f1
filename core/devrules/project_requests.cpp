/*
 * Collects the Node and Gradle versions that projects ask for. Both node and gradle start from
 * places, which lists each repository's root and then the folders directly inside it, and look for
 * their files in every place. Version files go through firstLine, while the Gradle wrapper's
 * properties are read as key and value and cut down to a distribution name. A place whose file is
 * missing or unusable is skipped without an error.
 */
#include "core/devrules/project_requests.h"

#include "core/devrules/android_rule.h"
#include "core/devrules/rule_text.h"
#include "core/devrules/small_file.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

namespace tesset::ProjectRequests {

namespace {

// False for a missing path as well as for a folder or a pipe, so callers need no separate check
// that the file exists.
bool isRegularFile(const std::filesystem::path& path) {
    auto status = FileSystem::status(path);
    return status && S_ISREG(status->st_mode);
}

}  // namespace

std::vector<Place> places(const std::vector<DiscoveredRepo>& repos) {
    std::vector<Place> out;
    for (const DiscoveredRepo& repo : repos) {
        // A root written with a trailing slash has an empty filename, so the name comes from its
        // parent path: /r/shop/ gives "shop", the same as /r/shop.
        const std::string rootName = repo.root.filename().empty() ? repo.root.parent_path().filename().string()
                                                                  : repo.root.filename().string();
        out.push_back({rootName, repo.root});
        for (const std::string& name : FileSystem::childNames(repo.root)) {
            // Decided by name alone, before the status lookup, so hidden folders and node_modules
            // cost nothing more.
            if (name.starts_with(".") || name == "node_modules") continue;
            const std::filesystem::path entry = repo.root / name;
            auto status = FileSystem::status(entry);
            if (!status || !S_ISDIR(status->st_mode)) continue;
            out.push_back({rootName + "/" + name, entry});
        }
    }
    return out;
}

// The type check comes before reading so that a folder or a pipe with this name is never opened.
// The bytes are repaired as UTF-8 before being split into lines.
std::optional<std::string> firstLine(const std::filesystem::path& file) {
    if (!isRegularFile(file)) return std::nullopt;
    auto bytes = readSmallFile(file, 1'023);
    if (!bytes) return std::nullopt;
    const auto lines = RuleText::lines(Text::repairUTF8(*bytes));
    if (lines.empty()) return std::nullopt;
    const std::string& line = lines.front();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

std::vector<NodeRequest> node(const std::vector<DiscoveredRepo>& repos) {
    std::vector<NodeRequest> out;
    for (const Place& place : places(repos)) {
        for (const char* file : {".nvmrc", ".node-version"}) {
            auto line = firstLine(place.folder / file);
            // This moves on to the next file, not the next place, so an overlong .nvmrc still lets
            // .node-version answer. The break below is what keeps it to one request per place.
            if (!line || Text::characterCount(*line) > 40) continue;
            out.push_back({place.project, *line, file});
            break;
        }
    }
    return out;
}

std::map<std::string, std::vector<std::string>> gradle(const std::vector<DiscoveredRepo>& repos) {
    std::map<std::string, std::vector<std::string>> out;
    for (const Place& place : places(repos)) {
        const std::filesystem::path file = place.folder / "gradle/wrapper/gradle-wrapper.properties";
        if (!isRegularFile(file)) continue;
        auto values = AndroidRule::iniValues(file, {"distributionUrl"});
        auto it = values.find("distributionUrl");
        if (it == values.end()) continue;
        // Properties files may escape characters with a backslash, as in "https\:", so the
        // backslashes are dropped before the URL is split.
        std::string url;
        for (char c : it->second)
            if (c != '\\') url += c;
        std::string last;
        std::string_view rest = url;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            std::string_view piece = rest.substr(0, slash);
            // Keeps the last piece that isn't empty, so a slash at the end of the URL doesn't hide
            // the file name.
            if (!piece.empty()) last = piece;
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        if (!last.starts_with("gradle-") || !last.ends_with(".zip")) continue;
        // Removes the four characters of ".zip": "gradle-8.5-bin.zip" is filed under
        // "gradle-8.5-bin". Projects asking for the same distribution gather under one key, in the
        // order of places.
        out[last.substr(0, last.size() - 4)].push_back(place.project);
    }
    return out;
}

}  // namespace tesset::ProjectRequests
