#pragma once
// Where another mounted file system begins inside a tree. A bind mount of a folder of the same disk
// shares its device number, so the device alone can't tell: the kernel's mount-root mark and mount id
// do. A mounted file system inside an item is never part of it.
#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// Whether the entry `name` of the open folder `folder` is the root of another mount than the folder's
// (statx: the mount-root mark, else the mount id, else the device). Absent with errno set when it
// can't be looked at.
std::optional<bool> isMountPoint(int folder, const std::string& name);

// Whether anything is mounted at the entry `name` of the open folder `folder` or anywhere below it, by
// the mount table read once. Absent when that can't be told (the table or the entry's path unreadable).
std::optional<bool> hasMountInside(int folder, const std::string& name);

// Why the item must stay where it is because of what is mounted inside it (or what can't be told of
// it), or absent. The path form opens the item's folder by path, not following the item itself.
std::optional<std::string> mountProblem(int folder, const std::string& name);
std::optional<std::string> mountProblem(const std::filesystem::path& path);

inline constexpr const char* mountedInside = "Something else is mounted inside it, so Mivane leaves it where it is.";
inline constexpr const char* mountsUnknown =
    "Mivane couldn't tell whether something else is mounted inside it, so it leaves it where it is.";

}  // namespace tesset::platform
