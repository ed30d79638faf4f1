/*
 * Keeps a record of which guarded folders could be read, and uses it to split roots into those to
 * look at and those to leave. FolderAccessStore::record sorts the outcome into allowed and refused
 * paths and stores it as JSON; load reads it back, and agentRoots takes such a record as its
 * input. Both sides write a root as its standardized path with links unresolved, and must keep
 * doing so for the lookup to match. Links are resolved only to decide whether a path is guarded or
 * is a folder.
 */
#include "core/foundation/folder_access.h"

#include "core/foundation/error.h"
#include "core/foundation/file_system.h"
#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

nlohmann::json toJson(const FolderAccessRecord& record) {
    nlohmann::json json = nlohmann::json::object();
    json["allowed"] = record.allowed;
    json["refused"] = record.refused;
    if (record.checkedAt) json["checkedAt"] = IsoDate::format(*record.checkedAt);
    return json;
}

namespace {

std::optional<std::vector<std::string>> textList(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *it) {
        // One item that is not text rejects the whole list, so a damaged record is never read in
        // part.
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string resolved(const std::filesystem::path& url) {
    return Paths::resolvingLinks(Paths::standardized(url.string()));
}

bool isFolderNoFollow(const std::string& path) {
    const auto st = FileSystem::status(path);
    return st && S_ISDIR(st->st_mode);
}

}  // namespace

std::optional<FolderAccessRecord> folderAccessRecordFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto allowed = textList(json, "allowed");
    auto refused = textList(json, "refused");
    if (!allowed || !refused) return std::nullopt;
    FolderAccessRecord record{std::move(*allowed), std::move(*refused), std::nullopt};
    auto it = json.find("checkedAt");
    if (it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        record.checkedAt = IsoDate::parse(it->get<std::string>());
        if (!record.checkedAt) return std::nullopt;
    }
    return record;
}

namespace FolderAccess {

bool asksPermission(const std::filesystem::path& url, const std::filesystem::path& home) {
    const std::string p = resolved(url);
    const std::string q = resolved(home);
    for (const char* name : {"Desktop", "Documents", "Downloads", "Library/Mobile Documents", "Library/CloudStorage"}) {
        // The home is resolved like the path, so a home reached through a link still matches. The
        // slash added below keeps a sibling out: "Documents/a" is guarded, "Documents2" is not.
        const std::string guarded = q + "/" + name;
        if (p == guarded || Text::startsWith(p, guarded + "/")) return true;
    }
    return Text::startsWith(p, "/Volumes/");
}

AgentRoots agentRoots(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& home,
                      const FolderAccessRecord& record, bool fullDiskAccess) {
    // With full disk access neither the record nor the folder names matter, so every root goes to
    // look.
    if (fullDiskAccess) return {roots, {}};
    AgentRoots split;
    for (const auto& root : roots) {
        // Only the allowed list is consulted: a guarded root that was refused and one that was
        // never recorded both go to leave.
        const bool allowed = std::find(record.allowed.begin(), record.allowed.end(),
                                       Paths::standardized(root.string())) != record.allowed.end();
        (!asksPermission(root, home) || allowed ? split.look : split.leave).push_back(root);
    }
    return split;
}

}  // namespace FolderAccess

FolderAccessRecord FolderAccessStore::load() const {
    try {
        auto json = JsonIO::readJson(file(), JsonIO::smallFileLimit);
        if (!json) return {};
        return folderAccessRecordFromJson(*json).value_or(FolderAccessRecord{});
    } catch (const std::exception&) {
        // An unreadable record counts as no permissions, so agentRoots then leaves every guarded
        // root alone unless full disk access is given.
        return {};
    }
}

void FolderAccessStore::record(const std::vector<std::filesystem::path>& roots,
                               const std::vector<std::filesystem::path>& notAllowed, const std::filesystem::path& home,
                               Date now) const {
    // The set sorts the refused paths and drops duplicates, which gives the order the comparison
    // with the stored record relies on.
    std::set<std::string> refusedSet;
    for (const auto& url : notAllowed) refusedSet.insert(Paths::standardized(url.string()));
    std::vector<std::string> allowed;
    for (const auto& root : roots) {
        // Unguarded roots need no record, and a root that is not a folder proves nothing about
        // access. Resolving first lets a link to a folder count as that folder.
        if (!FolderAccess::asksPermission(root, home) || !isFolderNoFollow(resolved(root))) continue;
        std::string path = Paths::standardized(root.string());
        if (!refusedSet.contains(path)) allowed.push_back(std::move(path));
    }
    std::sort(allowed.begin(), allowed.end());
    std::vector<std::string> refused(refusedSet.begin(), refusedSet.end());

    const FolderAccessRecord stored = load();
    // The date is not compared, so checkedAt tells when the outcome last changed, not when it was
    // last checked. Since a missing file loads as the empty record, an empty outcome creates no
    // file.
    if (stored.allowed == allowed && stored.refused == refused) return;
    try {
        JsonIO::createFolder(directory);
    } catch (const Error&) {
        // the write below fails too and is ignored the same way
    }
    try {
        JsonIO::writeAtomically(file(), JsonIO::encode(toJson(FolderAccessRecord{allowed, refused, now})));
    } catch (const Error&) {
        // the stored record stays as it was
    }
}

namespace FullDiskAccess {

std::optional<bool> isGranted(const std::filesystem::path& home) {
    const std::filesystem::path trash = home / ".Trash";
    // lstat comes first to tell a Trash that can't be found, which gives no answer, from one that
    // is there but doesn't open.
    if (!FileSystem::status(trash)) return std::nullopt;
    int fd = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // The folder can vanish between the two calls, which again tells nothing; any other error from
    // open counts as a refusal.
    if (errno == ENOENT) return std::nullopt;
    return false;
}

}  // namespace FullDiskAccess

}  // namespace tesset
