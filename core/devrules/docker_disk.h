#pragma once
#include "core/foundation/command_running.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset {

// Docker Desktop's virtual-machine disk: from the running VM's arguments, else its default folder.
namespace DockerDisk {
inline const std::string defaultFolder = "Library/Containers/com.docker.docker/Data/vms/0/data";
const std::set<std::string>& vmProcessNames();
// The first candidate that is a regular file named Docker.raw or Docker.qcow2 (links not followed).
std::optional<std::filesystem::path> find(const std::filesystem::path& home,
                                          const std::vector<std::vector<std::string>>& vmArguments);
// The disk named by "--disk", "--disk=" or "-drive … file=…" when it is Docker.raw or Docker.qcow2.
std::optional<std::string> fromArguments(const std::vector<std::string>& arguments);
std::vector<std::vector<std::string>> runningVMArguments();
}  // namespace DockerDisk

// The disks of every Colima profile.
namespace ColimaDisks {
struct Disk {
    std::string title;
    std::vector<std::filesystem::path> files;
    bool isDataDisk = false;
    bool operator==(const Disk&) const = default;
};
std::filesystem::path folder(const std::filesystem::path& home, const Environment& environment);
std::vector<Disk> find(const std::filesystem::path& home, const Environment& environment);
}  // namespace ColimaDisks

}  // namespace tesset
