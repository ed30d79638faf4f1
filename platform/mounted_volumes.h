#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset::platform {

// One mounted volume with the facts the engine asks about it.
struct MountedVolume {
    std::filesystem::path path;  // mount point
    bool isHidden = false;       // a pseudo or system file system nobody browses (proc, cgroup, tmpfs, ...)
    bool valuesReadable = true;
    bool isRootFileSystem = false;
    bool isLocal = true;
    std::optional<bool> isBrowsable;  // absent when not known
    bool isReadOnly = false;
    std::string source;  // mounted from ("/dev/sda1", "overlay", "proc")
    unsigned deviceMajor = 0;
    unsigned deviceMinor = 0;
    bool operator==(const MountedVolume&) const = default;
};

// The volumes of a /proc/<pid>/mountinfo text, in its order; malformed lines are skipped.
// Browsable: mounted under /media, /run/media or /mnt, where desktops show drives.
std::vector<MountedVolume> parseMountInfo(std::string_view text);
// This process's mounted volumes (/proc/self/mountinfo); empty when it cannot be read.
std::vector<MountedVolume> mountedVolumes();

// The text of /proc/self/mountinfo; empty when it cannot be read.
std::string mountInfoText();

}  // namespace tesset::platform
