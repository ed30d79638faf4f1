#pragma once
#include <optional>

namespace tesset::platform::InputIdle {

// Stand-in: Linux offers no session-independent input clock, so the idle time is unknown.
inline std::optional<double> secondsSinceLastInput() { return std::nullopt; }

}  // namespace tesset::platform::InputIdle
