#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A repository's own list of folders that are safe to clear: ".tessetclean" in its root.
namespace tesset::RepoCleanupFile {

inline const std::string name = ".tessetclean";

struct Entry {
    std::string pattern;                 // relative to the root, normalised
    std::optional<std::string> rebuild;  // shown only, never run
    bool operator==(const Entry&) const = default;
};

struct Parsed {
    std::vector<Entry> entries;
    std::vector<std::string> problems;
    bool operator==(const Parsed&) const = default;
};

Parsed parse(std::string_view text);
// The real folders a pattern names, one level per part, at most 500; never an entry named ".git".
std::vector<std::filesystem::path> folders(const std::string& pattern, const std::filesystem::path& root);

}  // namespace tesset::RepoCleanupFile
