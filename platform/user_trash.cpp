#include "platform/user_trash.h"

#include "platform/file_operations.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::platform::UserTrash {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code) {
    throw FileOperationError(what + " \"" + path.string() + "\": " + std::strerror(code) + ".", code);
}

std::filesystem::path withoutTrailingSlash(const std::filesystem::path& path) {
    return !path.has_filename() && path.has_parent_path() && path != path.root_path() ? path.parent_path() : path;
}

// The root of the file system that holds `folder`: the highest folder above it on the same device.
std::filesystem::path mountRoot(const std::filesystem::path& folder, dev_t device) {
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical(folder, ec);
    if (ec) fail("Couldn't find the volume of", folder, ec.value());
    while (at != at.root_path()) {
        struct stat st {};
        const auto up = at.parent_path();
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
        at = up;
    }
    return at;
}

// Makes the folder with exactly this mode when it is missing; an existing folder is left as it is.
void ensureFolder(const std::filesystem::path& folder, mode_t mode) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        if (::chmod(folder.c_str(), mode) != 0) fail("Couldn't set up the Trash folder", folder, errno);
        return;
    }
    if (errno != EEXIST) fail("Couldn't create the Trash folder", folder, errno);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail("Couldn't use the Trash folder", folder, ENOTDIR);
}

// "name", "name 2", "name 3", ... with the number before the extension of a non-folder.
std::string candidate(const std::string& name, bool isFolder, int number) {
    if (number < 2) return name;
    const size_t dot = isFolder ? std::string::npos : name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    return stem + " " + std::to_string(number) + extension;
}

}  // namespace

std::filesystem::path folderFor(const std::filesystem::path& itemPath, const std::filesystem::path& home) {
    const auto item = withoutTrailingSlash(itemPath);
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) fail("Couldn't move to the Trash", item, errno);
    struct stat homeStat {};
    if (::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == st.st_dev) return home / ".Trash";
    auto parent = item.parent_path();
    if (parent.empty()) parent = ".";
    return mountRoot(parent, st.st_dev) / ".Trashes" / std::to_string(::getuid());
}

std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& home) {
    return trashItem(item, home, StepsFor());
}

std::filesystem::path trashItem(const std::filesystem::path& itemPath, const std::filesystem::path& home,
                                const StepsFor& stepsFor) {
    const auto item = withoutTrailingSlash(itemPath);
    const auto folder = folderFor(item, home);
    if (folder.parent_path().filename() == ".Trashes") ensureFolder(folder.parent_path(), 01333);
    ensureFolder(folder, 0700);

    struct stat st {};
    const bool isFolder = ::lstat(item.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const std::string name = item.filename().string();
    for (int number = 1;; ++number) {
        const auto target = folder / candidate(name, isFolder, number);
        try {
            FileOperations::move(item, target, stepsFor ? stepsFor(target) : FileOperations::MoveSteps{});
            return target;
        } catch (const FileOperationError& error) {
            if (error.code() != EEXIST || number >= 10000) throw;
        }
    }
}

}  // namespace tesset::platform::UserTrash
