#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// What a scan needs of a git index file (versions 2 to 4): its paths, their stat data and its
// gitlinks, read from the file's bytes. Bytes that can't be read with certainty (a bad checksum, a
// sparse folder entry, a skip-worktree or unknown flag, a required extension, a field running past
// the end, a name whose length differs from the one its flags give) give none, and the caller asks
// git. Never throws.
struct GitIndex {
    // An entry's stat data as git keeps it.
    struct Stamp {
        uint32_t modified = 0;  // seconds, low 32 bits
        uint32_t size = 0;      // low 32 bits
        bool gitlink = false;
    };

    std::vector<std::string> paths;       // in the index's order, every stage
    std::vector<Stamp> stamps;            // one for each path
    std::vector<std::string> submodules;  // the paths of the gitlinks
    // The tree object the whole index makes, from git's cache of trees, when that cache holds it for
    // every entry (no entry only intended to be added): the index and a commit of that tree hold the same.
    std::optional<std::string> rootTree;

    // The largest index read, and the most bytes its paths may hold together once version 4's
    // shared prefixes are put back, so a small file can't make its paths take gigabytes.
    static constexpr size_t sizeLimit = 256 * 1024 * 1024;

    static std::optional<GitIndex> parse(std::string_view bytes);
};

}  // namespace tesset
