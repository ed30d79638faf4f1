#pragma once
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// Xcode's leftovers in the home folder: DerivedData (also where Xcode's settings move it), the
// Archives folder and the device-support folders of each platform and OS version.
struct XcodeRule : CleanupRule {
    using Preference = std::function<std::optional<std::string>(const std::string& key)>;
    struct DerivedData {
        std::vector<std::filesystem::path> folders;
        std::optional<std::string> warning;
        bool operator==(const DerivedData&) const = default;
    };

    static inline const std::string ruleID = "xcode";

    Preference preference;

    explicit XcodeRule(Preference preference = xcodePreference);

    // A string value of Xcode's preferences, or absent.
    static std::optional<std::string> xcodePreference(const std::string& key);
    static const std::vector<std::string>& platforms();

    // The default folder, then the one Xcode's settings name when that is absolute.
    DerivedData derivedDataFolders(const std::filesystem::path& home) const;

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
