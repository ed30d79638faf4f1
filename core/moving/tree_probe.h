#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tesset::TreeProbe {

// Whether any entry of the tree at `url` (the start included) has a path `matches` accepts. The walk
// follows no link and doesn't enter another mount. Absent when it can't start, a folder in it can't be
// read (`unreadable` then set), or it is still running at the deadline (the clock is read every 2,000
// entries, so a small tree always answers).
std::optional<bool> anyEntry(const std::filesystem::path& url, std::chrono::system_clock::time_point deadline,
                             const std::function<bool(std::string_view path)>& matches, bool* unreadable = nullptr);

}  // namespace tesset::TreeProbe
