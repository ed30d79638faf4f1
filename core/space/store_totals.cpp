/*
 * Measures how much disk space a fixed set of stores takes up under a home folder. The run goes
 * through the table of places in order and turns each into candidate folders, either listed
 * outright or found by extension inside a parent folder. Each candidate is test-opened before it
 * is walked, so that a refusal can be told apart from absence. The sizes add up to one reading per
 * place, which is later worded for display.
 */
#include "core/space/store_totals.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/cancel_flag.h"
#include "core/foundation/file_system.h"
#include "core/foundation/no_cloud_downloads.h"
#include "core/foundation/paths.h"
#include "core/foundation/saturating.h"
#include "core/foundation/text.h"
#include "core/space/store_guides.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tesset {

namespace fs = std::filesystem;

// For example, 3 GB read in full shows as the bare size, while the same sum with a refused folder
// gets "at least " in front, because the true size can only be larger.
std::optional<std::string> StoreTotal::text() const {
    if (std::holds_alternative<CouldntLook>(reading)) return "Couldn't look";
    if (std::holds_alternative<NotHere>(reading)) return std::nullopt;
    const Bytes& bytes = std::get<Bytes>(reading);
    return (bytes.complete ? "" : "at least ") + ByteFormat::string(bytes.total);
}

namespace StoreTotals {

namespace {

// 0 when the folder opens as a directory, else the error. A final link is not followed: the walk
// would measure only the link.
int openProblem(const fs::path& folder, bool followFinalLink) {
    // O_DIRECTORY makes a plain file fail as well, so it counts as a problem rather than as a
    // store.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followFinalLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

// Ids must match those of the guides, and extensions must be lower case, because names are
// lowercased before the comparison.
const std::vector<Place>& places() {
    static const std::vector<Place> table{
        {"photos", {}, Place::Inside{"Pictures", {"photoslibrary"}}},
        {"messages", {"Library/Messages"}, std::nullopt},
        {"backups", {"Library/Application Support/MobileSync/Backup"}, std::nullopt},
        {"mail", {"Library/Mail", "Library/Containers/com.apple.mail"}, std::nullopt},
        {"media",
         {"Music/Music", "Music/iTunes", "Movies/TV", "Library/Group Containers/243LU875E5.groups.com.apple.podcasts",
          "Library/Containers/com.apple.BKAgentService"},
         std::nullopt},
        {"icloud", {"Library/Mobile Documents"}, std::nullopt},
        {"sounds",
         {"Library/Application Support/GarageBand", "Library/Application Support/Logic",
          "Music/Logic Pro Library.bundle"},
         std::nullopt},
        {"imovie", {}, Place::Inside{"Movies", {"imovielibrary", "fcpbundle"}}},
        {"vms", {"Parallels", "VirtualBox VMs", "Library/Containers/com.utmapp.UTM"}, std::nullopt},
        {"trash", {".Trash"}, std::nullopt},
    };
    return table;
}

StoreTotal total(const Place& place, const fs::path& home) {
    std::vector<fs::path> candidates;
    for (const auto& folder : place.folders) candidates.push_back(home / folder);
    bool refused = false;
    if (place.inside) {
        const fs::path folder = home / place.inside->folder;
        const int problem = openProblem(folder, true);
        // ENOENT just means the parent folder doesn't exist, so the place is not here; other
        // errors mean that libraries may be inside unseen.
        if (problem != 0 && problem != ENOENT) refused = true;
        for (const std::string& name : FileSystem::childNames(folder)) {
            if (place.inside->extensions.count(Text::lowercased(Paths::extension(name)))) {
                candidates.push_back(folder / name);
            }
        }
    }
    // Without this early exit for a parent with no matching entries, the result would be the same;
    // no walk is started.
    if (candidates.empty()) return {place.id, refused ? StoreTotal::Reading{StoreTotal::CouldntLook{}}
                                                      : StoreTotal::Reading{StoreTotal::NotHere{}}};

    int64_t sum = 0;
    bool complete = true;
    bool measured = false;
    for (const fs::path& candidate : candidates) {
        // Absence is checked first so that a missing folder isn't taken for a refused one by the
        // open below.
        if (!FileSystem::status(candidate)) continue;
        if (openProblem(candidate, false) != 0) {
            refused = true;
            continue;
        }
        const SizeReport report = BulkWalk().run(candidate);
        // Saturating addition keeps a huge sum at the limit instead of overflowing, which is
        // undefined for signed integers.
        sum = Saturating::add(sum, report.allocatedBytes);
        complete = complete && report.complete;
        measured = true;
    }
    // If one mail folder gives 2 GB and the other is refused, the reading is 2 GB with complete
    // false. One measured folder is enough for Bytes, even when it holds 0.
    if (measured) return {place.id, StoreTotal::Bytes{sum, complete && !refused}};
    return {place.id, refused ? StoreTotal::Reading{StoreTotal::CouldntLook{}} : StoreTotal::Reading{StoreTotal::NotHere{}}};
}

std::vector<StoreTotal> measure(const fs::path& home, const std::function<void(const std::string&)>& progress,
                                const CancelFlag* cancel) {
    return NoCloudDownloads::during([&] {
        std::vector<StoreTotal> totals;
        for (const Place& place : places()) {
            // A cancelled run returns the places finished so far, a prefix of the table.
            if (cancel && cancel->isCancelled()) break;  // the flag never clears
            if (progress) {
                const StoreGuide* guide = StoreGuides::guide(place.id);
                progress(guide ? guide->title : place.id);
            }
            totals.push_back(total(place, home));
        }
        return totals;
    });
}

}  // namespace StoreTotals

}  // namespace tesset
