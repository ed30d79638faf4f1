#pragma once
#include "core/foundation/installed_apps.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tesset {

// An installed backup tool other than Time Machine.
struct BackupApp {
    std::string name;
    std::filesystem::path url;

    std::string id() const { return url.native(); }

    // The known names, in the order they are tried.
    static const std::vector<std::string>& knownNames();
    // The apps whose name is a known name, or starts with one and a space (case ignored), sorted
    // by name in code-point order of the precomposed text.
    static std::vector<BackupApp> find(const std::vector<InstalledApp>& apps);

    bool operator==(const BackupApp&) const = default;
};

}  // namespace tesset
