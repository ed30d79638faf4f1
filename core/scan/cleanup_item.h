#pragma once
#include "core/foundation/display_texts.h"
#include "core/foundation/fingerprint.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/size_report.h"
#include "core/scan/personal_file_check.h"
#include "core/scan/reinstall_step.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// How freely an item may be moved; ordered safe < decision < protected.
enum class Tier { safe, decision, protected_ };
const std::vector<Tier>& allTiers();
std::string toString(Tier tier);
std::optional<Tier> parseTier(std::string_view raw);
std::string title(Tier tier);

enum class Ecosystem {
    xcode, simulator, node, git, docker, android, cocoapods, python, security, files, homebrew,
    rust, go, java, flutter, unity, editors, browsers, apps, declared, devices
};
const std::vector<Ecosystem>& allEcosystems();
std::string toString(Ecosystem ecosystem);
std::optional<Ecosystem> parseEcosystem(std::string_view raw);
std::string title(Ecosystem ecosystem);
// The ecosystem named by a rule or item id's first dotted segment ("gradle" gives android).
std::optional<Ecosystem> ecosystemOfRule(std::string_view ruleID);

// What the system does with an item.
struct CleanupAction {
    enum class Kind { moveToTrash, runYourself, keep };
    Kind kind = Kind::moveToTrash;
    std::string command;  // runYourself only

    static CleanupAction moveToTrash() { return {Kind::moveToTrash, {}}; }
    static CleanupAction runYourself(std::string command) { return {Kind::runYourself, std::move(command)}; }
    static CleanupAction keep() { return {Kind::keep, {}}; }
    bool operator==(const CleanupAction&) const = default;
};
void to_json(nlohmann::json& j, const CleanupAction& action);
void from_json(const nlohmann::json& j, CleanupAction& action);

// What it takes to get an item back, easiest first.
enum class Comeback { nothing, byItself, download, rebuild, reinstall, gone };
const std::vector<Comeback>& allComebacks();
std::string toString(Comeback comeback);
std::optional<Comeback> parseComeback(std::string_view raw);

struct CleanupItem;

namespace Comebacks {
// "Downloads up to 3 GB again" for download with a size; the table's label otherwise.
std::string label(Comeback comeback, std::optional<int64_t> bytes = std::nullopt);
// Stable: by comeback rank, items without one last.
std::vector<CleanupItem> easiestFirst(const std::vector<CleanupItem>& items);
// The usual comeback of an item id of the rules (exact match).
std::optional<Comeback> usual(std::string_view forRule);
}  // namespace Comebacks

namespace ChangeAge {
std::string text(Date date, Date now);
}

// One found thing that can be moved. Its texts for people often carry a name from disk: each is
// filtered for display however it is set.
struct CleanupItem {
    std::string id;
    std::string ruleID;
    ShownName title;
    ShownText location;
    std::optional<std::filesystem::path> url;
    Ecosystem ecosystem = Ecosystem::files;
    Tier tier = Tier::safe;
    CleanupAction action;
    ShownText whatYouLose;
    ShownText howItComesBack;
    ShownTexts notes;
    std::optional<std::filesystem::path> repository;
    std::optional<SizeReport> size;
    std::optional<Fingerprint> fingerprint;
    std::optional<PersonalFileCheck> personalFile;
    std::optional<std::vector<std::string>> waitsFor;
    std::optional<bool> pickedByYou;
    std::optional<Comeback> comeback;
    std::optional<Date> unchangedSince;
    std::optional<ReinstallStep> reinstall;
    std::optional<bool> recommended;

    CleanupItem() = default;
    // Computes id once: ruleID, ":", and the URL's path (no links resolved, no trailing "/"), or the title.
    CleanupItem(std::string ruleID, std::string title, std::string location, std::optional<std::filesystem::path> url,
                Ecosystem ecosystem, Tier tier, CleanupAction action, std::string whatYouLose,
                std::string howItComesBack, std::vector<std::string> notes = {},
                std::optional<std::filesystem::path> repository = std::nullopt,
                std::optional<SizeReport> size = std::nullopt,
                std::optional<PersonalFileCheck> personalFile = std::nullopt);

    bool canMoveToTrash() const;
    bool isPick() const;

    bool operator==(const CleanupItem&) const = default;
};

// The item's stored JSON: required keys always, optional ones only when present; URLs as file URLs.
void to_json(nlohmann::json& j, const CleanupItem& item);
// Throws nlohmann::json::exception on a missing required key, a wrong type or an unknown raw value.
void from_json(const nlohmann::json& j, CleanupItem& item);

}  // namespace tesset
