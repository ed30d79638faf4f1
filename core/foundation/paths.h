#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tesset::Paths {

// Absolute path with "." and ".." removed lexically, repeated "/" collapsed, no trailing "/" (except "/").
std::string standardized(std::string_view path);
// All symbolic links resolved, as the kernel would: a ".." after a link leaves the link's target,
// not the link. For a path that does not exist, the longest existing prefix is resolved and the
// rest appended; the result is standardised either way.
std::string resolvingLinks(std::string_view path);
std::filesystem::path resolvingLinks(const std::filesystem::path& path);
inline std::string resolvingLinks(const std::string& path) { return resolvingLinks(std::string_view(path)); }
inline std::string resolvingLinks(const char* path) { return resolvingLinks(std::string_view(path)); }
// Whether a component of the path is "." or ".." (text alone cannot say where such a path leads).
bool hasDotComponent(std::string_view path);
// Whether `path` equals `folder` or lies inside it, comparing whole components.
bool isSameOrInside(std::string_view path, std::string_view folder);
// Whether `path` lies strictly inside `folder` ("folder/" is a prefix).
bool isInside(std::string_view path, std::string_view folder);
// The last component of a path, ignoring a trailing "/".
std::string lastComponent(std::string_view path);
// The path without its last component ("/" for a top-level item).
std::string parent(std::string_view path);
// The path without its trailing "/" ("/" stays), so that lstat of "…/name/" does not follow a final link.
std::string plainPath(std::string_view path);
inline std::string plainPath(const std::filesystem::path& url) { return plainPath(std::string_view(url.native())); }
inline std::string plainPath(const std::string& path) { return plainPath(std::string_view(path)); }
inline std::string plainPath(const char* path) { return plainPath(std::string_view(path)); }
// Joins with exactly one "/" between.
std::string join(std::string_view folder, std::string_view name);
// The extension after the last "." of the last component, without the dot; empty when none.
std::string extension(std::string_view path);

}  // namespace tesset::Paths
