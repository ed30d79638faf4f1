#pragma once
#include "core/finders/duplicate_report.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tesset {

class CancelFlag;
class ProtectionPolicy;

// Which files under a folder are the user's own and may be offered at all. The walks never follow
// links and never list hidden entries, package contents, repositories, app libraries, protected
// places or files named like keys; they add what they leave out to the tally they are given.
namespace PersonalFiles {
// Folder names never entered (compared exactly).
const std::set<std::string>& skippedFolders();

// The regular personal files under `root`, in walk order: depth first, names in byte order.
std::vector<std::filesystem::path> walk(const std::filesystem::path& root, const ProtectionPolicy& policy,
                                        const CancelFlag* cancel, DuplicateReport& report);
// The same walk, also listing installer packages (".pkg", ".mpkg", ".download" folders) and any
// entry that is neither a folder nor a link.
std::vector<std::filesystem::path> walkIncludingPackages(const std::filesystem::path& root,
                                                         const ProtectionPolicy& policy, const CancelFlag* cancel,
                                                         DuplicateReport& report);
}  // namespace PersonalFiles

}  // namespace tesset
