#pragma once
#include "core/scan/scan_context.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tesset {

// Offers the big re-creatable data of everyday applications (the places `EverydayPlaces` marks for
// cleaning, from `minimumBytes` freeable bytes) and every "Install macOS …" application.
struct EverydayAppRule : CleanupRule {
    // Where installer applications are looked for; called from any thread.
    using Folders = std::function<std::vector<std::filesystem::path>(const std::filesystem::path& home)>;

    static inline const std::string ruleID = "app.everyday";

    int64_t minimumBytes;
    Folders applicationFolders;
    // The running macOS's major version, read when the rule is built.
    int runningMajor;

    // No folders: "/Applications", then the home folder's Applications folder.
    explicit EverydayAppRule(int64_t minimumBytes = 50'000'000, Folders applicationFolders = nullptr);

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
