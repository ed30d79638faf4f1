#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Which processes run, what they were started with, what they hold open and where they stand.
// Command lines and environment values can hold secrets: they are only ever kept in memory.
namespace tesset::ProcessList {

struct Entry {
    int32_t pid = 0;
    std::string name;
    // A script run through its "#!" interpreter is also known by its file name; `name` is then the
    // interpreter's. Empty for every other process.
    std::string scriptName;
    bool operator==(const Entry&) const = default;
};

struct ArgumentsAndEnvironment {
    std::vector<std::string> arguments;              // program name first
    std::map<std::string, std::string> environment;  // only the asked-for names
    bool operator==(const ArgumentsAndEnvironment&) const = default;
};

// Every process whose name can be read, in the kernel's listing order.
std::vector<Entry> all();

// The command line and the values of the environment variables named in `keys`; absent when the
// process's argument block cannot be read. With empty `keys` the environment is not read at all.
std::optional<ArgumentsAndEnvironment> argumentsAndEnvironment(int32_t pid, const std::set<std::string>& keys);
std::optional<std::vector<std::string>> arguments(int32_t pid);

// Paths of the files and folders the process holds open; empty when nothing can be read.
std::vector<std::string> openPaths(int32_t pid);

// The working folder of every process that has one other than "/" (duplicates kept).
std::vector<std::string> workingDirectories();

// Splits NUL-terminated blocks as the kernel gives them. Every string is decoded as UTF-8 with repair.
// Environment strings stop at the first empty one; a string without "=" is skipped; a later
// string with the same name replaces an earlier one.
ArgumentsAndEnvironment parseBlocks(std::string_view commandLine, std::string_view environment,
                                    const std::set<std::string>& keys);

}  // namespace tesset::ProcessList
