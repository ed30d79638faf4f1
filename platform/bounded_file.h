#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// `read` with the reason when there are no bytes: a store must tell a file that isn't there from
// one that couldn't be read now, and write over neither the second nor what it can't look at.
struct Checked {
    enum class Kind {
        read,     // `bytes` holds the whole file
        missing,  // no entry by that name (ENOENT)
        refused,  // there, but no regular file or larger than the limit: it will never read
        failed,   // couldn't be read now (I/O error, no descriptor or memory left, no permission)
    };
    Kind kind = Kind::failed;
    std::string bytes;
    int error = 0;  // the errno of `missing`, `refused` (EFBIG, EINVAL, ELOOP) and `failed`
};
Checked readChecked(const std::filesystem::path& path, std::size_t limit = defaultLimit, Links links = Links::follow);

// The first bytes of a regular file: read until its end or `limit` bytes, whichever comes first (a
// longer file is cut). Absent when the path can't be opened or is no regular file; `error` is the
// errno of a read that failed after the open (the bytes are then empty).
struct Head {
    std::string bytes;
    int error = 0;
};
std::optional<Head> readHead(const std::filesystem::path& path, std::size_t limit, Links links);

// The last bytes of a regular file that only grows (a log): at most `limit` bytes, ending where the
// file ended when it was opened. Absent when the path can't be opened, is no regular file or a read fails.
std::optional<std::string> readTail(const std::filesystem::path& path, std::size_t limit, Links links);

// A regular file that only grows (a log), read as a stream of lines however large it is: `line` gets
// each non-empty line without its line feed (the last one also when it lacks one), in file order.
// A line longer than `lineLimit` bytes is never held: it is passed over and counted. Returns that
// count; absent when the path can't be opened or is no regular file. A read error ends the reading
// with the lines already handed over. What `line` throws goes to the caller.
std::optional<std::size_t> readLines(const std::filesystem::path& path, std::size_t lineLimit, Links links,
                                     const std::function<void(std::string_view)>& line);

}  // namespace BoundedFile

}  // namespace tesset::platform
