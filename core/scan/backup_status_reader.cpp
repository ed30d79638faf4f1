/*
 * Gathers what Time Machine tells about backups, by running the tool through the runner and by
 * reading its preferences file. read fills one status piece by piece and leaves the backup history
 * to readHistory, which also records why a date is missing. excluded works apart from both and
 * asks about paths in batches. Each question stands alone, so one without an answer doesn't stop
 * the ones after it.
 */
#include "core/scan/backup_status_reader.h"

#include "core/foundation/folder_access.h"
#include "core/foundation/json_io.h"
#include "core/foundation/process_runner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

const std::filesystem::path& BackupStatusReader::defaultTool() {
    static const std::filesystem::path tool = "/usr/bin/tmutil";
    return tool;
}

const std::filesystem::path& BackupStatusReader::defaultSettingsFile() {
    static const std::filesystem::path file = "/Library/Preferences/com.apple.TimeMachine.plist";
    return file;
}

BackupStatusReader BackupStatusReader::forThisRun(const std::filesystem::path& home) {
    return {std::make_shared<ProcessRunner>(), defaultTool(), defaultSettingsFile(),
            [home] { return FullDiskAccess::isGranted(home); }};
}

BackupStatus BackupStatusReader::read() const {
    BackupStatus status;
    // A failed run leaves the destinations as a new BackupStatus has them, while a successful run
    // with output that can't be parsed sets an empty list.
    const auto destinations = runner->run(tmutil, {"destinationinfo", "-X"}, timeout);
    if (destinations.succeeded())
        status.destinations = BackupStatus::parseDestinations(destinations.stdoutBytes).value_or(
            std::vector<BackupStatus::Destination>{});

    // A status run that prints its answer and then fails still tells whether a backup runs.
    const auto running = runner->run(tmutil, {"status", "-X"}, timeout);
    if (const auto parsed = BackupStatus::parseRunning(running.stdoutBytes)) {
        status.isRunning = parsed->running;
        status.progress = parsed->progress;
    }

    const auto snapshots = runner->run(tmutil, {"listlocalsnapshotdates", "/"}, timeout);
    if (snapshots.succeeded()) status.localSnapshots = BackupStatus::parseSnapshotDates(snapshots.output());

    readHistory(status);
    return status;
}

void BackupStatusReader::readHistory(BackupStatus& status) const {
    const auto data = JsonIO::readFile(settingsFile);
    if (!data) {
        // Present but refused points at missing Full Disk Access whatever the probe says.
        struct stat info {};
        const bool blocked = ::stat(settingsFile.c_str(), &info) == 0 && ::access(settingsFile.c_str(), R_OK) != 0;
        const std::optional<bool> granted = hasFullDiskAccess ? hasFullDiskAccess() : std::nullopt;
        // Only a known grant together with an unblocked file gives unreadable. An absent answer,
        // or no probe at all, counts as missing access.
        status.dateUnknown = granted == true && !blocked ? BackupStatus::DateUnknown::unreadable
                                                         : BackupStatus::DateUnknown::needsFullDiskAccess;
        return;
    }
    status.history = BackupHistory::parse(*data);
    if (!status.history) status.dateUnknown = BackupStatus::DateUnknown::unreadable;
}

std::map<std::string, bool> BackupStatusReader::excluded(const std::vector<std::string>& paths) const {
    std::map<std::string, bool> answers;
    for (size_t start = 0; start < paths.size(); start += pathsPerRun) {
        std::vector<std::string> arguments = {"isexcluded", "-X"};
        // The last batch ends with the list: 250 paths go out as 0 to 99, 100 to 199 and 200 to
        // 249. An empty list starts no run.
        const size_t end = std::min(paths.size(), start + pathsPerRun);
        // A path that starts with "-" would read as an option; "./" keeps it a path.
        for (size_t i = start; i < end; ++i)
            arguments.push_back(paths[i].starts_with("-") ? "./" + paths[i] : paths[i]);
        const auto result = runner->run(tmutil, arguments, timeout);
        // The exit status isn't asked, so a failed run still counts if its output parses. A path
        // reported twice keeps its later answer.
        if (const auto parsed = BackupStatus::parseExcluded(result.stdoutBytes))
            for (const auto& [path, skipped] : *parsed) answers.insert_or_assign(path, skipped);
    }
    return answers;
}

}  // namespace tesset
