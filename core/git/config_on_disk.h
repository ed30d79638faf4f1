#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The configuration git reads in a repository of ours, read from the same files without starting
// git, in the form "config --list --show-origin -z" writes it. Only plain files are read here: an
// include, a continued line, an old-style or escaped section name, a key on a section's line or any
// other form git reads with rules of its own gives no answer, and the caller asks git. Never throws.
namespace tesset::ConfigOnDisk {

// The entries of one configuration file's text, each as "<origin>\0<key>\n<value>\0" (a key written
// without a value has no line feed and no value); absent when the text holds anything not read here.
std::optional<std::string> entries(std::string_view text, std::string_view origin);

// The whole listing git gives when started in `directory` with the "-c" options `commandLine`
// ("key=value" each): the system file, the user's files, the repository's own `config` (named as
// git names it from `directory`: `gitDir` is `directory` itself or its ".git" folder), then the
// command line. Absent when a file can't be read or holds anything not read here.
std::optional<std::string> listing(const std::filesystem::path& directory, const std::filesystem::path& gitDir,
                                   const std::vector<std::string>& commandLine);

}  // namespace tesset::ConfigOnDisk
