#include "core/helperlink/system_item_store.h"

#include "core/helperlink/cron_tab_store.h"
#include "core/helperlink/held_files.h"
#include "platform/bounded_file.h"
#include "platform/file_operations.h"
#include "platform/property_list.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

std::optional<std::string> labelOf(const std::string& path) {
    auto bytes = platform::BoundedFile::read(path, platform::PropertyList::maximumFileBytes,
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
    auto info = linkStatus(path);
    // The label is read only from a root-owned plain file in a startup folder.
    std::optional<std::string> label;
    auto problem = HelperPolicy::turnOffProblem(path, info, std::nullopt, startupFolders);
    if (problem == "It has no label.") {
        label = labelOf(path);
        problem = HelperPolicy::turnOffProblem(path, info, label, startupFolders);
    }
    if (problem) return HelperTextReply::failure(*problem);
    if (auto failure = HeldFiles::makeFolders(holdingFolder)) return HelperTextReply::failure(*failure);

    const std::string name = path.substr(path.rfind('/') + 1);
    std::string held, origin, why;
    for (int attempt = 0;; ++attempt) {
        held = holdingFolder + "/" + HeldFiles::randomDigits() + "-" + name;
        origin = held + originSuffix;
        if (::access(held.c_str(), F_OK) == 0) continue;
        auto written = HeldFiles::writeNew(origin, path, 0600, why);
        if (written == HeldFiles::NewFile::written) break;
        if (written == HeldFiles::NewFile::failed || attempt >= 8) return HelperTextReply::failure(why);
    }
    try {
        platform::FileOperations::move(path, held);
    } catch (const std::exception& error) {
        ::unlink(origin.c_str());
        return HelperTextReply::failure(error.what());
    }
    // Only once its file is held: a failed move leaves the daemon running.
    if (isDaemonFolder(path)) runner->run(launchctl, {"bootout", "system/" + *label}, launchctlTimeout);
    return HelperTextReply::value(held);
}

HelperDoneReply SystemItemStore::restore(const std::string& held, const std::string& original) const {
    auto heldInfo = linkStatus(held);
    struct stat target {};
    const bool originalExists = ::stat(original.c_str(), &target) == 0;
    if (auto problem = HelperPolicy::restoreProblem(held, original, heldInfo, false, holdingFolder, startupFolders)) {
        return HelperDoneReply::failure(*problem);
    }
    const std::string origin = held + originSuffix;
    auto recorded = CronTabStore::readPlain(origin);
    if (!recorded || recorded->failure || recorded->bytes != original || heldInfo->st_uid != 0) {
        return HelperDoneReply::failure("It can only go back to where it came from.");
    }
    if (originalExists) return HelperDoneReply::failure("Something is already at its old place.");
    try {
        platform::FileOperations::move(held, original);
    } catch (const std::exception& error) {
        return HelperDoneReply::failure(error.what());
    }
    ::unlink(origin.c_str());
    if (isDaemonFolder(original)) runner->run(launchctl, {"bootstrap", "system", original}, launchctlTimeout);
    return HelperDoneReply::success();
}

}  // namespace tesset
