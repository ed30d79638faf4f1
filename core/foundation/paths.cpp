/*
 * Cuts, joins and compares paths as text, and asks the kernel where links lead. Link resolution
 * tries the whole path first, then ever shorter prefixes until one exists, and puts the missing
 * names back behind it. The text functions never touch the disk, so two spellings of one place
 * compare equal only after resolution.
 */
#include "core/foundation/paths.h"

#include "platform/real_path.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tesset::Paths {

// Rebuilds the path from a stack of components: "/a/./b//../c" pushes a and b, drops b at "..",
// pushes c and gives "/a/c". A relative path comes out absolute too, "a/b" as "/a/b".
std::string standardized(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // A ".." with nothing left to remove stays at the root, as "/.." does for the kernel.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    if (parts.empty()) return "/";
    std::string out;
    for (auto p : parts) {
        out += '/';
        out += p;
    }
    return out;
}

static std::optional<std::string> realPath(const std::string& p) { return platform::realPath(p.c_str()); }

// Only whole components count, so ".git" and "a..b" pass.
bool hasDotComponent(std::string_view path) {
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view part = path.substr(i, j - i);
        if (part == "." || part == "..") return true;
        i = j + 1;
    }
    return false;
}

// The longest existing prefix of `path` resolved and the rest appended, or absent when nothing but
// the root exists. `path` is given to the kernel as it stands, so its "." and ".." are taken where
// the links before them lead.
static std::optional<std::string> resolvedPrefix(std::string path) {
    if (auto r = realPath(path)) return *r;
    std::string tail;
    while (path.size() > 1) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string name = path.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        path = slash == 0 ? "/" : path.substr(0, slash);
        // With the root as prefix this gives "//name"; the caller standardises it.
        if (auto r = realPath(path)) return *r + "/" + tail;
    }
    return std::nullopt;
}

std::string resolvingLinks(std::string_view path) {
    if (path.starts_with("/") && hasDotComponent(path)) {
        // Removing ".." as text first would judge another place than the one the kernel opens.
        if (auto r = resolvedPrefix(std::string(path))) {
            const std::string out = standardized(*r);
            // The missing part may itself hold "..". For "/a/gone/../link" the prefix is "/a" and
            // the text becomes "/a/link", which may be a link not yet followed. The second call
            // ends the recursion, since `out` has no dot components left.
            return hasDotComponent(*r) ? resolvingLinks(out) : out;
        }
    }
    std::string standard = standardized(path);
    if (auto r = realPath(standard)) return *r;
    // Resolve the longest prefix that exists and append the rest unchanged.
    std::string head = standard;
    std::string tail;
    while (head != "/") {
        size_t slash = head.rfind('/');
        std::string name = head.substr(slash + 1);
        tail = tail.empty() ? name : name + "/" + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
        if (auto r = realPath(head)) return standardized(*r + "/" + tail);
    }
    return standard;
}

std::filesystem::path resolvingLinks(const std::filesystem::path& path) {
    return std::filesystem::path(resolvingLinks(std::string_view(path.native())));
}

bool isInside(std::string_view path, std::string_view folder) {
    // The root already ends in "/", so the general test below would look for a second one.
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // `folder` must come without a trailing "/". The separator test keeps "/a/bcd" out of "/a/b",
    // and the length test keeps "/a/" from counting as inside "/a".
    return path.size() > folder.size() + 1 && path.starts_with(folder) && path[folder.size()] == '/';
}

bool isSameOrInside(std::string_view path, std::string_view folder) {
    return path == folder || isInside(path, folder);
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    // Only the root is still one character long with a slash in it; without this it would give an
    // empty name.
    if (path.size() == 1) return "/";
    return std::string(path.substr(slash + 1));
}

std::string parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string plainPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    // Only a folder of "/" still ends in a slash here, so "/" and "a" give "/a". An empty folder
    // also gets one, which makes the result absolute.
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string extension(std::string_view path) {
    std::string last = lastComponent(path);
    size_t dot = last.rfind('.');
    // ".zshrc" and "name." have no extension, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
    return last.substr(dot + 1);
}

}  // namespace tesset::Paths
