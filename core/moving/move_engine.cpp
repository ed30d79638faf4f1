/*
 * Holds the checks an item must pass right before it moves, and fills in the outcome that
 * describes it. preflight goes from path rules through file status, mounts and fingerprint to
 * reading contents and asking git, and returns the first reason to stay, or nothing when the item
 * may go. It needs the keys of everything chosen in the same run, from movingPathsOf, so that a
 * copy doesn't move together with the one meant to be kept.
 */
#include "core/moving/move_engine.h"

#include "core/foundation/bulk_walk.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_facts.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/file_system.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/paths.h"
#include "core/foundation/text.h"
#include "core/foundation/device_backups.h"
#include "core/moving/hand_picked_check.h"
#include "core/records/run_naming.h"
#include "platform/mount_point.h"
#include "platform/package_folder.h"

#include <sys/stat.h>

#include <cmath>

namespace tesset {

namespace {

// Each timed search counts this from its own start, so an item that needs both the repository
// search and the change search may take about twice as long.
constexpr auto checkTime = std::chrono::seconds(30);

const char* const kNotMovable = "Mivane doesn't move this item; it is shown for you to decide or run yourself.";
const char* const kGone = "It is no longer there.";
const char* const kSymbolicLink = "It is a symbolic link.";
const char* const kReplaced = "It was replaced since the scan. Scan again first.";
const char* const kLinkOnTheWay = "A folder on its path is a symbolic link, so it lies elsewhere than its path says.";
const char* const kNotAllChecked =
    "It couldn't all be checked for changes since the scan, so it stays. Choose what's inside it instead.";
const char* const kChangedInside = "Something in it changed since the scan. Scan again first.";
const char* const kGitNoLonger = "git no longer reports it as ignored, or tracks files inside it.";

const char* const kFileChanged = "It changed since the scan. Scan again first.";
const char* const kInPackage = "It is inside an app or package.";
const char* const kInRepository = "It is inside a git repository.";
const char* const kKeeperUnknown = "The copy to keep isn't known. Scan again first.";
const char* const kKeeperSelected = "The copy to keep is selected too, so this one stays.";
const char* const kKeeperChanged = "The copy to keep is gone or changed, so this one stays.";
const char* const kContentsChanged = "The contents changed since the scan, so nothing was moved. Scan again first.";
const char* const kOneToKeepSelected = "The one to keep is selected too, so this one stays.";
const char* const kOneToKeepChanged = "The one to keep is gone or changed, so this one stays.";

// Times held as doubles can differ by rounding: 10.0005 matches 10.0, while 10.002 does not.
bool closeTimes(double a, double b) { return std::fabs(a - b) <= 0.001; }

}  // namespace

MoveEngine::MoveEngine(ProtectionPolicy policy_, std::shared_ptr<Trashing> trash_, std::optional<GitClient> git_,
                       std::optional<ActionLog> log_, InUse inUse_, bool finderFallback_)
    : policy(std::move(policy_)),
      trash(std::move(trash_)),
      git(std::move(git_)),
      log(std::move(log_)),
      inUse(std::move(inUse_)),
      finderFallback(finderFallback_) {}

std::string MoveEngine::makeRunID() { return RunNaming::makeRunID(); }

std::string MoveEngine::makeRunID(std::chrono::system_clock::time_point now) { return RunNaming::makeRunID(now); }

std::string MoveEngine::pathText(const CleanupItem& item) {
    return item.url ? pathText(*item.url) : std::string(item.location);
}

std::string MoveEngine::pathText(const std::filesystem::path& url) { return RunNaming::pathText(url); }

// Comparison keys, not raw paths, because personalFileProblem looks up a keeper by its key. Items
// without a url add nothing.
std::set<std::string> MoveEngine::movingPathsOf(const std::vector<CleanupItem>& items) {
    std::set<std::string> keys;
    for (const auto& item : items)
        if (item.url) keys.insert(ProtectionPolicy::key(*item.url));
    return keys;
}

MoveOutcome MoveEngine::outcomeFor(const CleanupItem& item, const std::string& runID) {
    MoveOutcome outcome;
    outcome.runID = runID;
    outcome.itemID = item.id;
    outcome.title = DisplayTexts::shown(item.title);
    outcome.originalPath = pathText(item);
    // The hash is copied only together with a keeper, so an outcome never carries a hash without
    // the path of the copy that stayed.
    if (item.personalFile && item.personalFile->keeper) {
        outcome.keeperPath = item.personalFile->keeper;
        outcome.contentHash = item.personalFile->contentHash;
    }
    outcome.reinstall = item.reinstall;
    outcome.ecosystem = toString(item.ecosystem);
    return outcome;
}

// unrecordable maps a repository's root path to the reason its items can't move. judged receives
// the identity of the object examined here; it can be set even when a later check returns a
// problem, so it is no sign of success.
std::optional<std::string> MoveEngine::preflight(const CleanupItem& item,
                                                 const std::map<std::string, std::string>& unrecordable,
                                                 const std::set<std::string>& movingPaths,
                                                 std::optional<platform::ItemIdentity>* judged) const {
    // Cleared first, so an early return can't leave an earlier item's identity in it.
    if (judged) judged->reset();
    if (!item.canMoveToTrash()) return kNotMovable;
    // Relies on canMoveToTrash being false for an item without a url.
    const std::filesystem::path& url = *item.url;
    const bool picked = item.pickedByYou.value_or(false);

    auto verdict = picked ? policy.checkPicked(url)
                          : policy.check(url, item.repository.has_value(), item.personalFile.has_value());
    if (!verdict.isAllowed()) return verdict.blockedReason;
    // Trash and receipts keep names as text: such an item could not be found again to put it back.
    if (!Text::isValidUTF8(url.native())) return notText;

    struct stat st {};
    // lstat describes the link itself, so a link whose target is missing isn't taken for gone. A
    // link picked by hand may move; one from the scan may not.
    if (::lstat(url.c_str(), &st) != 0) return kGone;
    if (S_ISLNK(st.st_mode) && !picked) return kSymbolicLink;
    // The object these checks judge: only it may move (a swap for another one since is caught then).
    if (judged) {
        // This is a second lookup of the path, so its device and inode must agree with the first.
        // If the object was swapped in between, judged stays empty.
        const auto identity = platform::itemIdentity(pathText(url));
        if (identity && identity->device == static_cast<uint64_t>(st.st_dev) && identity->inode == st.st_ino)
            *judged = identity;
    }
    if (!picked && policy.leadsOutOfItsFolder(url)) return kLinkOnTheWay;
    // A file system mounted inside is not the item's: moving or removing it would take what isn't.
    if (auto problem = platform::mountProblem(std::filesystem::path(pathText(url)))) return problem;
    // The same path isn't enough: a different object there, or one whose fingerprint can't be
    // taken now, counts as replaced.
    if (item.fingerprint) {
        const auto now = Fingerprint::of(url);
        if (!now || !item.fingerprint->isSameObject(*now)) return kReplaced;
    }

    // From here on a check may hash whole files or walk a tree; an item refused above doesn't pay
    // for that.
    if (item.personalFile) {
        if (auto problem = personalFileProblem(url, *item.personalFile, movingPaths, policy)) return problem;
    }
    if (picked) {
        if (auto problem = HandPickedCheck::problem(url, std::chrono::system_clock::now() + checkTime))
            return problem;
    }
    if (DeviceBackups::isArchive(url)) {
        if (auto problem = DeviceBackups::currentBackupProblem(url)) return problem;
    }
    if (item.unchangedSince) {
        BulkWalk walk;
        walk.clonesAware = false;
        walk.deadline = std::chrono::system_clock::now() + checkTime;
        // Given no folders to skip, so a change in any of them can count.
        walk.skipping = FolderSkip(std::vector<std::filesystem::path>{}, {});
        SizeReport report = walk.run(url);
        // A walk that stopped early may have missed a newer change, so it refuses the item even if
        // nothing newer turned up.
        if (!report.complete) return kNotAllChecked;
        // Only a strictly later change blocks: one dated exactly at unchangedSince passes, and so
        // does a tree with no change date to report.
        if (report.newestChange && *report.newestChange > *item.unchangedSince) return kChangedInside;
    }

    if (!item.repository) return std::nullopt;
    const std::string root = pathText(*item.repository);
    // Looked up by path text, so the map's keys must be written the way pathText writes them.
    if (auto it = unrecordable.find(root); it != unrecordable.end()) return it->second;
    // Ignored status must be confirmed now: without a git client, or with any other answer from
    // it, an item in a repository stays.
    if (!git) return kGitNoLonger;
    if (git->ignoreStatus(url, *item.repository).kind != IgnoreStatus::Kind::ignored) return kGitNoLonger;
    return std::nullopt;
}

// After checks common to all personal files there are three cases. With a content hash the item is
// an exact copy, and both it and its keeper are hashed. With only a keeper, the keeper is compared
// by size and date. With neither, the common checks decide alone.
std::optional<std::string> MoveEngine::personalFileProblem(const std::filesystem::path& url,
                                                           const PersonalFileCheck& check,
                                                           const std::set<std::string>& movingPaths,
                                                           const ProtectionPolicy& policy) {
    struct stat st {};
    // Size and date are compared only for a regular file; anything else, such as a folder, goes
    // straight to the climb.
    if (::lstat(url.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        auto facts = FileFacts::of(url);
        if (!facts) return kGone;
        if (facts->size != check.size || !closeTimes(facts->modified, check.modified)) return kFileChanged;
    }

    // Climb to the nearest cleanup root (not looking at the root itself): a package or repository
    // on the way means the file belongs to something bigger.
    std::set<std::string> stops;
    for (const auto& root : policy.cleanupRoots()) stops.insert(ProtectionPolicy::key(root));
    std::string folder = Paths::parent(RunNaming::pathText(url));
    while (folder.size() >= 2) {
        // Tested before the folder is examined: with root /u/d and file /u/d/a/b.txt, only /u/d/a
        // is looked at. If no root lies above the file, the climb ends at "/".
        if (stops.count(ProtectionPolicy::key(folder))) break;
        // An unknown answer counts as not a package, and the climb goes on.
        if (platform::isPackage(folder).value_or(false)) return kInPackage;
        if (FileSystem::hasEntry(Paths::join(folder, ".git"))) return kInRepository;
        folder = Paths::parent(folder);
    }

    if (check.contentHash) {
        if (!check.keeper) return kKeeperUnknown;
        const std::filesystem::path keeper = *check.keeper;
        // Moving both copies would leave none in place. Asked before hashing, which has to read
        // both files in full.
        if (movingPaths.count(ProtectionPolicy::key(keeper))) return kKeeperSelected;
        auto keeperFacts = FileFacts::of(keeper);
        // Equal contents have equal length, so the keeper is held to the item's own recorded size;
        // a mismatch settles it without reading the file.
        if (!keeperFacts || keeperFacts->size != check.size) return kKeeperChanged;
        // Both files are read anew. Since each must match the recorded hash, they also match each
        // other; a file that can't be hashed counts as changed.
        auto fileHash = FileHasher::sha256(url);
        if (!fileHash || *fileHash != *check.contentHash) return kContentsChanged;
        auto keeperHash = FileHasher::sha256(keeper);
        if (!keeperHash || *keeperHash != *check.contentHash) return kContentsChanged;
        return std::nullopt;
    }

    if (!check.keeper) return std::nullopt;
    const std::filesystem::path keeper = *check.keeper;
    if (movingPaths.count(ProtectionPolicy::key(keeper))) return kOneToKeepSelected;
    auto keeperFacts = FileFacts::of(keeper);
    // Without a content hash the two files needn't be equal, so the keeper is held to its own
    // recorded size and date. If either was never recorded, it counts as changed and the item
    // stays.
    if (!keeperFacts || !check.keeperSize || *check.keeperSize != keeperFacts->size || !check.keeperModified ||
        !closeTimes(keeperFacts->modified, *check.keeperModified))
        return kOneToKeepChanged;
    return std::nullopt;
}

}  // namespace tesset
