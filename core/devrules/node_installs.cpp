/*
 * Finds the Node versions that nvm and fnm installed and works out which are the defaults.
 * installs() reads each manager's version folders into one list, newest first, and the other
 * functions pick from such a list: resolveNVM() follows nvm's alias files, defaults() gathers each
 * manager's default, and chosen() answers a version request. binDirectories() joins these into a
 * search order. Versions are compared as lists of numbers, so 18.9.0 is older than 18.10.0.
 */
#include "core/devrules/node_installs.h"

#include "core/devrules/small_file.h"
#include "core/devrules/tool_folder.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace tesset::NodeInstalls {

namespace {

// An integer as the platform's parser reads one: an optional sign, then decimal digits.
std::optional<int64_t> integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    // A negative number may reach one further than a positive one: 2^63 against 2^63 - 1.
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so value * 10 + digit can't pass the limit. After
        // 922337203685477580, a positive number may still take the digit 7, but 8 is refused.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The magnitude 2^63 doesn't fit an int64, so the minimum is returned directly instead of by
    // negation.
    if (negative) return value == limit ? std::numeric_limits<int64_t>::min() : -int64_t(value);
    return int64_t(value);
}

// Drops one leading "v" and any empty pieces: "v18..2" gives 18 and 2. The pieces are views into
// the caller's text, which must outlive them.
std::vector<std::string_view> dottedPieces(std::string_view text) {
    if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
    std::vector<std::string_view> pieces;
    while (true) {
        auto dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return pieces;
}

// The newest install (the earliest among equals), or absent.
std::optional<Install> newestOf(const std::vector<Install>& list) {
    const Install* best = nullptr;
    for (const Install& install : list)
        if (!best || install.version > best->version) best = &install;
    if (!best) return std::nullopt;
    return *best;
}

std::optional<Install> newestMatching(std::string_view prefix, const std::vector<Install>& list) {
    std::vector<Install> matching;
    for (const Install& install : list)
        if (install.version.matches(prefix)) matching.push_back(install);
    return newestOf(matching);
}

// Names that aren't full versions, and entries that aren't folders, are skipped. The bin path is
// only put together, not checked for existence.
std::vector<Install> listed(const std::string& manager, const std::filesystem::path& folder,
                            const std::filesystem::path& binInside) {
    std::vector<Install> out;
    for (const std::string& name : FileSystem::childNames(folder)) {
        auto version = Version::parse(name);
        if (!version) continue;
        const std::filesystem::path versionFolder = folder / name;
        if (!FileSystem::isFolder(versionFolder)) continue;
        out.push_back({manager, *version, versionFolder, versionFolder / binInside});
    }
    return out;
}

// An alias name stays inside "alias/": no absolute name, no ".." part.
bool isSafeAliasName(std::string_view alias) {
    // A slash is allowed, since nvm has aliases such as "lts/iron". The zero byte is refused
    // because a C path would end there, short of the name that was checked.
    if (alias.empty() || alias[0] == '/' || alias.find('\0') != std::string_view::npos) return false;
    for (std::string_view rest = alias;;) {
        auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) return true;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

// Needs exactly three numbers: "v18.17.1" is a version, while "18.17" and "lts/iron" are not.
std::optional<Version> Version::parse(std::string_view text) {
    Version version;
    for (std::string_view piece : dottedPieces(text)) {
        auto number = integer(piece);
        if (!number) return std::nullopt;
        version.numbers.push_back(*number);
    }
    if (version.numbers.size() != 3) return std::nullopt;
    return version;
}

// Pieces that aren't integers are passed over, so "18.x" asks for just 18 and matches 18.17.1.
// Text without any number matches nothing. Whole numbers are compared, so "1" doesn't match
// 18.0.0.
bool Version::matches(std::string_view prefix) const {
    std::vector<int64_t> wanted;
    for (std::string_view piece : dottedPieces(prefix))
        if (auto number = integer(piece)) wanted.push_back(*number);
    if (wanted.empty() || wanted.size() > 3 || wanted.size() > numbers.size()) return false;
    return std::equal(wanted.begin(), wanted.end(), numbers.begin());
}

std::string Version::description() const {
    std::string out;
    for (size_t i = 0; i < numbers.size(); ++i) out += (i ? "." : "") + std::to_string(numbers[i]);
    return out;
}

std::filesystem::path nvmDirectory(const std::filesystem::path& home, const Environment& environment) {
    return absoluteFolder(environment, "NVM_DIR").value_or(home / ".nvm");
}

std::optional<std::filesystem::path> fnmDirectory(const std::filesystem::path& home, const Environment& environment) {
    // A folder named by the variable is returned without checking that it exists; the usual places
    // count only when they do, and the first wins.
    if (auto folder = absoluteFolder(environment, "FNM_DIR")) return folder;
    for (const char* relative : {"Library/Application Support/fnm", ".local/share/fnm", ".fnm"})
        if (FileSystem::isFolder(home / relative)) return home / relative;
    return std::nullopt;
}

std::vector<Install> installs(const std::filesystem::path& home, const Environment& environment) {
    std::vector<Install> all = listed("nvm", nvmDirectory(home, environment) / "versions/node", "bin");
    if (auto fnm = fnmDirectory(home, environment)) {
        auto more = listed("fnm", *fnm / "node-versions", "installation/bin");
        all.insert(all.end(), more.begin(), more.end());
    }
    // The stable sort keeps nvm's install ahead of fnm's when both have the same version.
    std::stable_sort(all.begin(), all.end(),
                     [](const Install& a, const Install& b) { return a.version > b.version; });
    return all;
}

// An alias file may hold a keyword, a version, part of one, or another alias's name, tried in that
// order. With 18.17.1 and 18.20.4 installed, "18" gives 18.20.4.
std::optional<Install> resolveNVM(const std::string& alias, const std::filesystem::path& nvmFolder,
                                  const std::vector<Install>& installs, int hops) {
    // Counting from 0, at most five alias files are read, which ends aliases that point at each
    // other. The name is checked on every hop, because later names come from file contents.
    if (hops > 4 || !isSafeAliasName(alias)) return std::nullopt;
    auto bytes = readSmallFile(nvmFolder / "alias" / alias, 199);
    if (!bytes || !Text::isValidUTF8(*bytes)) return std::nullopt;
    const std::string text = Text::trimmed(*bytes);
    if (text.empty()) return std::nullopt;
    if (text == "node" || text == "stable") return newestOf(installs);
    if (auto version = Version::parse(text)) {
        for (const Install& install : installs)
            if (install.version == *version) return install;
    }
    if (auto match = newestMatching(text, installs)) return match;
    return resolveNVM(text, nvmFolder, installs, hops + 1);
}

// Absent and empty differ: an empty set means no default is set, while absent means one is set but
// can't be traced to an install. A caller that must spare the default needs to tell them apart.
std::optional<std::set<std::string>> defaults(const std::filesystem::path& home, const Environment& environment,
                                              const std::vector<Install>& all) {
    std::set<std::string> found;
    const std::filesystem::path nvm = nvmDirectory(home, environment);
    if (auto status = FileSystem::status(nvm / "alias/default"); status && S_ISREG(status->st_mode)) {
        std::vector<Install> nvmOnly;
        // An nvm alias can only mean nvm's own installs, so fnm's are left out even when their
        // version fits.
        for (const Install& install : all)
            if (install.manager == "nvm") nvmOnly.push_back(install);
        auto install = resolveNVM("default", nvm, nvmOnly, 0);
        if (!install) return std::nullopt;
        found.insert(install->folder.string());
    }
    if (auto fnm = fnmDirectory(home, environment)) {
        const std::filesystem::path aliases = *fnm / "aliases";
        if (FileSystem::status(aliases / "default")) {
            std::error_code error;
            // fnm's default is a symbolic link; anything else at that path makes read_symlink
            // fail, and the result is absent.
            std::filesystem::path target = std::filesystem::read_symlink(aliases / "default", error);
            if (error) return std::nullopt;
            // A relative target is resolved from the aliases folder, while an absolute one
            // replaces it when joined. The closing slash on both sides keeps v18.1.1 from matching
            // v18.1.10, and the prefix test accepts a target deeper inside the install.
            const std::string destination = Paths::standardized((aliases / target).native()) + "/";
            const Install* match = nullptr;
            for (const Install& install : all) {
                if (install.manager != "fnm") continue;
                if (destination.starts_with(Paths::standardized(install.folder.native()) + "/")) {
                    match = &install;
                    break;
                }
            }
            if (!match) return std::nullopt;
            found.insert(match->folder.string());
        }
    }
    return found;
}

// With a full version, the first equal install in the list wins. If it isn't installed, the prefix
// search needs all three numbers to agree as well, so no nearby version is substituted.
std::optional<Install> chosen(std::string_view request, const std::vector<Install>& among) {
    if (auto version = Version::parse(request)) {
        for (const Install& install : among)
            if (install.version == *version) return install;
    }
    return newestMatching(request, among);
}

std::vector<std::string> binDirectories(const std::filesystem::path& home, const Environment& environment) {
    const std::vector<Install> all = installs(home, environment);
    // Here an unresolved default is treated like none: all folders then stay in newest-first
    // order.
    const std::set<std::string> chosenDefaults = defaults(home, environment, all).value_or(std::set<std::string>{});
    std::vector<std::string> first, rest;
    // Default versions go to the front so that a search meets their tools first; within both
    // groups the newest-first order is kept.
    for (const Install& install : all)
        (chosenDefaults.contains(install.folder.string()) ? first : rest).push_back(install.bin.string());
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

}  // namespace tesset::NodeInstalls
