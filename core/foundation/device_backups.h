#pragma once
#include "core/foundation/iso_date.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Archived iPhone and iPad backups: dated copies kept beside a device's current backup, named
// "<device>-YYYYMMDD-HHMMSS" in the backups folder.
namespace tesset::DeviceBackups {

// The backups folder, relative to the home folder.
inline constexpr std::string_view folder = "Library/Application Support/MobileSync/Backup";

// The date in an archived backup's folder name, read in the process's local time zone; absent for
// any other name.
std::optional<Date> archivedDate(std::string_view name);
// The device part of an archived backup's name; any other name unchanged.
std::string device(std::string_view name);
// An archived-backup name directly inside a backups folder of some home folder.
bool isArchive(const std::filesystem::path& url);
// Absent when the archive may go (its device's current backup is complete and newer); otherwise why it stays.
std::optional<std::string> currentBackupProblem(const std::filesystem::path& url);

}  // namespace tesset::DeviceBackups
