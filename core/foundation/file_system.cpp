/*
 * Lists folders and reads lstat records through plain system calls. The listing functions share
 * one loop: children joins the folder to each name from childNames, and the one-argument
 * childNames calls the two-argument one and drops its error. So children and the short form give
 * an empty result both for an empty folder and for one that could not be opened.
 */
#include "core/foundation/file_system.h"

#include "platform/look.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace tesset::FileSystem {

std::optional<struct stat> status(const std::filesystem::path& url) {
    struct stat st {};
    if (::lstat(url.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool hasEntry(const std::filesystem::path& url) { return platform::lookAt(url).there(); }

bool isFolder(const std::filesystem::path& url) {
    const auto st = FileSystem::status(url);
    return st && S_ISDIR(st->st_mode);
}

std::vector<std::string> childNames(const std::filesystem::path& folder) {
    int error = 0;
    return childNames(folder, error);
}

std::vector<std::string> childNames(const std::filesystem::path& folder, int& error) {
    std::vector<std::string> names;
    error = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on a failure, and sets errno only for the
        // failure, so errno is cleared before each call. Names read before a failure are still
        // returned, with `error` nonzero.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::filesystem::path> children(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> urls;
    for (const auto& name : childNames(folder)) urls.push_back(folder / name);
    return urls;
}

}  // namespace tesset::FileSystem
