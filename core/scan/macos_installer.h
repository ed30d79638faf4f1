#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The "Install macOS …" applications: who must not run while one moves, and which major version a
// release name stands for.
namespace tesset::MacOSInstaller {

const std::vector<std::string>& processes();
// Release name to major version number.
const std::map<std::string, int>& majors();
// The major version of a release name, with or without "macOS " before it; a version number may
// follow the name after a space ("Sonoma 14.2"). Absent for an unknown release.
std::optional<int> major(std::string_view name);

}  // namespace tesset::MacOSInstaller
