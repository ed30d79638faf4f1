/*
 * Knows the processes that run while macOS is being installed and the major version behind each
 * release name, for the rule that offers leftover installers.
 */
#include "core/scan/macos_installer.h"

namespace tesset::MacOSInstaller {

const std::vector<std::string>& processes() {
    static const std::vector<std::string> names{"InstallAssistant", "InstallAssistant_springboard", "startosinstall",
                                                "osinstallersetupd"};
    return names;
}

const std::map<std::string, int>& majors() {
    static const std::map<std::string, int> table{
        {"Big Sur", 11}, {"Monterey", 12}, {"Ventura", 13},     {"Sonoma", 14},
        {"Sequoia", 15}, {"Tahoe", 26},    {"Golden Gate", 27},
    };
    return table;
}

// "macOS Sonoma 14.2" loses its prefix, matches "Sonoma" followed by a space and gives 14.
// Matching is case-sensitive.
std::optional<int> major(std::string_view name) {
    if (name.starts_with("macOS ")) name.remove_prefix(6);
    for (const auto& [release, number] : majors()) {
        if (name == release || (name.starts_with(release) && name.size() > release.size() && name[release.size()] == ' '))
            return number;
    }
    return std::nullopt;
}

}  // namespace tesset::MacOSInstaller
