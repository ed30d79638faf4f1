/*
 * Locates the virtual machine disk files of Docker Desktop and Colima. For Docker Desktop, the
 * argument lists of running VM processes are searched for a disk path, and what they name is tried
 * before the two default places under the home folder. For Colima, the folders below its base
 * folder are listed, and those holding a disk file become entries. Both searches report a file
 * after checking that it is a regular one.
 */
#include "core/devrules/docker_disk.h"

#include "core/devrules/tool_folder.h"
#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/scan/process_list.h"

#include <sys/stat.h>

namespace tesset {

namespace {

bool isRegularFile(const std::filesystem::path& path) {
    auto status = FileSystem::status(path);
    return status && S_ISREG(status->st_mode);
}

bool isDiskName(const std::string& path) {
    const std::string last = Paths::lastComponent(path);
    return last == "Docker.raw" || last == "Docker.qcow2";
}

}  // namespace

const std::set<std::string>& DockerDisk::vmProcessNames() {
    static const std::set<std::string> names{"com.docker.virtualization", "com.docker.krun", "com.docker.hyperkit",
                                             "qemu-system-aarch64", "qemu-system-x86_64"};
    return names;
}

// Returns the first value whose last component passes isDiskName, so a VM started with several
// disks skips the others and the search goes on. The path is text from a command line; find checks
// that the file exists.
std::optional<std::string> DockerDisk::fromArguments(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string value;
        if ((arguments[i] == "--disk" || arguments[i] == "-drive") && i + 1 < arguments.size())
            value = arguments[i + 1];
        else if (arguments[i].starts_with("--disk="))
            value = arguments[i].substr(7);
        else
            continue;
        // A value without a "file=" piece is taken whole as the path. With
        // "if=none,file=/d/Docker.raw,format=raw" the loop passes over "if=none", then cuts five
        // characters off the second piece and stops at "/d/Docker.raw".
        std::string path = value;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view piece = rest.substr(0, comma);
            if (piece.starts_with("file=")) {
                path = std::string(piece.substr(5));
                break;
            }
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        if (isDiskName(path)) return path;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> DockerDisk::find(const std::filesystem::path& home,
                                                      const std::vector<std::vector<std::string>>& vmArguments) {
    std::vector<std::filesystem::path> candidates;
    for (const auto& arguments : vmArguments)
        if (auto path = fromArguments(arguments)) candidates.emplace_back(*path);
    candidates.push_back(home / defaultFolder / "Docker.raw");
    candidates.push_back(home / defaultFolder / "Docker.qcow2");
    // The order decides the answer: a path from a running VM wins over the default folder, and
    // Docker.raw there wins over Docker.qcow2.
    for (const auto& candidate : candidates)
        if (isDiskName(candidate.native()) && isRegularFile(candidate)) return candidate;
    return std::nullopt;
}

std::vector<std::vector<std::string>> DockerDisk::runningVMArguments() {
    std::vector<std::vector<std::string>> out;
    for (const auto& process : ProcessList::all()) {
        if (!vmProcessNames().contains(process.name)) continue;
        // A process whose arguments can't be read is left out, and the search falls back on the
        // remaining candidates.
        if (auto found = ProcessList::argumentsAndEnvironment(process.pid, {})) out.push_back(found->arguments);
    }
    return out;
}

std::filesystem::path ColimaDisks::folder(const std::filesystem::path& home, const Environment& environment) {
    return absoluteFolder(environment, "COLIMA_HOME").value_or(home / ".colima");
}

std::vector<ColimaDisks::Disk> ColimaDisks::find(const std::filesystem::path& home, const Environment& environment) {
    const std::filesystem::path base = folder(home, environment);
    // The plain "colima" folder gets no suffix, "colima-work" becomes " (work)", and another name
    // is shown unchanged in brackets.
    auto suffix = [](const std::string& name) -> std::string {
        if (name == "colima") return "";
        return " (" + (name.starts_with("colima-") ? name.substr(7) : name) + ")";
    };
    std::vector<Disk> disks;
    for (const std::string& name : FileSystem::childNames(base / "_lima")) {
        if (name.starts_with("_") || name.starts_with(".")) continue;
        Disk disk{"Colima's disk image" + suffix(name), {}, false};
        for (const char* file : {"basedisk", "diffdisk"})
            if (isRegularFile(base / "_lima" / name / file)) disk.files.push_back(base / "_lima" / name / file);
        // A profile folder with neither file gives no entry, so each Disk returned here has at
        // least one path, which colimaItem needs for its location.
        if (!disk.files.empty()) disks.push_back(std::move(disk));
    }
    for (const std::string& name : FileSystem::childNames(base / "_disks")) {
        if (name.starts_with(".")) continue;
        const std::filesystem::path file = base / "_disks" / name / "datadisk";
        if (isRegularFile(file)) disks.push_back({"Colima's data disk" + suffix(name), {file}, true});
    }
    return disks;
}

}  // namespace tesset
