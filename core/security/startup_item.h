/*
 * Holds what is known about one launchd item: where its property list lies, what it runs, its
 * current state and the verdict on it. It is a plain value whose fields are filled from outside,
 * with the signer and assessment stored beside the command they concern.
 */
#pragma once
#include "core/foundation/iso_date.h"
#include "core/security/assessment.h"
#include "core/security/signer.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One launchd property list, read and judged.
struct StartupItem {
    enum class Place { yourAgents, allUsersAgents, systemDaemons };

    std::filesystem::path plist;  // as listed in the folder (a link stays a link)
    Place place = Place::yourAgents;
    std::string label;
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    std::optional<std::string> script;
    std::optional<std::string> inlineCommand;
    std::optional<std::string> opens;
    bool startsAutomatically = false;
    bool isDisabled = false;
    bool isRunning = false;
    Signer signer;
    Assessment assessment;
    // When set, the item is listed among the findings whatever its assessment says.
    std::optional<Date> cameBackAfter;

    // Uses the path rather than the label, so two lists declaring the same label stay distinct.
    std::string id() const { return plist.string(); }
    bool operator==(const StartupItem&) const = default;
};

// A place added to the enum must be added here too, and the size raised.
inline constexpr std::array<StartupItem::Place, 3> allStartupPlaces{
    StartupItem::Place::yourAgents, StartupItem::Place::allUsersAgents, StartupItem::Place::systemDaemons};
std::string toString(StartupItem::Place place);
std::optional<StartupItem::Place> parseStartupPlace(std::string_view raw);
std::string title(StartupItem::Place place);

}  // namespace tesset
