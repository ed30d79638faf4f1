#include "core/finders/old_files_finder.h"

#include "core/foundation/protection_policy.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

namespace tesset::OldFilesFinder {

AgeIndex::RootKind kind(const std::filesystem::path& root, const std::filesystem::path& home) {
    const std::string rootKey = ProtectionPolicy::key(root), homeKey = ProtectionPolicy::key(home);
    if (rootKey == homeKey) return AgeIndex::RootKind::home;
    if (Text::startsWith(rootKey, homeKey == "/" ? homeKey : homeKey + "/")) return AgeIndex::RootKind::folder;
    auto device = [](const std::filesystem::path& path) -> std::optional<dev_t> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        return st.st_dev;
    };
    return device(root) == device(home) ? AgeIndex::RootKind::shared : AgeIndex::RootKind::drive;
}

}  // namespace tesset::OldFilesFinder
