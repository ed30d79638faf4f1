#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace tesset::TreeProbe {

// Whether any entry of the tree at `url` (the start included) has a path `matches` accepts. The walk
// neither changes directory nor reads each entry's status, follows no link and stays on the start's
// device. Absent when it can't start or is still running at the deadline (the clock is read every
// 2,000 entries, so a small tree always answers).
std::optional<bool> anyEntry(const std::filesystem::path& url, std::chrono::system_clock::time_point deadline,
                             const std::function<bool(std::string_view path)>& matches);

}  // namespace tesset::TreeProbe
