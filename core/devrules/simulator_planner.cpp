/*
 * Turns simctl's device and runtime lists, plus the SDK versions of Xcode, into a plan of what can
 * go and what must stay. The devices are read first, because the number of devices per runtime and
 * the set of running ones decide how each runtime is treated afterwards. Small JSON helpers check
 * every field that is used and throw on a wrong shape, so a plan is either complete or not
 * returned at all. The remaining functions word and order the results for display.
 */
#include "core/devrules/simulator_planner.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace tesset {

namespace {

// One table serves both sdkNames and platformName: the first text is the SDK name, the second the
// name shown to the user.
const std::map<std::string, std::pair<std::string, std::string>>& platforms() {
    static const std::map<std::string, std::pair<std::string, std::string>> table{
        {"com.apple.platform.iphonesimulator", {"iphonesimulator", "iOS"}},
        {"com.apple.platform.watchsimulator", {"watchsimulator", "watchOS"}},
        {"com.apple.platform.appletvsimulator", {"appletvsimulator", "tvOS"}},
        {"com.apple.platform.xrsimulator", {"xrsimulator", "visionOS"}},
    };
    return table;
}

// Since this never returns, the helpers below can use an iterator or value right after their
// check.
[[noreturn]] void shapeError(const std::string& what) {
    throw Error("The data couldn't be read because it isn't in the correct format (" + what + ").");
}

// The result refers into `object`, which must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) shapeError("no \"" + std::string(key) + "\" in " + where);
    return *it;
}

std::string text(const nlohmann::json& object, const char* key, const std::string& where) {
    const auto& value = member(object, key, where);
    if (!value.is_string()) shapeError("\"" + std::string(key) + "\" in " + where + " is not a string");
    return value.get<std::string>();
}

// A null counts as missing, but a value of another type still throws.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) shapeError("\"" + std::string(key) + "\" in " + where + " is not a string");
    return it->get<std::string>();
}

nlohmann::json decoded(std::string_view json, const char* what) {
    auto value = JsonIO::decode(json);
    if (!value) shapeError(std::string(what) + " is not valid JSON");
    if (!value->is_object()) shapeError(std::string(what) + " is not an object");
    return std::move(*value);
}

}  // namespace

std::string SimulatorPlan::Runtime::platformName() const {
    auto it = platforms().find(platformIdentifier);
    return it == platforms().end() ? platformIdentifier : it->second.second;
}

namespace SimulatorPlanner {

const std::map<std::string, std::string>& sdkNames() {
    static const std::map<std::string, std::string> names = [] {
        std::map<std::string, std::string> out;
        for (const auto& [platform, row] : platforms()) out[platform] = row.first;
        return out;
    }();
    return names;
}

bool numericLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::string_view x = a.substr(i, ei - i), y = b.substr(j, ej - j);
            while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
            while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
            // With leading zeros gone, a longer run is a larger number, and runs of equal length
            // compare correctly as text. No conversion is needed, so long runs can't overflow.
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One text has ended, so the one with less left comes first: 17 is less than 17.2. Texts such
    // as 17.01 and 17.1 end together and count as equal.
    return a.size() - i < b.size() - j;
}

// Without a runtime list the plan still holds the unavailable devices, and its runtimes stay
// empty.
SimulatorPlan plan(std::string_view devicesJSON, const std::optional<std::string>& runtimesJSON,
                   const std::map<std::string, std::string>& sdkVersions) {
    SimulatorPlan result;
    const nlohmann::json devices = decoded(devicesJSON, "the device list");
    const auto& map = member(devices, "devices", "the device list");
    if (!map.is_object()) shapeError("\"devices\" is not an object");
    std::map<std::string, int64_t> counts;
    std::set<std::string> inUse;
    for (const auto& [runtime, list] : map.items()) {
        if (!list.is_array()) shapeError("the devices of " + runtime + " are not a list");
        for (const auto& device : list) {
            if (!device.is_object()) shapeError("a device of " + runtime + " is not an object");
            const std::string where = "a device of " + runtime;
            const std::string udid = text(device, "udid", where);
            const std::string name = text(device, "name", where);
            const std::string state = text(device, "state", where);
            std::optional<bool> available;
            if (auto it = device.find("isAvailable"); it != device.end() && !it->is_null()) {
                if (!it->is_boolean()) shapeError("\"isAvailable\" in " + where + " is not a Boolean");
                available = it->get<bool>();
            }
            const auto dataPath = optionalText(device, "dataPath", where);
            // Every device counts here, unavailable ones included, because the number describes
            // what depends on the runtime.
            ++counts[runtime];
            if (state == "Booted") inUse.insert(runtime);
            // A device with no isAvailable value is not equal to false, so it is left out of the
            // unavailable list.
            if (available == false) {
                std::optional<std::string> folder;
                // Dropping the five characters of "/data" gives the device's own folder:
                // /x/ABC/data becomes /x/ABC. Any other ending leaves the folder unknown.
                if (dataPath && dataPath->ends_with("/data")) folder = dataPath->substr(0, dataPath->size() - 5);
                result.unavailable.push_back({udid, name, runtime, folder});
            }
        }
    }
    if (runtimesJSON) {
        const nlohmann::json runtimes = decoded(*runtimesJSON, "the runtime list");
        for (const auto& [uuid, entry] : runtimes.items()) {
            if (!entry.is_object()) shapeError("runtime " + uuid + " is not an object");
            const std::string where = "runtime " + uuid;
            SimulatorPlan::Runtime runtime{uuid,
                                           text(entry, "version", where),
                                           text(entry, "runtimeIdentifier", where),
                                           text(entry, "platformIdentifier", where),
                                           optionalText(entry, "path", where),
                                           0,
                                           std::nullopt,
                                           false};
            // The order matters: a running simulator protects its runtime even when the version
            // also matches the SDK, so onlyMatchesSDK stays false and the runtime is kept.
            if (inUse.contains(runtime.runtimeIdentifier)) {
                runtime.protectedReason = "A simulator using it is running.";
            } else if (auto sdk = sdkVersions.find(runtime.platformIdentifier); sdk == sdkVersions.end()) {
                // Without the SDK version a match can't be ruled out, so the runtime is protected.
                runtime.protectedReason = "Couldn't read Xcode's SDK version for this platform, so it is kept.";
            } else if (runtime.version == sdk->second || runtime.version.starts_with(sdk->second + ".")) {
                // The dot in the prefix test keeps whole version parts apart: SDK 17.1 matches
                // 17.1 and 17.1.2 but not 17.10.
                runtime.protectedReason = "It matches Xcode's current SDK (" + sdk->second + ").";
                // Tells callers that this reason is the only one, which lets SimulatorRule offer
                // the runtime with a note instead of keeping it.
                runtime.onlyMatchesSDK = true;
            }
            if (auto it = counts.find(runtime.runtimeIdentifier); it != counts.end()) runtime.deviceCount = it->second;
            result.runtimes.push_back(std::move(runtime));
        }
    }
    // Stable sorting keeps devices with the same name, and runtimes with equal versions, in the
    // order they were read.
    std::stable_sort(result.unavailable.begin(), result.unavailable.end(),
                     [](const auto& a, const auto& b) { return a.name < b.name; });
    std::stable_sort(result.runtimes.begin(), result.runtimes.end(),
                     [](const auto& a, const auto& b) { return numericLess(a.version, b.version); });
    return result;
}

// Takes the last dotted piece and splits it at dashes: "iOS-17-2" gives "iOS", "17" and "2", the
// first followed by a space and the rest joined with dots. A last piece without a dash is returned
// as it is, and so is an identifier with no pieces.
std::string runtimeName(const std::string& identifier) {
    auto split = [](std::string_view text, char separator) {
        std::vector<std::string> pieces;
        while (!text.empty()) {
            auto at = text.find(separator);
            std::string_view piece = text.substr(0, at);
            if (!piece.empty()) pieces.emplace_back(piece);
            text = at == std::string_view::npos ? std::string_view{} : text.substr(at + 1);
        }
        return pieces;
    };
    const auto dotted = split(identifier, '.');
    if (dotted.empty()) return identifier;
    const auto dashed = split(dotted.back(), '-');
    if (dashed.size() < 2) return dotted.back();
    std::string out = dashed[0] + " ";
    for (size_t i = 1; i < dashed.size(); ++i) out += (i > 1 ? "." : "") + dashed[i];
    return out;
}

// The limit covers device lines only. With 12 devices and a limit of 10 the result is the heading,
// ten names and "…and 2 more."
std::vector<std::string> unavailableNotes(const std::vector<SimulatorPlan::Device>& devices, size_t limit) {
    std::vector<std::string> notes{"simctl has no dry run. It removes these, from the same list simctl gives:"};
    for (size_t i = 0; i < devices.size() && i < limit; ++i)
        notes.push_back("\u2022 " + devices[i].name + " (" + runtimeName(devices[i].runtimeIdentifier) + ")");
    if (devices.size() > limit) notes.push_back("\u2026and " + std::to_string(devices.size() - limit) + " more.");
    return notes;
}

}  // namespace SimulatorPlanner

}  // namespace tesset
