#pragma once
#include <map>
#include <optional>
#include <string>

// The extended attributes of a file system entry, as this process may see them.
namespace tesset::platform::ExtendedAttributes {

// Name to value; a file system that keeps no attributes has none.
using Set = std::map<std::string, std::string>;

// Of the open file or folder `fd`; absent with errno set when they couldn't be read.
std::optional<Set> of(int fd);
// Of the entry `name` in the open folder `folder` (AT_FDCWD: the path `name`) itself, a link not
// followed (any kind of entry).
std::optional<Set> at(int folder, const std::string& name);

// Sets each of `attributes` on the open `fd`; one the entry already holds with that value counts as
// set. 0, or errno of the first that couldn't be set.
int apply(int fd, const Set& attributes);
// The same onto the entry `name` in the open folder `folder` itself, a link not followed.
int applyAt(int folder, const std::string& name, const Set& attributes);

}  // namespace tesset::platform::ExtendedAttributes
