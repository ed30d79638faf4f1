/*
 * Decides from a folder's name alone whether it counts as one item; what is inside is never read.
 * The path-only overload takes the status with lstat and hands it to the second, which picks the
 * name out of the path, and isPackageNamed makes the decision. Callers holding a fresh status can
 * enter at either later step.
 */
#include "platform/package_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace tesset::platform {

const std::set<std::string>& packageFolderExtensions() {
    static const std::set<std::string> names{
        "app",          "bundle",       "framework",  "plugin",      "kext",        "appex",      "xpc",
        "prefpane",     "saver",        "qlgenerator", "mdimporter", "component",   "vst",        "vst3",
        "photoslibrary", "photolibrary", "migratedphotolibrary", "musiclibrary", "tvlibrary", "aplibrary",
        "fcpbundle",    "imovielibrary", "theater",   "logicx",      "band",        "rtfd",       "pages",
        "numbers",      "key",          "xcodeproj",  "xcworkspace", "playground",  "xcarchive",  "dsym",
        "scptd",        "docset",       "mpkg",       "pkg",         "lrdata",      "utm",        "pvm",
        "pvmp",         "vmwarevm",     "sparsebundle", "download"};
    return names;
}

std::optional<bool> isPackage(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return isPackage(path, st);
}

bool isPackage(const std::filesystem::path& path, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    std::string name = path.filename().string();
    // A trailing slash leaves the filename empty: "/a/Foo.app/" gives "", and its parent path
    // "/a/Foo.app" then gives "Foo.app".
    if (name.empty()) name = path.parent_path().filename().string();
    return isPackageNamed(name, st);
}

bool isPackageNamed(std::string_view name, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    const auto dot = name.rfind('.');
    // No extension in "Foo", ".app" or "Foo."; "a.b.app" yields "app", from the last dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return packageFolderExtensions().contains(extension);
}

}  // namespace tesset::platform
