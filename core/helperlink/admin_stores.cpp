/*
 * Sizes a fixed list of system folders below one root, then the home folders of other accounts,
 * and carries the totals as JSON. One configured walk serves the fixed folders in list order; each
 * home gets a copy of it with its own skip list, and the homes are added into a single total. The
 * ids tie a total to its title and detail text.
 */
#include "core/helperlink/admin_stores.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/foundation/other_data_names.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;

void to_json(nlohmann::json& json, const AdminStoreTotal& total) {
    json = {{"id", total.id}, {"bytes", total.bytes}, {"complete", total.complete}};
}

void from_json(const nlohmann::json& json, AdminStoreTotal& total) {
    const auto& bytes = json.at("bytes");
    // Converting a JSON float to int64_t would quietly drop its fraction (1.5 becomes 1), so
    // anything but an integer is refused before a field of the total is written.
    if (!bytes.is_number_integer()) throw nlohmann::json::type_error::create(302, "bytes must be an integer", &json);
    total.id = json.at("id").get<std::string>();
    total.bytes = bytes.get<int64_t>();
    total.complete = json.at("complete").get<bool>();
}

namespace AdminStores {

const std::vector<Place>& places() {
    static const std::vector<Place> list{
        {"spotlight", ".Spotlight-V100"}, {"versions", ".DocumentRevisions-V100"}, {"events", ".fseventsd"},
        {"temporary", ".TemporaryItems"}, {"rosetta", "private/var/db/oah"},     {"update", "MobileSoftwareUpdate"},
        {"private", "private"},           {"library", "Library"},
    };
    return list;
}

const std::vector<std::string>& neverWalked() {
    static const std::vector<std::string> list{"Library/Keychains", "Library/User Template", "private/var/root",
                                               "private/var/db/SystemKey"};
    return list;
}

// Keyed by the ids in places() plus accountsID; a place added there needs its entry here too.
const std::map<std::string, std::pair<std::string, std::string>>& wording() {
    static const std::map<std::string, std::pair<std::string, std::string>> table{
        {"spotlight", {"Spotlight's index", "What Spotlight searches. macOS keeps it up to date."}},
        {"versions",
         {"Document versions",
          "Earlier versions of your documents, for Browse All Versions. Removing them loses that history for good, so "
          "Mivane doesn't offer to."}},
        {"events", {"File change records", "How backups and Spotlight know what changed. macOS keeps them trimmed."}},
        {"temporary", {"macOS's temporary items", "macOS clears these itself."}},
        {"rosetta",
         {"Rosetta's translated code", "Intel apps translated to run on this Mac. macOS makes it again when needed."}},
        {"update", {"macOS update files", "A macOS update waiting or just finished. macOS removes them."}},
        {"accounts", {"Other accounts on this Mac", "Everyone else's home folders, as one total."}},
        {"private", {"The rest of /private", "macOS's own records there that only an administrator can read."}},
        {"library", {"The rest of /Library", "Parts of /Library that only an administrator can read."}},
    };
    return table;
}

namespace {

// A real folder, not a link to one.
std::optional<struct stat> folderStatus(const fs::path& path) {
    struct stat info {};
    // A missing path and one that can't be looked at both give none, like a link or a plain file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return info;
}

// The lists are relative, so the same helper serves the volume's root and each home.
FolderSkip skipping(const fs::path& base, const std::vector<std::string>& relative) {
    std::vector<fs::path> folders;
    for (const auto& path : relative) folders.push_back(base / path);
    return FolderSkip(folders);
}

}  // namespace

std::vector<AdminStoreTotal> measure(const fs::path& root, const fs::path& users, uint32_t caller,
                                     WalkDeadline deadline) {
    return NoCloudDownloads::during([&] {
        std::vector<AdminStoreTotal> totals;
        BulkWalk walk;
        walk.clonesAware = false;
        walk.deadline = deadline;
        walk.skipping = skipping(root, neverWalked());
        for (const auto& place : places()) {
            const fs::path folder = root / place.path;
            // A place that isn't there gets no total at all, rather than one of zero bytes.
            if (!folderStatus(folder)) continue;
            SizeReport report = walk.run(folder);
            totals.push_back({std::string(place.id), report.allocatedBytes, report.complete});
        }

        std::vector<fs::path> entries;
        std::error_code error;
        // The error_code forms don't throw: a folder that can't be listed yields no entries, and
        // an error midway ends the loop with those read so far.
        for (fs::directory_iterator it(users, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        // Directory order is unspecified; sorting by name makes the homes take their turn at the
        // shared deadline in a repeatable order.
        std::sort(entries.begin(), entries.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        SizeReport accounts;
        bool measured = false;
        for (const auto& entry : entries) {
            if (entry.filename() == "Shared") continue;
            auto info = folderStatus(entry);
            // Ownership decides, not the folder's name: with caller 501, folders owned by 501 or 0
            // are passed over and one owned by 502 is measured.
            if (!info || info->st_uid == caller || info->st_uid == 0) continue;
            // The copy keeps the deadline and the other settings; only the skip list changes, as
            // its paths must lie below this home.
            BulkWalk home = walk;
            home.skipping = skipping(entry, OtherDataNames::neverWalked());
            accounts.add(home.run(entry));
            measured = true;
        }
        // Without this flag, a Mac with no other accounts would report an "accounts" total of
        // zero.
        if (measured) totals.push_back({std::string(accountsID), accounts.allocatedBytes, accounts.complete});
        return totals;
    });
}

}  // namespace AdminStores

}  // namespace tesset
