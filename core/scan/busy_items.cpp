/*
 * Decides whether a found item is in use, from readings taken beforehand of processes, busy tools,
 * open files and command lines. inUse first asks for running programs, either the item's own list
 * or its ecosystem's tools, and only when none runs does it look for the item's path in open files
 * and command lines. The first match wins and gives the sentence for the user. The name tables
 * here are constant and built on first use.
 */
#include "core/scan/busy_items.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <algorithm>

namespace tesset::BusyItems {
namespace {

// Whether `path` stands whole in `text`: at its end or before one of , : ; = and space.
bool namesPathWhole(const std::string& text, const std::string& path) {
    // find matches an empty string at every position, the text's end included, so an empty path
    // would seem to be named by any text.
    if (path.empty()) return false;
    // A match that runs on into a longer name doesn't end the search. In "--dir=/a/b2 /a/b" the
    // path "/a/b" is first found before a "2" and passed over, then found again at the end and
    // accepted.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
        const size_t after = at + path.size();
        if (after == text.size()) return true;
        const char next = text[after];
        if (next == ',' || next == ':' || next == ';' || next == '=' || next == ' ') return true;
    }
    return false;
}

std::optional<InUse> usedByFilesOrCommandLines(const std::filesystem::path& url, const ConditionReadings& readings) {
    const std::string path = Paths::standardized(url.string());
    const std::string inside = path + "/";
    // Open files may be listed under the resolved path, so both spellings are compared. Links are
    // resolved only when there are open files to compare with.
    const std::string canonical = readings.openFiles.empty() ? path : Paths::resolvingLinks(path);
    const std::string canonicalInside = canonical + "/";
    for (const auto& [open, process] : readings.openFiles) {
        if (open == path || Text::startsWith(open, inside) || open == canonical ||
            Text::startsWith(open, canonicalInside)) {
            return InUse{"Finder is using it for an iPhone or iPad right now (" + process + " has it open).", {}};
        }
    }
    // All command lines are searched for files inside the folder before any is searched for the
    // folder itself, so the more exact reason wins whichever line comes first. The added "/" keeps
    // "/a/b" from matching "/a/bc".
    for (const auto& line : readings.processArguments) {
        for (const auto& text : line) {
            if (Text::contains(text, inside)) return InUse{"A program running now uses files in it.", {}};
        }
    }
    for (const auto& line : readings.processArguments) {
        for (const auto& text : line) {
            if (namesPathWhole(text, path)) return InUse{"A program running now is using it.", {}};
        }
    }
    return std::nullopt;
}

}  // namespace

// An ecosystem without a row, such as git or docker, has no tools to wait for and is judged by
// files and command lines alone. The names must be spelled as in the readings' busyTools.
const std::map<Ecosystem, std::set<std::string>>& toolsByEcosystem() {
    static const std::map<Ecosystem, std::set<std::string>> table{
        {Ecosystem::xcode, {"Xcode", "xcodebuild", "XCBBuildService", "swift-build"}},
        {Ecosystem::simulator, {"Xcode", "Simulator"}},
        {Ecosystem::node, {"npm", "npx", "pnpm", "yarn", "bun"}},
        {Ecosystem::android, {"Android Studio", "Gradle build", "Gradle daemon", "Android emulator"}},
        {Ecosystem::cocoapods, {"pod", "Xcode", "xcodebuild", "XCBBuildService"}},
        {Ecosystem::python, {"pip", "uv", "poetry", "pipenv", "pdm"}},
        {Ecosystem::homebrew, {"brew"}},
        {Ecosystem::rust, {"cargo", "rustc"}},
        {Ecosystem::go, {"go"}},
        {Ecosystem::java, {"Maven"}},
        {Ecosystem::flutter, {"dart", "flutter"}},
        {Ecosystem::unity, {"Unity", "Unity Hub"}},
    };
    return table;
}

// Each of these names also stands in toolsByEcosystem with the same spelling, so a rename has to
// be made in both.
const std::set<std::string>& buildTools() {
    static const std::set<std::string> names{"xcodebuild", "swift-build", "XCBBuildService", "Gradle build",
                                             "cargo",      "go",          "Maven"};
    return names;
}

const std::set<std::string>& watchedForOpenFiles() {
    static const std::set<std::string> names{"MobileDeviceUpdater", "AMPDeviceDiscoveryAgent", "AMPDevicesAgent"};
    return names;
}

const std::vector<std::string>& swiftPMCommands() {
    static const std::vector<std::string> names{"swift-build", "swift-test", "swift-run", "swift-package"};
    return names;
}

std::string displayName(const std::string& name) {
    static const std::map<std::string, std::string> table{
        {"Code", "VS Code"},         {"Code - Insiders", "VS Code Insiders"}, {"firefox", "Firefox"},
        {"swift-build", "swift build"}, {"swift-test", "swift test"},         {"swift-run", "swift run"},
        {"swift-package", "swift package"}};
    auto found = table.find(name);
    return found == table.end() ? name : found->second;
}

std::optional<InUse> inUse(const ItemFacts& item, const ConditionReadings& readings) {
    if (item.waitsFor) {
        // A set, so that a name listed twice in waitsFor is shown once.
        std::set<std::string> running;
        for (const auto& name : *item.waitsFor) {
            if (readings.processNames.count(name)) running.insert(name);
        }
        std::vector<std::string> programs(running.begin(), running.end());
        // Sorted by the names people see, while programs keeps the raw ones: "Code" and "firefox"
        // give "Firefox, VS Code is running." with programs "firefox", "Code".
        std::stable_sort(programs.begin(), programs.end(), [](const std::string& a, const std::string& b) {
            return displayName(a) < displayName(b);
        });
        if (!programs.empty()) {
            std::vector<std::string> shown;
            for (const auto& name : programs) shown.push_back(displayName(name));
            return InUse{Text::joined(shown, ", ") + " is running.", programs};
        }
    } else if (auto row = toolsByEcosystem().find(parseEcosystem(item.ecosystem).value_or(Ecosystem::files));  // files: no tools
               row != toolsByEcosystem().end()) {
        // set_intersection needs both ranges sorted in the same order; the row is a std::set, and
        // busyTools has to match its ordering.
        std::vector<std::string> running;
        std::set_intersection(row->second.begin(), row->second.end(), readings.busyTools.begin(),
                              readings.busyTools.end(), std::back_inserter(running));
        if (!running.empty()) return InUse{Text::joined(running, ", ") + " is running.", running};
    }
    // An item without a location has nothing to search for, so only programs can make it busy.
    if (!item.url) return std::nullopt;
    return usedByFilesOrCommandLines(*item.url, readings);
}

std::optional<std::string> busyReason(const ItemFacts& item, const ConditionReadings& readings) {
    auto found = inUse(item, readings);
    if (!found) return std::nullopt;
    return found->reason;
}

// The ecosystem travels as its raw text, and inUse parses it back. A text that doesn't parse is
// treated as files, which has no tools.
ItemFacts factsOf(const CleanupItem& item) {
    return ItemFacts{item.title, toString(item.ecosystem), item.url, item.waitsFor};
}

}  // namespace tesset::BusyItems
