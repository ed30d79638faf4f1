#pragma once
// A mount made at each open of a walk: for k = 1, 2, … the k-th entry the walk opens first gets
// another file system mounted over it, in a child with mounts of its own. What is mounted holds a
// file the walk must leave as it is.
#include <filesystem>
#include <functional>
#include <string>

namespace tesset::testing {

struct WalkMountRound {
    // A bind mount of `elsewhere` (a folder of the same disk; over a file entry, its file
    // "precious.txt"), else a tmpfs (over folder entries only); either holds "precious.txt" and a
    // folder ".git".
    bool bind = true;
    std::filesystem::path elsewhere;
    // Makes the tree afresh, unwatched; runs the walk and answers whether it reported its work whole.
    std::function<void()> prepare;
    std::function<bool()> act;
    // Whether a walk that met a mount must say it couldn't finish (a removal, a copy, a digest).
    bool mustFail = true;
};

// The first fault over all k (the mounted file changed or gone, or success reported past a mount),
// "" for none. Needs canMount().
std::string mountAtEachOpen(const WalkMountRound& round);

}  // namespace tesset::testing
