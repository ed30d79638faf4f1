#include "core/foundation/folder_skip.h"

#include "core/foundation/disk_usage.h"
#include "core/foundation/size_cache.h"
#include "core/foundation/text.h"

namespace tesset {

FolderSkip::Rule::Rule(const std::filesystem::path& parent, std::string_view namePrefix)
    : parent(DiskUsage::skipKey(parent)), namePrefix(Text::foldKey(namePrefix)) {}

FolderSkip::FolderSkip(const std::vector<std::filesystem::path>& folders, std::vector<Rule> namePrefixes)
    : namePrefixes(std::move(namePrefixes)) {
    for (const auto& folder : folders) exact.insert(DiskUsage::skipKey(folder));
}

FolderSkip FolderSkip::exactly(const std::vector<std::filesystem::path>& folders) {
    FolderSkip skip;
    for (const auto& folder : folders) skip.exactPaths.insert(SizeCache::canonicalPath(folder));
    return skip;
}

bool FolderSkip::skips(std::string_view path) const {
    if (!exactPaths.empty() && exactPaths.count(std::string(path))) return true;
    if (exact.empty() && namePrefixes.empty()) return false;
    const std::string key = Text::foldKey(path);
    if (exact.count(key)) return true;
    if (namePrefixes.empty()) return false;
    const size_t slash = key.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string_view parent = std::string_view(key).substr(0, slash);
    const std::string_view name = std::string_view(key).substr(slash + 1);
    for (const auto& rule : namePrefixes)
        if (rule.parent == parent && name.starts_with(rule.namePrefix)) return true;
    return false;
}

}  // namespace tesset
