/*
 * Reads all extended attributes of an entry into a set and writes such a set onto another entry.
 * Each direction has one shared routine, given the system calls as lambdas: the descriptor forms
 * work on an open file, the folder-and-name forms on a path whose final link is not followed.
 * Reading is all or nothing apart from attributes that vanish meanwhile, while writing stops at
 * the first real failure and leaves the earlier attributes in place.
 */
#include "platform/extended_attributes.h"

#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tesset::platform::ExtendedAttributes {

namespace {

// `list` and `get` as flistxattr/fgetxattr or llistxattr/lgetxattr on one entry. An attribute that
// grows between asking its size and reading it is asked again.
template <typename List, typename Get>
std::optional<Set> read(List list, Get get) {
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return Set{};  // the file system keeps none
            return std::nullopt;
        }
        names.resize(static_cast<size_t>(size));
        // A size of 0 must not go to the second call: the system would take it as another size
        // query and return a length with no data written.
        const ssize_t got = size == 0 ? 0 : list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        // ERANGE means the list outgrew the buffer between the two calls. After nine tries the
        // read gives up, so a list that keeps changing can't hold it forever.
        if (errno != ERANGE || attempt == 8) return std::nullopt;
    }
    Set attributes;
    std::vector<char> value;
    // The names lie end to end, each closed by a zero byte: "user.a" and "user.b" take 14 bytes,
    // and `at` goes 0, 7, 14.
    for (size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        for (int attempt = 0;; ++attempt) {
            const ssize_t size = get(name.c_str(), nullptr, 0);
            if (size < 0 && errno == ENODATA) break;  // removed meanwhile
            if (size < 0) return std::nullopt;
            value.resize(static_cast<size_t>(size));
            const ssize_t got = size == 0 ? 0 : get(name.c_str(), value.data(), value.size());
            if (got >= 0) {
                attributes.emplace(name, std::string(value.data(), static_cast<size_t>(got)));
                break;
            }
            // Removed between the size query and the read: left out of the set like one that was
            // never listed.
            if (errno == ENODATA) break;
            if (errno != ERANGE || attempt == 8) return std::nullopt;
        }
    }
    return attributes;
}

}  // namespace

std::optional<Set> of(int fd) {
    return read([&](char* list, size_t size) { return ::flistxattr(fd, list, size); },
                [&](const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); });
}

std::optional<Set> at(int folder, const std::string& name) {
    // The path-based attribute calls take no folder descriptor, so the folder has to be made part
    // of the path.
    const std::string path = folder == AT_FDCWD ? name : pathInside(folder, name);
    return read([&](char* list, size_t size) { return ::llistxattr(path.c_str(), list, size); },
                [&](const char* attribute, void* value, size_t size) {
                    return ::lgetxattr(path.c_str(), attribute, value, size);
                });
}

namespace {

// Returns 0 or the error number of the first attribute that could not be set; a refused attribute
// still counts as done when the entry already holds the same value.
template <typename Set_, typename Get>
int applyWith(const Set& attributes, Set_ set, Get get) {
    for (const auto& [name, value] : attributes) {
        if (set(name.c_str(), value.data(), value.size()) == 0) continue;
        const int error = errno;
        // Given by the file system already (an access list inherited from the folder, a label).
        std::string held(value.size() + 1, '\0');
        const ssize_t got = get(name.c_str(), held.data(), held.size());
        if (got >= 0 && static_cast<size_t>(got) == value.size() && held.compare(0, value.size(), value) == 0) continue;
        // The error of the set call, not of the read that followed it.
        return error;
    }
    return 0;
}

}  // namespace

int apply(int fd, const Set& attributes) {
    // Flags of 0 create the attribute or replace its value.
    return applyWith(
        attributes, [&](const char* name, const void* value, size_t size) { return ::fsetxattr(fd, name, value, size, 0); },
        [&](const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); });
}

int applyAt(int folder, const std::string& name, const Set& attributes) {
    const std::string path = folder == AT_FDCWD ? name : pathInside(folder, name);
    return applyWith(
        attributes,
        [&](const char* attribute, const void* value, size_t size) {
            return ::lsetxattr(path.c_str(), attribute, value, size, 0);
        },
        [&](const char* attribute, void* value, size_t size) { return ::lgetxattr(path.c_str(), attribute, value, size); });
}

}  // namespace tesset::platform::ExtendedAttributes
