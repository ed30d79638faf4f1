/*
 * Builds the property list from which launchd runs the background agent. The label comes from the
 * app's identifier prefix and the file name from the label, while `plistData` turns the dictionary
 * of `plist` into XML.
 */
#include "core/schedule/launch_agent_definition.h"

#include "core/foundation/app_identity.h"
#include "core/foundation/error.h"

namespace tesset::LaunchAgentDefinition {

using platform::PropertyList;

std::string label() { return std::string(AppIdentity::idPrefix) + ".background"; }

std::string plistName() { return label() + ".plist"; }

const std::vector<std::string>& formerPlistNames() {
    static const std::vector<std::string> names;
    return names;
}

std::string labelOfPlist(std::string_view name) {
    // Six is the length of ".plist": "a.plist" gives "a". The ending itself isn't compared, so
    // callers must pass a plist name.
    return name.size() <= 6 ? std::string() : std::string(name.substr(0, name.size() - 6));
}

PropertyList plist(const std::string& appBundleIdentifier, const std::string& label) {
    PropertyList::Dictionary d;
    d["Label"] = PropertyList{label};
    d["BundleProgram"] = PropertyList{std::string("Contents/MacOS/tesset-agent")};
    // 900 seconds are 15 minutes; `checkIntervalSeconds` states the same number, and the two have
    // to change together.
    d["StartInterval"] = PropertyList{int64_t{900}};
    // Loading the agent doesn't run it; the first run waits for the interval.
    d["RunAtLoad"] = PropertyList{false};
    d["ProcessType"] = PropertyList{std::string("Background")};
    d["LowPriorityIO"] = PropertyList{true};
    d["AssociatedBundleIdentifiers"] = PropertyList{PropertyList::Array{PropertyList{appBundleIdentifier}}};
    return PropertyList{std::move(d)};
}

std::string plistData(const std::string& appBundleIdentifier, const std::string& label) {
    try {
        return plist(appBundleIdentifier, label).xml();
    } catch (const std::exception& error) {
        throw Error(std::string("The launch agent's property list couldn't be written: ") + error.what());
    }
}

}  // namespace tesset::LaunchAgentDefinition
