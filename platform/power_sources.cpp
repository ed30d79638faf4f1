/*
 * Reads the attribute files of each supply under the root and answers at the first external supply
 * found online. Batteries are only remembered, since a later entry may still be an online supply.
 */
#include "platform/power_sources.h"

#include "platform/bounded_file.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace tesset::platform::PowerSources {
namespace {

// The first line of a small attribute file; empty when it can't be read.
std::string readValue(const std::filesystem::path& file) {
    std::string value = BoundedFile::read(file, 4096).value_or("");
    // Without a newline, find gives npos, which erase would reject by throwing; the size erases
    // nothing.
    value.erase(std::min(value.find('\n'), value.size()));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    return value;
}

}  // namespace

std::optional<bool> onACPower(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec), end;
    if (ec) return std::nullopt;
    bool sawBattery = false;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const auto supply = it->path();
        if (readValue(supply / "scope") == "Device") continue;
        const std::string type = readValue(supply / "type");
        if (type == "Mains" || type.rfind("USB", 0) == 0) {
            if (readValue(supply / "online") == "1") return true;
        } else if (type == "Battery" || type == "UPS") {
            sawBattery = true;
        }
    }
    // Reached only when nothing external was online. An offline mains supply without a battery
    // leaves the answer absent.
    if (sawBattery) return false;
    return std::nullopt;
}

}  // namespace tesset::platform::PowerSources
