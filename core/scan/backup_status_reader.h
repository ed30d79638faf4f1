#pragma once
#include "core/foundation/command_running.h"
#include "core/scan/backup_status.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Asks tmutil and reads Time Machine's preferences file. Never fails: what can't be learned stays
// at its empty value.
struct BackupStatusReader {
    std::shared_ptr<const CommandRunning> runner;
    std::filesystem::path tmutil;
    std::filesystem::path settingsFile;
    // true / false when Full Disk Access is known to be granted / refused, absent when unknown;
    // called afresh each time.
    std::function<std::optional<bool>()> hasFullDiskAccess;

    static const std::filesystem::path& defaultTool();          // /usr/bin/tmutil
    static const std::filesystem::path& defaultSettingsFile();  // /Library/Preferences/com.apple.TimeMachine.plist
    static constexpr double timeout = 20;
    static constexpr size_t pathsPerRun = 100;

    // A process runner, the default tool and file, and Full Disk Access probed in `home`.
    static BackupStatusReader forThisRun(const std::filesystem::path& home);

    // Three tool runs, one after the other, then the preferences file.
    BackupStatus read() const;
    // Whether Time Machine skips each path, keyed by the paths as the tool reports them; a path
    // without an answer is missing. At most `pathsPerRun` paths per run.
    std::map<std::string, bool> excluded(const std::vector<std::string>& paths) const;

private:
    void readHistory(BackupStatus& status) const;
};

}  // namespace tesset
