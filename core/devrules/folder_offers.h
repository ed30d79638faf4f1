#pragma once
#include "core/scan/scan_context.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// What an offered folder is, for the user.
struct FolderOffer {
    std::string ruleID;  // the item's kind; its usual comeback comes from it
    std::string title;
    Ecosystem ecosystem = Ecosystem::files;
    Tier tier = Tier::safe;
    std::string whatYouLose;
    std::string howItComesBack;
    std::vector<std::string> notes = {};
};

// Turns the folders one rule run found into items: each place once (by protection key), only real
// folders (a link, a file or a missing path is skipped without a word), and never a broad place,
// whatever a variable or a tool named.
class FolderOffers {
public:
    explicit FolderOffers(const ScanContext& context) : context_(context) {}

    // Whether `folder` may be offered now; marks it offered when so.
    bool admit(const std::filesystem::path& folder);
    // The item for a folder: trailing-"/" URL, location as the policy shows it, the usual comeback.
    CleanupItem item(const std::filesystem::path& folder, const FolderOffer& what) const;
    // `admit`, then the item appended to the output; false when skipped.
    bool offer(RuleOutput& output, const std::filesystem::path& folder, const FolderOffer& what);

    // The home folder, "/", a volume's root, or a folder that holds the home folder, a protected
    // area or one of the home's structural folders: never one cache.
    static bool isBroadPlace(const ProtectionPolicy& policy, const std::filesystem::path& folder);

private:
    const ScanContext& context_;
    std::set<std::string> seen_;
};

}  // namespace tesset
