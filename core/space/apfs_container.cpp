/*
 * Turns the disk utility's property list into containers with their volumes. `parse` walks from
 * the root dictionary to the containers and on to their volumes, with small helpers that read one
 * typed value each. Damage is handled at the level where it shows: a wrong outer shape gives an
 * empty result, while a bad container or volume is usually left out alone.
 */
#include "core/space/apfs_container.h"

#include "core/foundation/display_texts.h"
#include "platform/property_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tesset {

namespace {

using platform::PropertyList;

// A missing key or a value of another type counts as 0. Negative numbers pass through unchanged,
// because `parse` uses them to recognize a damaged container.
int64_t number(const PropertyList::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return 0;
    if (const auto* integer = std::get_if<int64_t>(&found->second.value)) return *integer;
    if (const auto* real = std::get_if<double>(&found->second.value)) {
        if (!std::isfinite(*real)) return 0;
        // Casting a double outside the int64 range is undefined, so large values are clamped
        // first. The bound lies a little below the real limit of about 9.223e18.
        if (*real >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (*real <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(*real);
    }
    return 0;
}

std::optional<std::string> text(const PropertyList::Dictionary& dictionary, const std::string& key) {
    const auto found = dictionary.find(key);
    // A value that isn't a string is treated like a missing key.
    if (found == dictionary.end() || found->second.string() == nullptr) return std::nullopt;
    return *found->second.string();
}

// The elements of an array of dictionaries; absent when it is no array or one element isn't a dictionary.
std::optional<std::vector<const PropertyList::Dictionary*>> dictionaries(const PropertyList::Dictionary& dictionary,
                                                                         const std::string& key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || found->second.array() == nullptr) return std::nullopt;
    std::vector<const PropertyList::Dictionary*> out;
    for (const auto& element : *found->second.array()) {
        const auto* inner = element.dictionary();
        if (inner == nullptr) return std::nullopt;
        out.push_back(inner);
    }
    return out;
}

std::optional<APFSContainer::Volume> volume(const PropertyList::Dictionary& dictionary) {
    // The device is the one required entry, and it also stands in for a missing name.
    const auto device = text(dictionary, "DeviceIdentifier");
    if (!device) return std::nullopt;
    APFSContainer::Volume out;
    out.device = *device;
    // The name is only shown, and comes from the tool: through the display filter.
    out.name = DisplayTexts::shown(text(dictionary, "Name").value_or(*device));
    if (const auto roles = dictionary.find("Roles"); roles != dictionary.end() && roles->second.array()) {
        std::vector<std::string> names;
        // Roles are taken all or none: one element that isn't text leaves the list empty, so a
        // partial list is never passed on as complete.
        bool allTexts = true;
        for (const auto& role : *roles->second.array()) {
            if (role.string() == nullptr) {
                allTexts = false;
                break;
            }
            names.push_back(*role.string());
        }
        if (allTexts) out.roles = std::move(names);
    }
    out.used = number(dictionary, "CapacityInUse");
    return out;
}

}  // namespace

std::vector<APFSContainer> APFSContainer::parse(std::string_view bytes) {
    const auto list = PropertyList::parse(bytes);
    if (!list || list->dictionary() == nullptr) return {};
    const auto containers = dictionaries(*list->dictionary(), "Containers");
    if (!containers) return {};

    std::vector<APFSContainer> out;
    for (const auto* dictionary : *containers) {
        // A container without a reference is skipped, and the others are still read.
        const auto reference = text(*dictionary, "ContainerReference");
        if (!reference) continue;
        APFSContainer container;
        container.reference = *reference;
        // If "Volumes" is missing, or one of its elements isn't a dictionary, the container is
        // kept with no volumes. A volume without a device is dropped singly.
        if (const auto volumes = dictionaries(*dictionary, "Volumes")) {
            for (const auto* entry : *volumes) {
                if (auto read = volume(*entry)) container.volumes.push_back(std::move(*read));
            }
        }
        container.size = number(*dictionary, "CapacityCeiling");
        container.free = number(*dictionary, "CapacityFree");
        // A negative size is a damaged listing: every row computed from it would be wrong.
        const bool negative = container.size < 0 || container.free < 0 ||
                              std::any_of(container.volumes.begin(), container.volumes.end(),
                                          [](const Volume& volume) { return volume.used < 0; });
        // Only this container is dropped. The check has to come after its volumes are read, since
        // one negative volume is enough.
        if (negative) continue;
        out.push_back(std::move(container));
    }
    return out;
}

}  // namespace tesset
