/*
 * Reaches an item in two stages: `start` picks the deepest known folder above it, which is opened
 * by its path, and the rest of the way is walked from that descriptor. `wayTo` prepares both
 * halves, `openParent` walks them and words a link found on the way, and `open` adds the last
 * component.
 */
#include "core/foundation/trusted_folder.h"

#include "core/foundation/error.h"
#include "core/foundation/paths.h"
#include "platform/file_operations.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesset::TrustedFolder {

namespace fs = std::filesystem;

namespace {

// The trusted start of `path`, opened, and the way from it to the parent of `path`.
struct Way {
    fs::path top;
    platform::FileDescriptor opened;
    fs::path rest;
};

Way wayTo(const ProtectionPolicy& policy, const fs::path& path, bool makeMissing) {
    Way way;
    way.top = start(policy, path);
    way.opened = platform::FileDescriptor(::open(way.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!way.opened.ok()) {
        // Kept at once, because building the message may change `errno`.
        const int code = errno;
        throw platform::FileOperationError(std::string(makeMissing ? "Couldn't make the folder " : "Couldn't open the folder ") +
                                               way.top.string() + ": " + std::strerror(code) + ".",
                                           code);
    }
    const std::string parent = Paths::parent(path.native());
    // With top "/home/u" and path "/home/u/a/b.txt" the parent is "/home/u/a" and the rest "/a".
    // For top "/" only the leading slash goes. The `min` covers a parent shorter than `top`, where
    // `substr` would otherwise throw.
    way.rest = way.top == "/" ? parent.substr(1) : parent.substr(std::min(parent.size(), way.top.native().size()));
    return way;
}

// A link on the way is told in the words of the move it stops.
[[noreturn]] void rethrow(const platform::FileOperationError& error, bool makeMissing) {
    // Only ELOOP with a known place gets the friendlier sentence; other failures go on with their
    // code, which callers can still read.
    if (error.code() == ELOOP && error.at())
        throw Error("The folder " + error.at()->string() + (makeMissing ? " on the way back" : " on its way") +
                    " is now a symbolic link, so the item stays where it is.");
    throw error;
}

}  // namespace

fs::path start(const ProtectionPolicy& policy, const fs::path& path) {
    fs::path best = "/";
    size_t bestLength = 1;
    // Trailing slashes go first so that lengths compare fairly and `wayTo` can cut the path at
    // that length. A folder with a dot component is passed over, as its text doesn't tell its
    // depth. Of equally long folders the first considered stays, and "/" remains when none holds
    // the path.
    auto consider = [&](const fs::path& folder) {
        std::string text = folder.native();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        if (text.size() > bestLength && Paths::isInside(path.native(), text) && !Paths::hasDotComponent(text)) {
            best = text;
            bestLength = text.size();
        }
    };
    consider(policy.home());
    for (const auto& root : policy.projectRoots()) consider(root);
    for (const auto& root : policy.cleanupRoots()) consider(root);
    return best;
}

platform::FileDescriptor openParent(const ProtectionPolicy& policy, const fs::path& path, bool makeMissing) {
    // Outside the `try`, so a start folder that can't be opened keeps the message made in `wayTo`.
    const Way way = wayTo(policy, path, makeMissing);
    try {
        return platform::openFolderBelow(way.opened.get(), way.top, way.rest, makeMissing);
    } catch (const platform::FileOperationError& error) {
        rethrow(error, makeMissing);
    }
}

platform::OpenedItem open(const ProtectionPolicy& policy, const fs::path& path,
                          const std::optional<platform::ItemIdentity>& judged) {
    // Passing false means that opening an item never makes folders on its way.
    const platform::FileDescriptor parent = openParent(policy, path, false);
    return platform::OpenedItem::at(parent.get(), Paths::lastComponent(path.native()), path, judged);
}

}  // namespace tesset::TrustedFolder
