#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tesset {

// One login or background item from the system's background-task list, as the helper reports it.
struct BackgroundItem {
    std::optional<int64_t> uid;
    std::string name;
    std::optional<std::string> developer;
    std::optional<std::string> teamIdentifier;
    std::string type;
    bool enabled = false;
    std::optional<std::string> identifier;
    std::optional<std::string> url;
    std::optional<std::string> executable;

    // Enabled, vouched for by no team, and not Apple's own.
    bool isWorthALook() const {
        return enabled && !teamIdentifier && identifier.value_or("").find("com.apple.") == std::string::npos &&
               url.value_or("").rfind("file:///System/", 0) != 0 && executable.value_or("").rfind("/System/", 0) != 0;
    }
    bool operator==(const BackgroundItem&) const = default;
};

}  // namespace tesset
