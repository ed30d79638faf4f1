#pragma once
#include "core/foundation/command_running.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The Node versions that nvm and fnm installed for the user, read from their folders alone.
namespace tesset::NodeInstalls {

struct Version {
    std::vector<int64_t> numbers;

    // "20.11.1" or "v20.11.1": exactly three integers; "20.11", "20.11.1-rc.1" and "lts/iron" are none.
    static std::optional<Version> parse(std::string_view text);
    // Whether the version begins with a request such as "20", "v20.11" or "20.x".
    bool matches(std::string_view prefix) const;
    std::string description() const;  // "20.11.1"

    bool operator==(const Version&) const = default;
    auto operator<=>(const Version& other) const { return numbers <=> other.numbers; }
};

struct Install {
    std::string manager;  // "nvm" or "fnm"
    Version version;
    std::filesystem::path folder;
    std::filesystem::path bin;
    bool operator==(const Install&) const = default;
};

std::filesystem::path nvmDirectory(const std::filesystem::path& home, const Environment& environment);
std::optional<std::filesystem::path> fnmDirectory(const std::filesystem::path& home, const Environment& environment);
// Both managers' installs, newest first (nvm before fnm for equal versions).
std::vector<Install> installs(const std::filesystem::path& home, const Environment& environment);
// The folder paths of the managers' default installs; absent when a default is set but names
// nothing installed.
std::optional<std::set<std::string>> defaults(const std::filesystem::path& home, const Environment& environment,
                                              const std::vector<Install>& installs);
// The install an nvm alias names, following at most five alias files of at most 199 bytes each.
std::optional<Install> resolveNVM(const std::string& alias, const std::filesystem::path& nvmFolder,
                                  const std::vector<Install>& installs, int hops = 0);
// The install a version request ("20", "20.11.1", "v18") picks.
std::optional<Install> chosen(std::string_view request, const std::vector<Install>& among);
// Every install's bin folder, the defaults' first.
std::vector<std::string> binDirectories(const std::filesystem::path& home, const Environment& environment);

}  // namespace tesset::NodeInstalls
