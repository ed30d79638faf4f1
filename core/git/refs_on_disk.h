#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A plain repository's refs and commits read from its own files, for the answers a scan would
// otherwise start git for. Anything not read with certainty (packed objects, replacement objects,
// odd ref names) gives no answer, and the caller asks git. Never throws.
namespace tesset::RefsOnDisk {

// The refs of a packed-refs file by name, each with its object name; absent when a line can't be
// read with certainty.
std::optional<std::map<std::string, std::string>> packedRefs(std::string_view text);

// The committer time (seconds since 1970) in the text of a commit object ("commit <size>", a 0 byte,
// then its headers); absent for anything unexpected.
std::optional<int64_t> committerTime(std::string_view object);

// The committer time (seconds since 1970) of the newest commit that HEAD or a local branch names,
// as "log -1 --branches HEAD" shows it; absent when there is none or it can't be read here.
std::optional<int64_t> newestTipTime(const std::filesystem::path& gitDir);

}  // namespace tesset::RefsOnDisk
