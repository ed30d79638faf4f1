#pragma once
#include <functional>
#include <string>

namespace tesset::testing {

// Runs `body` in a forked child with a mount namespace of its own (/ made private, so nothing it
// mounts is seen outside and all of it goes when the child ends); returns what `body` returned ("" for
// no fault), or a sentence when the child couldn't start or died. Needs root: check canMount() first.
std::string inPrivateMounts(const std::function<std::string()>& body);
bool canMount();

// Mounts, in such a child: a bind mount of the folder or file `from` at `at`, or a new tmpfs at `at`.
// "" or the sentence why not.
std::string bindMount(const std::string& from, const std::string& at);
std::string mountTmpfs(const std::string& at);

}  // namespace tesset::testing
