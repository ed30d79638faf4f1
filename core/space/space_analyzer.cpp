/*
 * Splits the disk into parts from two sources: volume sizes reported by diskutil, and walks
 * through folders on the user's data volume. The analyze method asks figures for the reported side
 * first and stops with a note when there is none. It then measures apps, home, shared and
 * temporary folders, and adds folders the user looked inside, parts the caller measured and known
 * big items. All of these feed one running sum, and what the data volume uses beyond it becomes
 * the "Not measured" part. Each stage leaves out what an earlier one covered, so their order
 * matters.
 */
#include "core/space/space_analyzer.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/data_volume.h"
#include "core/foundation/file_system.h"
#include "core/foundation/saturating.h"
#include "core/foundation/text.h"
#include "core/foundation/volume_space.h"
#include "core/space/space_explorer.h"
#include "platform/mounted_volumes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>

namespace tesset {

namespace {

namespace fs = std::filesystem;

using Progress = std::function<void(const std::string&)>;

const char* const kNoFigures = "macOS didn't report the disk's volumes, so only free space is shown.";
const char* const kClonesNote =
    "Measured folders add up to more than macOS reports for your data, probably because of files that share "
    "space (APFS clones).";

// Both arguments must be ProtectionPolicy keys, not plain paths. An empty list contains nothing,
// so the answer is then false.
bool atOrInside(const std::string& key, const std::vector<std::string>& folderKeys) {
    for (const auto& folder : folderKeys) {
        if (key == folder || ProtectionPolicy::isInsideKey(key, folder)) return true;
    }
    return false;
}

// Callers may pass an empty function; calling one directly would throw std::bad_function_call.
void report(const Progress& progress, const std::string& text) {
    if (progress) progress(text);
}

// One row's walks: clones at full size, no deadline, the given skip.
struct Measuring {
    // Summed over the walks of one row, saturating instead of wrapping around.
    int64_t bytes = 0;
    // Once set it stays set: one folder that couldn't be read in full marks the whole row.
    bool incomplete = false;

    void walk(const fs::path& folder, const FolderSkip& skip) {
        BulkWalk settings;
        // Each clone counts at its full size, although clones share blocks on disk. The measured
        // sum can therefore exceed what the data volume reports, which is the case kClonesNote
        // explains.
        settings.clonesAware = false;
        settings.skipping = skip;
        const SizeReport sizes = settings.run(folder);
        bytes = Saturating::add(bytes, sizes.allocatedBytes);
        if (!sizes.complete) incomplete = true;
    }
};

SpaceBreakdown::Part measuredPart(std::string id, std::string title, std::string detail, const Measuring& measured) {
    return {std::move(id), std::move(title), std::move(detail), measured.bytes, SpaceBreakdown::Source::measured,
            measured.incomplete};
}

}  // namespace

SpaceAnalyzer::SpaceAnalyzer(fs::path home, ProtectionPolicy policy, std::shared_ptr<const CommandRunning> runner,
                             std::optional<std::vector<fs::path>> applicationFolders,
                             std::optional<std::vector<fs::path>> sharedFolders,
                             std::optional<fs::path> userTemporaryFolder)
    : home(std::move(home)),
      policy(std::move(policy)),
      runner(std::move(runner)),
      userTemporaryFolder(std::move(userTemporaryFolder)) {
    // An absent list takes the defaults, while an empty one is kept and measures nothing. The home
    // is read through this-> because the parameter of that name was already moved from in the
    // initializer list.
    this->applicationFolders = applicationFolders ? std::move(*applicationFolders)
                                                  : std::vector<fs::path>{"/Applications", this->home / "Applications"};
    this->sharedFolders =
        sharedFolders ? std::move(*sharedFolders) : DataVolume::sharedFolders(DataVolume::root(), std::nullopt);
}

const std::set<std::string>& SpaceAnalyzer::systemRoles() {
    static const std::set<std::string> roles{"System", "Preboot", "Recovery", "Update", "xART", "Hardware"};
    return roles;
}

// Turns one container into reported parts. The data volume gets no part here, only its used size
// in dataUsed, because analyze breaks that volume down by measuring folders.
DiskFigures SpaceAnalyzer::figures(const APFSContainer& container, const APFSContainer::Volume& data) {
    // Every role must be a system role, so a volume that also has the role "Data" isn't one. The
    // empty test is needed because all_of is true for a volume without roles.
    const auto isSystem = [](const APFSContainer::Volume& volume) {
        return !volume.roles.empty() && std::all_of(volume.roles.begin(), volume.roles.end(), [](const auto& role) {
            return systemRoles().contains(role);
        });
    };
    const auto isVM = [](const APFSContainer::Volume& volume) {
        return std::find(volume.roles.begin(), volume.roles.end(), "VM") != volume.roles.end();
    };

    std::vector<APFSContainer::Volume> system;
    for (const auto& volume : container.volumes)
        if (isSystem(volume)) system.push_back(volume);

    DiskFigures figures;
    figures.total = container.size;
    figures.free = container.free;
    figures.dataUsed = data.used;

    std::vector<std::string> systemNames;
    int64_t systemUsed = 0;
    for (const auto& volume : system) {
        systemNames.push_back(volume.name);
        systemUsed = Saturating::add(systemUsed, volume.used);
    }
    figures.reported.push_back({"macos", "macOS",
                                "The system, its recovery system and update space (" + Text::joined(systemNames, ", ") + ")",
                                systemUsed, SpaceBreakdown::Source::reported, false});

    int64_t allUsed = 0;
    for (const auto& volume : container.volumes) allUsed = Saturating::add(allUsed, volume.used);
    // What the disk counts as used but no volume accounts for. With size 1000, free 400 and
    // volumes adding up to 570, the rest is 30 and becomes a part of its own. With volumes adding
    // up to 610 it is -10, and a note speaks of 10 more instead.
    const int64_t rest = Saturating::difference(Saturating::difference(container.size, container.free), allUsed);
    if (rest > 0) {
        figures.reported.push_back({"apfs", "Disk housekeeping",
                                    "What APFS keeps for its own records and reserves, outside every volume. macOS "
                                    "manages it.",
                                    rest, SpaceBreakdown::Source::reported, false});
    } else if (rest < 0) {
        figures.notes.push_back("macOS reports its volumes using " + ByteFormat::string(Saturating::difference(0, rest)) +
                                " more than the disk shows as used, so the parts add up to a little more than the "
                                "disk.");
    }

    const auto vm = std::find_if(container.volumes.begin(), container.volumes.end(), isVM);
    if (vm != container.volumes.end()) {
        figures.reported.push_back({"vm", "Virtual memory",
                                    "Swap files and the sleep image. macOS manages these; they shrink after a restart.",
                                    vm->used, SpaceBreakdown::Source::reported, false});
    }

    for (const auto& volume : container.volumes) {
        // The data volume is split up by analyze and virtual memory has its own part, so listing
        // either here would count it twice. The next line does the same for system volumes, which
        // are already summed under macOS.
        if (volume.device == data.device || isVM(volume)) continue;
        if (std::find(system.begin(), system.end(), volume) != system.end()) continue;
        figures.reported.push_back({"volume-" + volume.device, "Volume \u201c" + volume.name + "\u201d",
                                    "Another volume on this disk", volume.used, SpaceBreakdown::Source::reported,
                                    false});
    }
    return figures;
}

std::optional<std::string> SpaceAnalyzer::device(const fs::path& url) {
    return device(url, platform::mountInfoText());
}

// Finds the name of the device a path lives on by matching the device numbers from stat against
// the mount table. Absent when the path can't be read, no mount matches, or the mount's source
// isn't under /dev/.
std::optional<std::string> SpaceAnalyzer::device(const fs::path& url, std::string_view mountInfo) {
    struct stat st {};
    if (::stat(url.c_str(), &st) != 0) return std::nullopt;
    const unsigned wantedMajor = major(st.st_dev);
    const unsigned wantedMinor = minor(st.st_dev);
    std::optional<platform::MountedVolume> best;
    for (auto& volume : platform::parseMountInfo(mountInfo)) {
        if (volume.deviceMajor != wantedMajor || volume.deviceMinor != wantedMinor) continue;
        // Several mounts can share one device. The longest mount path wins, and the first one
        // listed wins among equals.
        if (!best || volume.path.native().size() > best->path.native().size()) best = std::move(volume);
    }
    if (!best || !best->source.starts_with("/dev/")) return std::nullopt;
    // Cuts off "/dev/", so "/dev/disk3s5" becomes "disk3s5", the form compared with a volume's
    // device in figures.
    return best->source.substr(5);
}

// Keeps the lines that start with "com.apple." once spaces and tabs are trimmed, so headings and
// blank lines drop out.
std::vector<std::string> SpaceAnalyzer::snapshotNames(std::string_view output) {
    std::vector<std::string> names;
    size_t start = 0;
    // Start may equal the size once, giving an empty last piece that is ignored. After the last
    // line start becomes size + 1, which ends the loop.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view piece = output.substr(start, end - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
        if (piece.starts_with("com.apple.")) names.emplace_back(piece);
        start = end + 1;
    }
    return names;
}

std::vector<fs::path> SpaceAnalyzer::defaultProtectedFolders(const fs::path& home) {
    std::vector<fs::path> folders;
    for (const auto& name : protectedFolderNames()) {
        if (name == "iCloud Drive") continue;
        if (FileSystem::isFolder(home / name)) folders.push_back(home / name);
    }
    return folders;
}

// Looks for the container that holds the home's volume. Absent when there is no runner, the home's
// device is unknown, or no listed volume has that device.
std::optional<DiskFigures> SpaceAnalyzer::figures() const {
    // When deviceOf is set it replaces the lookup through stat and the mount table.
    const auto homeDevice = deviceOf ? deviceOf(home) : device(home);
    std::vector<APFSContainer> containers;
    if (runner) {
        const ProcessResult listing = runner->run("/usr/sbin/diskutil", {"apfs", "list", "-plist"}, listingTimeout);
        containers = APFSContainer::parse(listing.stdoutBytes);
    }
    if (!homeDevice) return std::nullopt;

    for (const auto& container : containers) {
        for (const auto& volume : container.volumes) {
            if (volume.device != *homeDevice) continue;
            DiskFigures result = figures(container, volume);
            try {
                const VolumeSpace space = VolumeSpace::of(home);
                // Purgeable is what could be freed for important use on top of what is free now:
                // 80 GB against 50 GB free gives 30 GB. When the first figure isn't larger, the
                // field stays as it was.
                if (space.availableForImportantUsageBytes && *space.availableForImportantUsageBytes > space.availableBytes)
                    result.purgeable = *space.availableForImportantUsageBytes - space.availableBytes;
            } catch (...) {
                // The figures go without a purgeable share.
            }
            return result;
        }
    }
    return std::nullopt;
}

SpaceBreakdown SpaceAnalyzer::analyze(const Progress& progress) const {
    SpaceBreakdown breakdown;
    try {
        // Read before diskutil is asked, so that a breakdown without container figures can still
        // show total and free space.
        const VolumeSpace space = VolumeSpace::of(home);
        breakdown.total = space.totalBytes;
        breakdown.free = space.availableBytes;
        if (space.availableForImportantUsageBytes && *space.availableForImportantUsageBytes > space.availableBytes)
            breakdown.purgeable = *space.availableForImportantUsageBytes - space.availableBytes;
    } catch (...) {
        // The breakdown goes without the volume's figures.
    }

    report(progress, "Reading macOS's volume sizes");
    const auto disk = figures();
    if (!disk) {
        breakdown.notes = {kNoFigures};
        return breakdown;
    }
    // The container's sizes now replace the volume's, so that total and free come from the same
    // source as the reported parts.
    breakdown.total = disk->total;
    breakdown.free = disk->free;
    breakdown.parts = disk->reported;
    breakdown.notes = disk->notes;
    int64_t measuredSum = 0;

    // Real folders only (a link is left out); each walked with the row's skip.
    const auto measure = [&](const std::vector<fs::path>& folders, const FolderSkip& skip) {
        Measuring measured;
        for (const auto& folder : folders) {
            if (!FileSystem::isFolder(folder)) continue;
            report(progress, "Measuring " + policy.display(folder));
            measured.walk(folder, skip);
        }
        // All rows measured through this lambda share the sum. Two rows walking the same folder
        // would take its bytes off the remainder twice, so overlaps have to be skipped or filtered
        // out.
        measuredSum = Saturating::add(measuredSum, measured.bytes);
        return measured;
    };

    breakdown.parts.push_back(
        measuredPart("apps", "Apps", "In /Applications and ~/Applications", measure(applicationFolders, FolderSkip())));

    // Used three times: for the home walk itself, and later to tell which looked-inside folders
    // and known items that walk left out and so still have to be added.
    const FolderSkip skipAtHome = homeSkip();
    breakdown.parts.push_back(measuredPart("home", "Your home folder",
                                           "Outside protected folders, personal data (calendars, contacts…) and other "
                                           "apps' data: Library, caches, developer tools, hidden folders",
                                           measure({home}, skipAtHome)));

    std::optional<fs::path> temporary;
    if (userTemporaryFolder && FileSystem::isFolder(*userTemporaryFolder)) temporary = userTemporaryFolder;

    std::vector<std::string> sharedShown;
    for (const auto& folder : sharedFolders)
        if (FileSystem::isFolder(folder)) sharedShown.push_back(folder.string());
    std::vector<fs::path> sharedSkipped(sharedFoldersSkipped().begin(), sharedFoldersSkipped().end());
    // The temporary folder has its own row below. If it lies inside a shared folder, the shared
    // walk would count it as well.
    if (temporary) sharedSkipped.push_back(*temporary);
    breakdown.parts.push_back(measuredPart(
        "shared", "Shared and system folders",
        Text::joined(sharedShown, ", ") + ". Parts only an administrator can read aren't counted.",
        measure(sharedFolders, FolderSkip(sharedSkipped))));

    if (temporary) {
        breakdown.parts.push_back(measuredPart("temporary", "Temporary files and caches",
                                               "Apps' temporary files and some caches macOS keeps for you, in " +
                                                   temporary->string() + ". macOS clears the temporary ones when it "
                                                                         "restarts.",
                                               measure({*temporary}, FolderSkip())));
    }

    const std::string homeKey = ProtectionPolicy::key(home);
    std::vector<fs::path> lookedCandidates;
    for (const auto& folder : lookedInside) {
        if (!FileSystem::isFolder(folder)) continue;
        const std::string k = ProtectionPolicy::key(folder);
        // The home row already stands for the home folder itself.
        if (k == homeKey) continue;
        // A folder outside the home is taken as it is. One inside counts just when the home walk
        // skipped it, since its bytes are otherwise in the home row already.
        if (!ProtectionPolicy::isInsideKey(k, homeKey) || isInside(folder, skipAtHome, home))
            lookedCandidates.push_back(folder);
    }
    // With both a folder and its subfolder looked inside, walking both would count the subfolder
    // twice.
    const std::vector<fs::path> looked = outermost(lookedCandidates);
    std::vector<std::string> lookedKeys;
    for (const auto& folder : looked) lookedKeys.push_back(ProtectionPolicy::key(folder));
    if (!looked.empty()) {
        const SpaceExplorer explorer(home, policy, applicationFolders, sharedFolders);
        Measuring measured;
        std::vector<std::string> shown;
        for (const auto& folder : looked) {
            shown.push_back(policy.display(folder));
            report(progress, "Measuring " + shown.back());
            // The skip is made for this very folder. The home's skip won't do, because it covers
            // the protected folders that are to be measured here.
            measured.walk(folder, explorer.skip(folder));
        }
        measuredSum = Saturating::add(measuredSum, measured.bytes);
        breakdown.parts.push_back(
            measuredPart("looked", "Protected folders you looked inside", Text::joined(shown, ", "), measured));
    }

    bool callerMeasuredOther = false;
    for (const auto& part : alreadyMeasured) {
        // Noted before the size test, so an "other" part of zero bytes is left out of the list but
        // still changes the wording of the remainder.
        if (part.id == "other") callerMeasuredOther = true;
        if (part.bytes <= 0) continue;
        breakdown.parts.push_back(part);
        measuredSum = Saturating::add(measuredSum, part.bytes);
    }

    // Points into knownItems, which must stay unchanged until the loops below are done.
    std::vector<const KnownSpaceItem*> knownCandidates;
    for (const auto& item : knownItems) {
        // An item the home walk reached is already in the home row, so just the skipped ones go
        // on. The next test drops those at or inside a folder that was measured as looked inside.
        if (item.bytes <= 0 || !isInside(item.url, skipAtHome, home)) continue;
        if (atOrInside(ProtectionPolicy::key(item.url), lookedKeys)) continue;
        knownCandidates.push_back(&item);
    }
    std::vector<fs::path> knownURLs;
    for (const auto* item : knownCandidates) knownURLs.push_back(item->url);
    std::set<std::string> outerKeys;
    for (const auto& url : outermost(knownURLs)) outerKeys.insert(ProtectionPolicy::key(url));
    int64_t knownBytes = 0;
    std::vector<std::string> knownShown;
    std::set<std::string> listedKeys;
    for (const auto* item : knownCandidates) {
        const std::string k = ProtectionPolicy::key(item->url);
        // Drops an item that lies inside another known item, and then repeats of the same
        // location, where the first one wins. A 5 GB item, a 2 GB item inside it and the first one
        // again add up to 5 GB.
        if (!outerKeys.contains(k) || !listedKeys.insert(k).second) continue;
        knownBytes = Saturating::add(knownBytes, item->bytes);
        knownShown.push_back(item->title + " (" + ByteFormat::string(item->bytes) + ")");
    }
    if (!knownShown.empty()) {
        measuredSum = Saturating::add(measuredSum, knownBytes);
        breakdown.parts.push_back({"known", "Known big items in guarded places",
                                   "Found by name and size, without looking around them: " + Text::joined(knownShown, ", "),
                                   knownBytes, SpaceBreakdown::Source::measured, false});
    }

    std::string remainderDetail;
    if (callerMeasuredOther) {
        remainderDetail = "Keys and keychains, which Mivane stays out of, local snapshots, and whatever else macOS "
                          "keeps to itself.";
    } else {
        std::vector<std::string> names = protectedFolderNames();
        const auto cloud = cloudFolderNames(home);
        names.insert(names.end(), cloud.begin(), cloud.end());
        std::vector<std::string> kept;
        for (const auto& name : names) {
            // A protected name that doesn't exist in this home isn't mentioned; the next test
            // leaves out those the user has looked inside, as they have been measured.
            if (!FileSystem::status(home / name)) continue;
            if (atOrInside(ProtectionPolicy::key(home / name), lookedKeys)) continue;
            kept.push_back(name);
        }
        if (!kept.empty()) remainderDetail = "Protected folders you haven't looked inside (" + Text::joined(kept, ", ") + "), ";
        remainderDetail +=
            "personal data and other apps' data, other users, local snapshots, and system areas only an administrator "
            "can read. Mivane doesn't look inside these until you ask, in Where the space goes.";
    }
    // With 500 used and 420 measured, 80 stay unmeasured. With 530 measured the difference is -30:
    // the part shows 0 and the clones note is added.
    const int64_t remainder = Saturating::difference(disk->dataUsed, measuredSum);
    breakdown.parts.push_back({"unmeasured", "Not measured", remainderDetail, remainder > 0 ? remainder : 0,
                               SpaceBreakdown::Source::remainder, false});
    if (disk->dataUsed < measuredSum) breakdown.notes.push_back(kClonesNote);

    breakdown.parts.push_back(
        {"free", "Free", "Space for new files.", breakdown.free, SpaceBreakdown::Source::free, false});

    if (runner) {
        const ProcessResult snapshots = runner->run("/usr/bin/tmutil", {"listlocalsnapshots", "/"}, snapshotTimeout);
        // A failed command leaves the snapshot list as it was. The command gives names without
        // sizes, so the space snapshots take remains in the "Not measured" part.
        if (snapshots.succeeded()) breakdown.snapshots = snapshotNames(snapshots.output());
    }
    return breakdown;
}

}  // namespace tesset
