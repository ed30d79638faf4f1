#include "core/foundation/installed_apps.h"

#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "platform/property_list.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace tesset {

namespace {

// A bundle's executable is used as a process name; anything that could point elsewhere is dropped.
std::optional<std::string> plainFileName(const std::optional<std::string>& name) {
    if (!name || !InstalledApps::isPlainFileName(*name)) return std::nullopt;
    return name;
}

void readApp(const std::filesystem::path& bundle, std::vector<InstalledApp>& apps) {
    const auto info = platform::PropertyList::read(bundle / "Contents" / "Info.plist");
    if (!info || !info->dictionary()) return;
    const std::string fileName = bundle.stem().string();
    std::string name = fileName;
    if (auto shown = info->string("CFBundleDisplayName")) {
        name = *shown;
    } else if (auto bundleName = info->string("CFBundleName")) {
        name = *bundleName;
    }
    const auto version = info->string("CFBundleShortVersionString");
    apps.push_back({name, info->string("CFBundleIdentifier"), version, bundle,
                    plainFileName(info->string("CFBundleExecutable"))});
    if (InstallerNames::normalize(fileName) != InstallerNames::normalize(name))
        apps.push_back({fileName, std::nullopt, version, bundle, std::nullopt});
}

bool isAppName(const std::filesystem::path& entry) { return entry.extension() == ".app"; }

bool isNumberText(std::string_view piece) {
    const auto keep = [](char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; };
    return Text::leadingRun(piece, keep) == piece.size();
}

bool isVersionLike(std::string_view piece) {
    if (Text::characterCount(piece) < 2) return false;
    const char first = piece.front();
    return (first == 'v' || first == 'r' || first == 'b') && isNumberText(piece.substr(1));
}

}  // namespace

std::vector<std::string> InstalledApp::keys() const {
    std::vector<std::string> candidates{InstallerNames::normalize(name)};
    if (bundleIdentifier) {
        std::string last;
        size_t start = 0;
        while (start <= bundleIdentifier->size()) {
            const size_t dot = std::min(bundleIdentifier->find('.', start), bundleIdentifier->size());
            if (dot > start) last = bundleIdentifier->substr(start, dot - start);
            start = dot + 1;
        }
        if (!last.empty()) candidates.push_back(InstallerNames::normalize(last));
    }
    std::vector<std::string> out;
    for (auto& key : candidates)
        if (Text::characterCount(key) > 2) out.push_back(std::move(key));
    return out;
}

namespace InstalledApps {

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::vector<std::filesystem::path> defaultFolders(const std::filesystem::path& home) {
    return {std::filesystem::path("/Applications"), home / "Applications"};
}

std::optional<InstalledApp> app(const std::filesystem::path& bundle) {
    std::vector<InstalledApp> apps;
    readApp(bundle, apps);
    if (apps.empty()) return std::nullopt;
    return apps.front();
}

std::vector<InstalledApp> list(const std::vector<std::filesystem::path>& folders) {
    std::vector<InstalledApp> apps;
    for (const auto& folder : folders) {
        for (const auto& entry : FileSystem::children(folder)) {
            if (isAppName(entry)) {
                readApp(entry, apps);
            } else if (FileSystem::isFolder(entry)) {
                for (const auto& inner : FileSystem::children(entry))
                    if (isAppName(inner)) readApp(inner, apps);
            }
        }
    }
    return apps;
}

}  // namespace InstalledApps

namespace InstallerNames {

const std::vector<std::string>& noiseWords() {
    static const std::vector<std::string> words{
        "installer", "install", "setup",   "mac",     "macos",        "osx",     "darwin", "universal", "arm64",
        "aarch64",   "x64",     "x86",     "intel",   "apple",        "silicon", "applesilicon", "latest",
        "release",   "stable",  "beta",    "full",    "offline",      "online",  "app",    "dmg",       "pkg",
        "signed",    "update",  "for",     "the",     "desktop",      "client",  "public", "download"};
    return words;
}

const std::regex& versionPattern() {
    static const std::regex pattern(R"(\d+(\.\d+)+)");
    return pattern;
}

std::vector<std::string> tokens(std::string_view name) {
    static const std::set<std::string, std::less<>> noise(noiseWords().begin(), noiseWords().end());
    const std::string lower = Text::foldKey(name);
    std::vector<std::string> pieces;
    std::string piece;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(lower.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) {
            piece.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
        } else if (!piece.empty()) {
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));

    std::vector<std::string> out;
    for (auto& p : pieces) {
        if (noise.contains(p) || isNumberText(p) || isVersionLike(p)) continue;
        out.push_back(std::move(p));
    }
    return out;
}

std::string normalize(std::string_view name) {
    std::string out;
    for (const auto& token : tokens(name)) out += token;
    return out;
}

std::optional<InstalledApp> match(std::string_view key, const std::vector<InstalledApp>& apps) {
    const size_t keyLength = Text::characterCount(key);
    if (keyLength < 3) return std::nullopt;

    struct Pair {
        const InstalledApp* app;
        std::string key;
        size_t length;
    };
    std::vector<Pair> pairs;
    for (const auto& app : apps) {
        for (auto& appKey : app.keys()) {
            if (appKey == key) return app;
            const size_t length = Text::characterCount(appKey);
            pairs.push_back({&app, std::move(appKey), length});
        }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.length > b.length; });
    for (const auto& pair : pairs)
        if (pair.length >= 4 && key.starts_with(pair.key)) return *pair.app;
    if (keyLength >= 4)
        for (const auto& pair : pairs)
            if (std::string_view(pair.key).starts_with(key)) return *pair.app;
    return std::nullopt;
}

}  // namespace InstallerNames

}  // namespace tesset
