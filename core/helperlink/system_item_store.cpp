/*
 * Turns a system startup item off by moving its file into the holding folder, and on again by
 * moving it back. Beside a held file lies a small record of its old path, written before the move
 * and removed after the return, and restore goes only to the path recorded there. Both directions
 * open the item's folder first, let the policy judge what was found, and move through that same
 * open folder. For daemons launchctl is run last, once the file has moved.
 */
#include "core/helperlink/system_item_store.h"

#include "core/helperlink/cron_tab_store.h"
#include "core/helperlink/held_files.h"
#include "platform/bounded_file.h"
#include "platform/file_descriptor.h"
#include "platform/file_operations.h"
#include "platform/opened_item.h"
#include "platform/item_identity.h"
#include "platform/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

// An entry of a folder opened without following a final link: the store judges and moves the entry
// through that folder, so a link planted on its path in between can't send another file away.
struct Opened {
    platform::FileDescriptor folder;
    std::string name;
    std::optional<struct stat> info;
    std::optional<platform::ItemIdentity> identity;
};

Opened openEntry(const std::string& path) {
    Opened entry;
    entry.folder = platform::FileDescriptor(
        ::open(HelperPolicy::folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    entry.name = path.substr(path.rfind('/') + 1);
    struct stat info {};
    // On failure `info` stays absent, and the policy judges the item without it. A path ending in
    // a slash gives an empty name and stops here too.
    if (!entry.folder.ok() || entry.name.empty() ||
        ::fstatat(entry.folder.get(), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return entry;
    entry.info = info;
    entry.identity = platform::itemIdentityAt(entry.folder.get(), entry.name);
    return entry;
}

std::optional<std::string> labelOf(const Opened& entry) {
    auto bytes = platform::BoundedFile::read(platform::pathInside(entry.folder.get(), entry.name),
                                             platform::PropertyList::maximumFileBytes,
                                             platform::BoundedFile::Links::refuseFinal);
    if (!bytes) return std::nullopt;
    auto list = platform::PropertyList::parse(*bytes);
    if (!list || !list->dictionary()) return std::nullopt;
    return list->string("Label");
}

bool isDaemonFolder(const std::string& path) {
    std::string folder = HelperPolicy::folderOf(path);
    return folder.substr(folder.rfind('/') + 1) == "LaunchDaemons";
}

}  // namespace

HelperTextReply SystemItemStore::turnOff(const std::string& path) const {
    const Opened item = openEntry(path);
    // The label is read only from a root-owned plain file in a startup folder.
    std::optional<std::string> label;
    auto problem = HelperPolicy::turnOffProblem(path, item.info, std::nullopt, startupFolders);
    // The first call passes no label, so this answer shows that no earlier reason applied. The
    // text has to match the policy's sentence exactly: if it differed, the label wouldn't be read
    // and the item would be refused.
    if (problem == "It has no label.") {
        label = labelOf(item);
        problem = HelperPolicy::turnOffProblem(path, item.info, label, startupFolders);
    }
    if (problem) return HelperTextReply::failure(*problem);
    if (auto failure = HeldFiles::makeFolders(holdingFolder)) return HelperTextReply::failure(*failure);

    const std::string name = path.substr(path.rfind('/') + 1);
    std::string held, origin, why;
    for (int attempt = 0;; ++attempt) {
        held = holdingFolder + "/" + HeldFiles::randomDigits() + "-" + name;
        origin = held + originSuffix;
        if (::access(held.c_str(), F_OK) == 0) continue;
        // The record goes first, so a held file has one from the start. A result that is neither
        // written nor failed is tried again with new digits, until attempt 8, the ninth, gives up.
        auto written = HeldFiles::writeNew(origin, path, 0600, why);
        if (written == HeldFiles::NewFile::written) break;
        if (written == HeldFiles::NewFile::failed || attempt >= 8) return HelperTextReply::failure(why);
    }
    try {
        // Uses the folder opened and the identity taken at the start. If the move fails, the
        // record just written is removed, as no held file belongs to it.
        platform::OpenedItem::at(item.folder.get(), item.name, path, item.identity).moveTo(held);
    } catch (const std::exception& error) {
        ::unlink(origin.c_str());
        return HelperTextReply::failure(error.what());
    }
    // Only once its file is held: a failed move leaves the daemon running.
    if (isDaemonFolder(path)) runner->run(launchctl, {"bootout", "system/" + *label}, launchctlTimeout);
    return HelperTextReply::value(held);
}

HelperDoneReply SystemItemStore::restore(const std::string& held, const std::string& original) const {
    const Opened item = openEntry(held);
    const auto& heldInfo = item.info;
    struct stat target {};
    // lstat counts a link as present even if it points nowhere.
    const bool originalExists = ::lstat(original.c_str(), &target) == 0;
    // `false` keeps an occupied place out of the policy's answer; it is reported only after the
    // record has confirmed the path.
    if (auto problem = HelperPolicy::restoreProblem(held, original, heldInfo, false, holdingFolder, startupFolders)) {
        return HelperDoneReply::failure(*problem);
    }
    const std::string origin = held + originSuffix;
    auto recorded = CronTabStore::readPlain(origin);
    // The record must equal `original` byte for byte, so a different path in a startup folder is
    // refused as well. Dereferencing heldInfo relies on restoreProblem having refused an absent
    // one.
    if (!recorded || recorded->failure || recorded->bytes != original || heldInfo->st_uid != 0) {
        return HelperDoneReply::failure("It can only go back to where it came from.");
    }
    if (originalExists) return HelperDoneReply::failure("Something is already at its old place.");
    try {
        // If this throws, the record stays in place for another try.
        platform::OpenedItem::at(item.folder.get(), item.name, held, item.identity).moveTo(original);
    } catch (const std::exception& error) {
        return HelperDoneReply::failure(error.what());
    }
    ::unlink(origin.c_str());
    // The reply is success once the file is back, whatever launchctl answers.
    if (isDaemonFolder(original)) runner->run(launchctl, {"bootstrap", "system", original}, launchctlTimeout);
    return HelperDoneReply::success();
}

}  // namespace tesset
