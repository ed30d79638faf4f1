#pragma once
#include "core/finders/duplicate_report.h"

#include <cstdint>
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

// The files of `walk` with the folders they were listed in, for callers that read every file: a
// file is then reached from its folder instead of through its whole path once more.
struct ListedFolder {
    std::string path;  // as the walk's paths begin ("" for "/")
    std::string key;   // its protection key ("" for "/")
    uint64_t device = 0;  // the folder the walk listed
    uint64_t inode = 0;
};
struct ListedFile {
    uint32_t folder = 0;  // index into Listing::folders
    std::string name;
};
struct Listing {
    std::vector<ListedFolder> folders;
    std::vector<ListedFile> files;  // walk order

    std::string path(const ListedFile& file) const { return folders[file.folder].path + "/" + file.name; }
    std::string key(const ListedFile& file) const;  // the file's protection key
};
Listing list(const std::filesystem::path& root, const ProtectionPolicy& policy, const CancelFlag* cancel,
             DuplicateReport& report);
// Opens a listed folder again (read only, no link followed); -1 unless it is still the very folder
// the walk listed, so nothing outside the walked tree is reached through it.
int reopen(const ListedFolder& folder);
}  // namespace PersonalFiles

}  // namespace tesset
