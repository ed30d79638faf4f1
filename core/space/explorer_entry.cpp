/*
 * Fills in and names one row of the space browser after its owner has built it. The policy's
 * verdict decides first whether the item stays put; only an allowed item goes on to SpaceExplorer
 * for its route. Measured sizes arrive separately and replace the row's earlier figures. Kinds
 * turn into texts and back through one table, so both directions share the same spelling.
 */
#include "core/space/explorer_entry.h"

#include "core/foundation/paths.h"
#include "core/space/space_explorer.h"
#include "core/foundation/enum_table.h"

namespace tesset {

ExplorerEntry::ExplorerEntry(std::filesystem::path url, std::string name, Kind kind, std::optional<ExplorerPlace> place,
                             Access access, std::optional<int64_t> bytes, std::optional<std::string> stays)
    : url(std::move(url)),
      name(std::move(name)),
      kind(kind),
      place(std::move(place)),
      access(std::move(access)),
      bytes(bytes),
      stays(std::move(stays)) {}

std::string ExplorerEntry::id() const {
    if (fixedID) return *fixedID;
    if (place) {
        switch (place->kind) {
            case ExplorerPlace::Kind::apps: return "apps";
            case ExplorerPlace::Kind::shared: return "shared";
            case ExplorerPlace::Kind::otherData: return "otherData";
            case ExplorerPlace::Kind::adminOnly: return "adminOnly";
            // These two have no fixed name, so they leave the switch and take the path of `url`.
            case ExplorerPlace::Kind::top:
            case ExplorerPlace::Kind::folder: break;
        }
    }
    return Paths::plainPath(url);
}

void ExplorerEntry::decideMove(const ProtectionPolicy& policy) {
    const auto verdict = policy.checkPicked(url);
    // A refusal ends here with its reason in `stays`; no route is asked for.
    if (!verdict.isAllowed()) {
        stays = verdict.blockedReason;
        return;
    }
    // Packages and drives are routed as directories too, not just plain folders.
    const bool isDirectory = kind == Kind::folder || kind == Kind::package || kind == Kind::drive;
    SpaceExplorer::settleRoute(*this, SpaceExplorer::route(url, isDirectory));
}

void ExplorerEntry::absorb(const std::vector<SizeReport>& reports) {
    int64_t sum = 0;
    int64_t files = 0;
    int64_t credentials = 0;
    bool short_ = false;
    std::optional<Date> newest;
    for (const auto& report : reports) {
        sum += report.allocatedBytes;
        files += report.fileCount;
        credentials += report.credentialNamedFiles;
        if (!report.complete) short_ = true;
        newest = SizeReport::later(newest, report.newestChange);
    }
    // Assigned, not added to the old value: absorbing twice doesn't double it, and an empty list
    // gives 0.
    bytes = sum;
    fileCount = files;
    credentialNamedFiles = credentials;
    incomplete = short_;
    // With no dated report the earlier date is kept.
    if (newest) changed = newest;
}

namespace {
using EntryKind = ExplorerEntry::Kind;
constexpr auto entryKinds = enumTable<EntryKind>({{EntryKind::folder, "folder"}, {EntryKind::file, "file"},
                                                  {EntryKind::package, "package"}, {EntryKind::link, "link"},
                                                  {EntryKind::drive, "drive"}, {EntryKind::reported, "reported"}});
}  // namespace

std::string toString(ExplorerEntry::Kind kind) { return entryKinds.raw(kind); }
std::optional<ExplorerEntry::Kind> parseExplorerEntryKind(std::string_view raw) { return entryKinds.parse(raw); }

}  // namespace tesset
