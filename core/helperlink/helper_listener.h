#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One TCP listening process as the privileged helper reports it.
struct HelperListener {
    int32_t pid = 0;
    std::string name;
    std::optional<std::string> path;
    std::optional<uint32_t> user;
    std::vector<std::string> addresses;
    bool operator==(const HelperListener&) const = default;
};

}  // namespace tesset
