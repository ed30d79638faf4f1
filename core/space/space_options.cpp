/*
 * Gathers the ways to free space from figures the caller has already measured, and finds folders
 * left behind by an upgrade or an older Mac. Totals picks its figures out of the explorer rows;
 * list adds an option for each figure that passes its test, then sorts them by size. list reads no
 * disk and frees nothing: an option only carries its text, its size if known and an Action saying
 * where it leads. Leftovers::find does look at the disk, and note explains a folder by its name
 * alone.
 */
#include "core/space/space_options.h"

#include "core/foundation/file_system.h"

#include <sys/stat.h>

#include <algorithm>

namespace tesset {

namespace SpaceOptions {

Totals::Totals(std::optional<int64_t> trash, std::optional<int64_t> virtualMachines, std::optional<int64_t> docker,
               std::optional<int64_t> phoneBackups, std::optional<Date> phoneBackupsChanged)
    : trash(trash),
      virtualMachines(virtualMachines),
      docker(docker),
      phoneBackups(phoneBackups),
      phoneBackupsChanged(phoneBackupsChanged) {}

Totals::Totals(const std::vector<ExplorerEntry>& rows) {
    // The first row with the id wins. A store without a row leaves its total empty, which
    // worthListing turns down.
    const auto first = [&](const std::string& key) -> const ExplorerEntry* {
        for (const auto& row : rows)
            if (row.id() == "store:" + key) return &row;
        return nullptr;
    };
    if (const auto* row = first("trash")) trash = row->bytes;
    if (const auto* row = first("vms")) virtualMachines = row->bytes;
    if (const auto* row = first("docker")) docker = row->bytes;
    if (const auto* row = first("backups")) {
        phoneBackups = row->bytes;
        phoneBackupsChanged = row->changed;
    }
}

namespace {

// An unknown size isn't worth listing; exactly 50 MB is.
bool worthListing(std::optional<int64_t> bytes) { return bytes && *bytes >= cacheWorthListing; }

}  // namespace

std::vector<SpaceOption> list(int64_t found, const std::vector<CleanupItem>& commands, std::optional<int64_t> caches,
                              std::optional<int64_t> swapUsed, int localSnapshots, bool hasParallels,
                              const Totals& totals, Date now) {
    using Action = SpaceOption::Action;
    std::vector<SpaceOption> options;
    if (found >= 1)
        options.push_back({"found", "What Mivane found", "Each says how it comes back, and only what you choose moves.",
                           found, Action::everythingFound});
    if (worthListing(caches))
        options.push_back({"caches", "Other apps' caches",
                           "They come back by themselves as you use each app, and you can put them back from the "
                           "Trash screen.",
                           caches, Action::otherData});
    if (worthListing(totals.trash))
        options.push_back({"trash", "Empty the Trash",
                           "What's in it still takes up space. Look through it first: emptying can't be undone.",
                           totals.trash, Action::trashScreen});

    // Docker's total and the docker.reclaim command share one option: when the total is listed,
    // the command only changes its text and action, and the loop below skips it.
    const auto reclaim = std::find_if(commands.begin(), commands.end(),
                                      [](const CleanupItem& item) { return item.ruleID == "docker.reclaim"; });
    const bool dockerListed = worthListing(totals.docker);
    if (dockerListed) {
        if (reclaim == commands.end())
            options.push_back({"docker", "Docker's data",
                               "Everything Docker keeps is in here. Remove images or build cache in Docker.",
                               totals.docker, Action::none});
        else
            options.push_back({"docker", "Docker's data",
                               "Giving Docker's unused space back deletes nothing inside, but it can free little. "
                               "Removing images frees more. You run those commands yourself.",
                               totals.docker, Action::everythingFound});
    }

    for (const auto& item : commands) {
        const std::optional<int64_t> bytes =
            item.size ? std::optional<int64_t>(item.size->allocatedBytes) : std::nullopt;
        // When Docker's total isn't listed, docker.reclaim is added whatever its size, even
        // unknown. Other commands need a known 50 MB: one of 20 MB is dropped, while
        // docker.reclaim with 20 MB stays.
        if (item.ruleID == "docker.reclaim") {
            if (dockerListed) continue;
        } else if (!worthListing(bytes)) {
            continue;
        }
        // The prefix keeps a command's id apart from the fixed ids such as "docker".
        options.push_back({"command:" + item.id, item.title, item.whatYouLose + " You run the command yourself.", bytes,
                           Action::everythingFound});
    }

    if (swapUsed && *swapUsed >= swapWorthARestart)
        options.push_back({"restart", "Restart your Mac",
                           "macOS is using this much swap. A restart gives most of it back, until apps need it again.",
                           swapUsed, Action::none});
    if (localSnapshots >= 2) {
        // One snapshot is left out of the count: 2 give "1 older local Time Machine snapshot" and
        // 5 give "4 older local Time Machine snapshots". The option has no size, so it sorts after
        // those that do.
        const int older = localSnapshots - 1;
        options.push_back({"snapshots", "Thin local snapshots",
                           std::to_string(older) + " older local Time Machine snapshot" + (older == 1 ? "" : "s") +
                               " can hold on to what you deleted. Your backups on a backup disk aren't touched.",
                           std::nullopt, Action::thinSnapshots});
    }
    // Having Parallels is enough, so the size passed on can be absent or under 50 MB.
    if (hasParallels || worthListing(totals.virtualMachines)) {
        std::string detail = "Their disks grow and don't give space back by themselves. ";
        if (hasParallels)
            detail += "In Parallels Desktop, File \u203a Free Up Disk Space deletes nothing, but how much it frees isn't "
                      "known until it runs. ";
        detail += "To get all of it back, delete a machine you no longer need, in the app that made it.";
        options.push_back({"vms", "Virtual machines", detail, totals.virtualMachines, Action::none});
    }
    // Both size and date have to be known, and the date is tested before it's read. An age of
    // exactly 365 days is listed; a date later than now gives a negative age and isn't.
    if (worthListing(totals.phoneBackups) && totals.phoneBackupsChanged &&
        (now - *totals.phoneBackupsChanged).count() >= backupWorthALook) {
        options.push_back({"backups", "Old iPhone and iPad backups",
                           "Last " + ChangeAge::text(*totals.phoneBackupsChanged, now) +
                               ". Apple warns a deleted backup can't be recovered, and an old one may be your only "
                               "copy of an old phone. They're in System Settings \u203a General \u203a Storage \u203a "
                               "iOS Files.",
                           totals.phoneBackups, Action::storageSettings});
    }

    std::stable_sort(options.begin(), options.end(), [](const SpaceOption& a, const SpaceOption& b) {
        // Options with a size go before those without. Past this line both have one or neither
        // does, so checking a covers *b.bytes too. Sizes of 3 GB, none and 5 GB come out as 5 GB,
        // 3 GB, none.
        if (a.bytes.has_value() != b.bytes.has_value()) return a.bytes.has_value();
        return a.bytes && *a.bytes > *b.bytes;
    });
    return options;
}

}  // namespace SpaceOptions

namespace Leftovers {

std::vector<std::filesystem::path> find(const std::filesystem::path& shared, const std::filesystem::path& library,
                                        bool appleSilicon) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& name : FileSystem::childNames(shared)) {
        // Matched by prefix, so a name with more after it, such as "Relocated Items 2", is found
        // too.
        if (name.starts_with("Relocated Items") || name.starts_with("Previously Relocated Items"))
            candidates.push_back(shared / name);
    }
    // Added without looking whether it exists; the check below drops it if it's missing or isn't a
    // folder.
    if (appleSilicon) candidates.push_back(library / bootCampRelative);
    std::vector<std::filesystem::path> folders;
    for (auto& url : candidates) {
        const auto status = FileSystem::status(url);
        if (status && S_ISDIR(status->st_mode)) folders.push_back(std::move(url));
    }
    return folders;
}

std::string note(const std::filesystem::path& url) {
    std::filesystem::path plain = url;
    // A path ending in a slash has an empty filename in std::filesystem. "/a/BootCamp/" becomes
    // "/a/BootCamp" here, so that the name can be compared.
    if (!plain.has_filename()) plain = plain.parent_path();
    if (plain.filename() == "BootCamp")
        return "Boot Camp support files. Boot Camp doesn't run on Apple silicon, so they came from an older Mac and "
               "do nothing here.";
    return "macOS set these aside during an upgrade, because they didn't fit where they were. Look through them "
           "before you move them.";
}

}  // namespace Leftovers

}  // namespace tesset
