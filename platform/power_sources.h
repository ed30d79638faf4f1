#pragma once
#include <filesystem>
#include <optional>

namespace tesset::platform::PowerSources {

// The folder the kernel lists power supplies in.
inline const std::filesystem::path defaultRoot = "/sys/class/power_supply";

// Whether the machine runs on external power: true when a mains (or USB power) supply is online,
// false when the machine's supplies are only batteries, absent when no supply is known.
// Peripherals' batteries (scope "Device") do not count.
std::optional<bool> onACPower(const std::filesystem::path& root = defaultRoot);

}  // namespace tesset::platform::PowerSources
