#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// The one reader of state, property-list, registry and tool-written files. It opens without
// blocking (a FIFO planted in place of a file cannot hang the caller), reads regular files only
// (never a device such as /dev/zero) and stops at a size limit: a file larger than the limit, or one
// that grows past it while being read, is unreadable. Never throws.
namespace BoundedFile {

inline constexpr std::size_t defaultLimit = 64 * 1024 * 1024;

// `follow` reads through a final link; `refuseFinal` (O_NOFOLLOW) is for a file the program keeps
// itself, where a link in its place is not ours to follow.
enum class Links { follow, refuseFinal };

// The whole contents; absent when the file is missing, no regular file, unreadable or larger than
// `limit` bytes.
std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit = defaultLimit,
                                Links links = Links::follow);

// The first bytes of a regular file: read until its end or `limit` bytes, whichever comes first (a
// longer file is cut). Absent when the path can't be opened or is no regular file; `error` is the
// errno of a read that failed after the open (the bytes are then empty).
struct Head {
    std::string bytes;
    int error = 0;
};
std::optional<Head> readHead(const std::filesystem::path& path, std::size_t limit, Links links);

}  // namespace BoundedFile

}  // namespace tesset::platform
