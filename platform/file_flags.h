#pragma once
#include <filesystem>
#include <optional>

namespace tesset::platform {

// The protection flags of one item, read with FS_IOC_GETFLAGS without following a final link.
// Linux has no system-restricted flag, so `restricted` is always false here; the immutable
// attribute (chattr +i) stands for both immutable flags.
struct FileFlags {
    bool restricted = false;
    bool immutable = false;
    bool operator==(const FileFlags&) const = default;
};

// Absent when the item can't be opened or its file system keeps no flags. Only regular files and
// folders are opened (links, devices and pipes carry no flags here).
std::optional<FileFlags> fileFlags(const std::filesystem::path& path);

}  // namespace tesset::platform
