/*
 * Holds folders and files as flat arrays that refer to each other by index, and picks out what has
 * gone unused since a given date. The finish() pass rolls sizes, counts, dates and flags up to the
 * parents, attribute() lays known opening dates over folders and files, and items() then walks
 * down from the roots and reports the highest folders it may take whole, single files and apps.
 * finish() must run exactly once before items(), because a second run would add the children's
 * totals again.
 */
#include "core/finders/age_index.h"

#include "core/finders/clutter_tree.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"

#include <algorithm>
#include <cmath>

namespace tesset {

namespace {

// A folder that already ends in a slash gets no second one: "/" and "Users" give "/Users".
std::string joined(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<double> finite(double date) {
    if (!std::isfinite(date)) return std::nullopt;
    return date;
}

}  // namespace

std::string toString(OldFilesScope scope) { return scope == OldFilesScope::yourFiles ? "yourFiles" : "everywhere"; }

std::optional<OldFilesScope> parseOldFilesScope(std::string_view raw) {
    if (raw == "yourFiles") return OldFilesScope::yourFiles;
    if (raw == "everywhere") return OldFilesScope::everywhere;
    return std::nullopt;
}

const std::vector<OldFilesScope>& allOldFilesScopes() {
    static const std::vector<OldFilesScope> scopes{OldFilesScope::yourFiles, OldFilesScope::everywhere};
    return scopes;
}

// Adds up the roots alone. Their counts cover everything below only once finish() has run; before
// that they hold just what was recorded for the roots themselves.
int64_t AgeIndex::fileCount() const {
    int64_t total = 0;
    for (const Root& r : roots)
        if (r.index >= 0 && static_cast<size_t>(r.index) < folders.size()) total += folders[static_cast<size_t>(r.index)].files;
    return total;
}

int64_t AgeIndex::bytes() const {
    int64_t total = 0;
    for (const Root& r : roots)
        if (r.index >= 0 && static_cast<size_t>(r.index) < folders.size()) total += folders[static_cast<size_t>(r.index)].bytes;
    return total;
}

void AgeIndex::finish() {
    // Runs from the end because a parent has a lower index than its children, so a folder's totals
    // are complete before they are passed on. If folder 2 lies in 1 and 1 in 0, the bytes of 2
    // reach 1 first and then go to 0 with those of 1. A parent index that isn't lower is treated
    // as no parent.
    for (size_t i = folders.size(); i-- > 0;) {
        Folder& folder = folders[i];
        if (folder.flags & holdsGit) folder.flags |= repository;
        if (folder.parent < 0 || static_cast<size_t>(folder.parent) >= i) continue;
        Folder& parent = folders[static_cast<size_t>(folder.parent)];
        parent.bytes += folder.bytes;
        parent.files += folder.files;
        parent.used = std::max(parent.used, folder.used);
        parent.modified = std::max(parent.modified, folder.modified);
        parent.flags |= folder.flags & rolledUp;
    }
}

void AgeIndex::attribute(const std::map<std::string, double>& openedAt) {
    if (openedAt.empty()) return;
    std::map<std::string, double> fileMap, folderMap;
    for (const auto& [path, date] : openedAt) {
        const double t = std::floor(date);
        std::string k = key(realPath(path));
        // Different spellings can share one key; the newest date wins.
        if (auto [at, fresh] = fileMap.emplace(k, t); !fresh) at->second = std::max(at->second, t);
        while (true) {
            auto at = folderMap.find(k);
            // A date was carried up to the ancestors whenever one was stored, so a folder at least
            // as new has ancestors at least as new. After "/a/b" at 50, "/a/d" at 40 is stored for
            // itself and stops at "/a".
            if (at != folderMap.end() && at->second >= t) break;
            folderMap[k] = t;
            const size_t slash = k.rfind('/');
            if (slash == std::string::npos || slash == 0) break;
            k.resize(slash);
        }
    }
    std::vector<std::optional<std::string>> keyPaths(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
        Folder& folder = folders[i];
        std::optional<std::string> keyPath;
        if (folder.parent < 0) keyPath = key(folder.name);
        else if (static_cast<size_t>(folder.parent) < i && keyPaths[static_cast<size_t>(folder.parent)])
            keyPath = joined(*keyPaths[static_cast<size_t>(folder.parent)], key(folder.name));
        if (!keyPath) continue;
        const auto found = folderMap.find(*keyPath);
        // No opened path lies in or below this folder. Its key path stays empty, which makes the
        // loop pass over everything under it as well.
        if (found == folderMap.end()) continue;
        keyPaths[i] = keyPath;
        const double v = found->second;
        opened[static_cast<int32_t>(i)] = v;
        folder.used = std::max(folder.used, v);
        for (int32_t f = folder.firstFile; f < folder.firstFile + folder.fileRecords; ++f) {
            if (f < 0 || static_cast<size_t>(f) >= files.size()) break;
            File& file = files[static_cast<size_t>(f)];
            if (auto at = fileMap.find(joined(*keyPath, key(file.name))); at != fileMap.end()) {
                file.opened = at->second;
                file.used = std::max(file.used, at->second);
            }
        }
    }
}

std::vector<OldItem> AgeIndex::items(Date untouchedSince, int64_t minimumBytes, const ProtectionPolicy& policy) const {
    const double cutoff = static_cast<double>(IsoDate::toUnix(untouchedSince));
    std::vector<OldItem> found;
    auto make = [&](const std::string& path, OldItem::Kind kind, uint8_t flags, int64_t bytes, int64_t count,
                    double used, std::optional<double> openedAt, double modified) {
        OldItem item;
        item.url = path;
        item.kind = kind;
        item.bytes = bytes;
        item.fileCount = count;
        item.lastUsed = used;
        item.lastOpened = openedAt;
        item.newestModified = modified;
        auto [safety, note] = OldFiles::safety(item.url, kind, flags, policy);
        item.safety = std::move(safety);
        item.viaFinder = std::move(note);
        item.realPath = ClutterTree::path(item.url);
        found.push_back(std::move(item));
    };

    // Each stacked folder carries its path, so paths are built once per folder visited.
    std::vector<std::pair<int32_t, std::string>> stack;
    for (const Root& r : roots)
        if (r.index >= 0 && static_cast<size_t>(r.index) < folders.size())
            stack.emplace_back(r.index, folders[static_cast<size_t>(r.index)].name);
    while (!stack.empty()) {
        const auto [c, path] = std::move(stack.back());
        stack.pop_back();
        const Folder& current = folders[static_cast<size_t>(c)];
        for (int32_t i = current.firstChild; i < current.firstChild + current.childCount; ++i) {
            if (i < 0 || static_cast<size_t>(i) >= folders.size()) break;
            const Folder& child = folders[static_cast<size_t>(i)];
            if (child.flags & credentialNamed) continue;
            if ((child.flags & hidden) && scope == OldFilesScope::yourFiles) continue;
            const std::string childPath = joined(path, child.name);
            const bool wholeOnly = child.flags & (package | holdsGit);
            // Written as "not less" so that a date that isn't a number counts as recent and the
            // folder isn't reported. A recently used folder may still hold old parts, so it is
            // entered, except for a package or a git repository, which is taken whole or not at
            // all.
            if (!(child.used < cutoff)) {
                if (!wholeOnly) stack.emplace_back(i, childPath);
                continue;
            }
            // The size includes everything below, so nothing inside could reach the minimum
            // either.
            if (child.bytes < minimumBytes) continue;
            // Packages and git repositories are reported as one item. An ordinary folder is too,
            // unless it is flagged for credentials, unreadable parts or a repository, or the
            // policy finds other data in it; then its parts are judged one by one.
            const bool whole =
                wholeOnly || (!(child.flags & (credentials | unreadable | repository)) && !policy.holdsOtherData(childPath));
            if (whole) {
                const auto at = opened.find(i);
                make(childPath, (child.flags & package) ? OldItem::Kind::package : OldItem::Kind::folder, child.flags,
                     child.bytes, child.files, child.used, at != opened.end() ? std::optional(at->second) : std::nullopt,
                     child.modified);
            } else if (!((child.flags & unreadable) && child.childCount == 0 && child.fileRecords == 0)) {
                stack.emplace_back(i, childPath);
            }
        }
        for (int32_t f = current.firstFile; f < current.firstFile + current.fileRecords; ++f) {
            if (f < 0 || static_cast<size_t>(f) >= files.size()) break;
            const File& file = files[static_cast<size_t>(f)];
            if (!(file.used < cutoff) || file.bytes < minimumBytes) continue;
            if (scope == OldFilesScope::yourFiles && !file.name.empty() && file.name.front() == '.') continue;
            make(joined(path, file.name), OldItem::Kind::file, 0, file.bytes, 1, file.used, finite(file.opened),
                 file.modified);
        }
    }
    // Apps are kept outside the folder tree and are judged in either scope.
    for (const App& app : apps) {
        if (!(app.used < cutoff) || app.bytes < minimumBytes) continue;
        make(app.url.string(), OldItem::Kind::app, package, app.bytes, app.files, app.used, finite(app.opened),
             app.modified);
    }
    std::stable_sort(found.begin(), found.end(), [](const OldItem& a, const OldItem& b) { return a.bytes > b.bytes; });
    return found;
}

// On macOS these three folders are links into "/private", so "/tmp/a" becomes "/private/tmp/a" and
// matches a folder recorded under its real path.
std::string AgeIndex::realPath(std::string_view path) {
    for (std::string_view prefix : {"/var/", "/tmp/", "/etc/"})
        if (path.substr(0, prefix.size()) == prefix) return "/private" + std::string(path);
    return std::string(path);
}

// Makes names comparable without regard to case. Composing first lets an accented letter stored as
// letter plus accent equal the single character; plain ASCII has no such forms and skips that
// work.
std::string AgeIndex::key(std::string_view path) {
    if (Text::isASCII(path)) return Text::asciiLowercased(path);
    return Text::lowercased(Text::nfc(path));
}

}  // namespace tesset
