/*
 * Carries out the helper's operations and turns each result into a reply with a value or an error.
 * Operations that only read answer everyone, though the crontab list is cut down for ordinary
 * users, while those that change something first compare the caller with the administrator groups
 * or with the owner of the crontab line. The caller isn't a parameter: it comes from the
 * connection being served. The work itself is left to tools whose output is parsed and to stores
 * built afresh for a call from the folders given at construction.
 */
#include "core/helperlink/helper_service.h"

#include "core/foundation/json_io.h"
#include "core/helperlink/admin_stores.h"
#include "core/helperlink/cron_tab_store.h"
#include "core/helperlink/helper_constants.h"
#include "core/helperlink/helper_cron_table.h"
#include "core/helperlink/helper_parsing.h"
#include "core/helperlink/snapshot_thinning.h"
#include "core/helperlink/system_item_store.h"
#include "platform/processes.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace {

template <typename Records>
HelperDataReply encoded(const Records& records) {
    return HelperDataReply::value(JsonIO::encode(nlohmann::json(records)));
}

// getpwuid_r reports an unknown id as success with a null result, so both are tested. The name is
// copied out because the entry points into `buffer`, which ends with this function.
std::optional<std::string> userName(uint32_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return std::string(found->pw_name);
}

}  // namespace

HelperService::HelperService(std::shared_ptr<const CommandRunning> runner, std::string holdingFolder,
                             std::string cronFolder, std::filesystem::path dataRoot, std::filesystem::path usersFolder,
                             std::vector<std::string> startupFolders)
    : runner(std::move(runner)),
      holdingFolder(std::move(holdingFolder)),
      cronFolder(std::move(cronFolder)),
      dataRoot(std::move(dataRoot)),
      usersFolder(std::move(usersFolder)),
      startupFolders(std::move(startupFolders)) {}

uint32_t HelperService::callerID() {
    auto peer = HelperConnection::current();
    return peer ? peer->uid : ::getuid();
}

bool HelperService::isAdministrator(uint32_t uid) {
    if (uid == 0) return true;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // getgrouplist returns -1 while the array is too small. The extra 64 makes the array grow even
    // if the count comes back unchanged: 64 slots become 128, then 192, until the groups fit.
    while (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count) + 64);
        count = static_cast<int>(groups.size());
    }
    // Cuts off the unused slots, which are zero. Group 0 is wheel on macOS, so leaving them in
    // would let an ordinary account pass as an administrator.
    groups.resize(static_cast<size_t>(count));
    for (const char* name : {"admin", "sudo", "wheel"}) {
        struct group group {};
        struct group* match = nullptr;
        std::vector<char> groupBuffer(65536);
        // A name without a group on this system is passed over and the next one is tried.
        if (::getgrnam_r(name, &group, groupBuffer.data(), groupBuffer.size(), &match) != 0 || !match) continue;
        if (std::find(groups.begin(), groups.end(), match->gr_gid) != groups.end()) return true;
    }
    return false;
}

std::string HelperService::version() { return std::string(HelperConstants::version); }

HelperTextReply HelperService::configurationProfiles() {
    ProcessResult result = runner->run("/usr/bin/profiles", {"list", "-all"}, 30);
    if (!result.outputComplete) return HelperTextReply::failure("profiles didn't finish.");
    return HelperTextReply::value(result.output());
}

HelperDataReply HelperService::listeningPrograms() {
    ProcessResult result =
        runner->run(platform::Processes::socketListingTool, {"-nP", "-iTCP", "-sTCP:LISTEN", "-F", "pcnu"}, 60);
    // The exit status isn't looked at: output that arrived whole and in time is parsed even if
    // lsof reported an error.
    if (!result.outputComplete || result.timedOut) return HelperDataReply::failure("lsof didn't finish.");
    return encoded(HelperParsing::listeningPrograms(result.output(), HelperParsing::executablePath));
}

HelperDataReply HelperService::backgroundItems() {
    ProcessResult result = runner->run("/usr/bin/sfltool", {"dumpbtm"}, 60);
    if (!result.outputComplete || result.timedOut) return HelperDataReply::failure("sfltool didn't finish.");
    return encoded(HelperParsing::backgroundItems(result.output()));
}

HelperTextReply HelperService::turnOffSystemItem(const std::string& path) {
    if (!isAdministrator(callerID())) return HelperTextReply::failure(adminOnly);
    return SystemItemStore{startupFolders, holdingFolder, runner}.turnOff(path);
}

HelperDoneReply HelperService::restoreSystemItem(const std::string& held, const std::string& original) {
    if (!isAdministrator(callerID())) return HelperDoneReply::failure(adminOnly);
    return SystemItemStore{startupFolders, holdingFolder, runner}.restore(held, original);
}

HelperDataReply HelperService::cronTables() {
    struct stat info {};
    // No crontab folder means no crontabs, so the answer is an empty list. A folder that exists
    // but can't be opened is a failure instead, which the probe below finds out before the tables
    // are read.
    if (::stat(cronFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return encoded(std::vector<HelperCronTable>{});
    DIR* probe = ::opendir(cronFolder.c_str());
    if (!probe) return HelperDataReply::failure("macOS didn't let Mivane's helper read the crontabs (" + cronFolder + ").");
    ::closedir(probe);
    auto tables = HelperCronTable::read(cronFolder);
    const uint32_t caller = callerID();
    if (!isAdministrator(caller)) {
        // Everyone else sees only their own crontab.
        auto own = userName(caller);
        // A caller whose id has no account name matches nothing, so the list ends up empty.
        std::erase_if(tables, [&](const HelperCronTable& table) { return !own || table.user != *own; });
    }
    return encoded(tables);
}

HelperTextReply HelperService::turnOffCronLine(const std::string& user, const std::string& line) {
    const uint32_t caller = callerID();
    // userName gives an optional: a caller without an account name equals no user, not even an
    // empty one, and is refused.
    if (!isAdministrator(caller) && userName(caller) != user) return HelperTextReply::failure(adminOnly);
    try {
        return HelperTextReply::value(CronTabStore{cronFolder, holdingFolder}.turnOff(user, line));
    } catch (const std::exception& error) {
        return HelperTextReply::failure(error.what());
    }
}

HelperDoneReply HelperService::restoreCronLine(const std::string& held) {
    const uint32_t caller = callerID();
    if (!isAdministrator(caller)) {
        // Only a line of the caller's own crontab; the record is read only inside the holding folder.
        std::optional<std::string> owner;
        // The record names the owner, so its path is checked before it is opened. With a holding
        // folder of /H, /H/a passes, /H/b/a fails because its folder is /H/b, and /H/../a fails
        // for its ".." component.
        if (HelperPolicy::isWrittenOutInFull(held) && HelperPolicy::folderOf(held) == holdingFolder) {
            auto stored = CronTabStore::readHeld(held);
            auto record = stored ? JsonIO::decode(*stored) : std::nullopt;
            if (record && record->is_object() && record->contains("user") && (*record)["user"].is_string()) {
                owner = (*record)["user"].get<std::string>();
            }
        }
        // A path outside the holding folder, an unreadable record and a record without a text
        // `user` all end here as not held.
        if (!owner) return HelperDoneReply::failure(CronTabStore::Problem::of(CronTabStore::Problem::Kind::notHeld).what());
        if (owner != userName(caller)) return HelperDoneReply::failure(adminOnly);
    }
    // The store reports trouble by throwing, and the exception's text becomes the reply's error.
    try {
        CronTabStore{cronFolder, holdingFolder}.putBack(held);
        return HelperDoneReply::success();
    } catch (const std::exception& error) {
        return HelperDoneReply::failure(error.what());
    }
}

HelperDataReply HelperService::adminStoreTotals() {
    auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(600);
    return encoded(AdminStores::measure(dataRoot, usersFolder, callerID(), deadline));
}

HelperDataReply HelperService::thinLocalSnapshots() {
    if (!isAdministrator(callerID())) return HelperDataReply::failure(adminOnly);
    // Deletions that failed are inside the outcome, so the reply is a value even when nothing
    // could be listed or deleted.
    return encoded(SnapshotThinning::thin(*runner, SnapshotThinning::tmutil));
}

}  // namespace tesset
