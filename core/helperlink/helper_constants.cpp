/*
 * Builds two texts from names and arguments: a code requirement in Apple's requirement language
 * and a launchd property list.
 */
#include "core/helperlink/helper_constants.h"

#include "platform/property_list.h"

namespace tesset::HelperConstants {

using platform::PropertyList;

std::string clientRequirement(std::string_view team, std::string_view identifier) {
    // All three terms must hold: a certificate chain that ends at Apple, this identifier, and the
    // team as the leaf certificate's organisational unit.
    return "anchor apple generic and identifier \"" + std::string(identifier) +
           "\" and certificate leaf[subject.OU] = \"" + std::string(team) + "\"";
}

std::string plistData(std::string_view appIdentifier) {
    // The key here equals the Label below, so one name serves both launchd's job and the service
    // callers look up.
    PropertyList::Dictionary services{{std::string(machService), PropertyList{true}}};
    PropertyList::Dictionary root{
        {"Label", PropertyList{std::string(machService)}},
        {"BundleProgram", PropertyList{std::string("Contents/MacOS/") + std::string(executable)}},
        {"MachServices", PropertyList{services}},
        {"AssociatedBundleIdentifiers", PropertyList{PropertyList::Array{PropertyList{std::string(appIdentifier)}}}},
    };
    return PropertyList{root}.xml();
}

}  // namespace tesset::HelperConstants
