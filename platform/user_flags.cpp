/*
 * Keeps a number on a file as decimal text in an extended attribute. Reading takes missing or
 * malformed text as 0, while a failed change throws.
 */
#include "platform/user_flags.h"

#include "platform/file_operations.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace tesset::platform {

namespace {

constexpr const char* attribute = "user.tesset.flags";

[[noreturn]] void fail(const std::filesystem::path& path, int code) {
    throw FileOperationError("Couldn't change the flags of \"" + path.string() + "\": " + std::strerror(code) + ".",
                             code);
}

}  // namespace

std::optional<uint32_t> userFlags(const std::filesystem::path& path) {
    struct stat st {};
    // Checked first, so that a missing entry gives no value instead of 0.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    // The largest value, 4294967295, needs ten characters; text over 15 fails to read and counts
    // as 0.
    char text[16] = {};
    const ssize_t length = ::lgetxattr(path.c_str(), attribute, text, sizeof text - 1);
    // No marker (or a link, which can't carry one here): no flags.
    if (length <= 0) return 0u;
    uint32_t flags = 0;
    const auto [end, error] = std::from_chars(text, text + length, flags);
    // The whole text must be a number in range: "2x" gives 0, not 2.
    if (error != std::errc() || end != text + length) return 0u;
    return flags;
}

void setUserFlags(const std::filesystem::path& path, uint32_t flags) {
    if (flags == 0) {
        // An attribute already absent is success, so clearing twice is fine.
        if (::lremovexattr(path.c_str(), attribute) != 0 && errno != ENODATA) fail(path, errno);
        return;
    }
    const std::string text = std::to_string(flags);
    if (::lsetxattr(path.c_str(), attribute, text.data(), text.size(), 0) != 0) fail(path, errno);
}

}  // namespace tesset::platform
