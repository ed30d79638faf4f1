#include "core/moving/tree_probe.h"

#include "platform/file_descriptor.h"
#include "platform/tree_walk.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace tesset::TreeProbe {

std::optional<bool> anyEntry(const std::filesystem::path& url, std::chrono::system_clock::time_point deadline,
                             const std::function<bool(std::string_view path)>& matches, bool* unreadable) {
    if (unreadable) *unreadable = false;
    std::string path = url.native();
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const platform::FileDescriptor root(platform::openRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!root.ok()) {
        // A file, a link or nothing: the start is all there is.
        if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return matches(path);
        if (unreadable) *unreadable = true;
        return std::nullopt;
    }
    bool found = false;
    platform::TreeWalk walk;
    walk.deadline = deadline;
    walk.before = [&](const platform::WalkEntry& entry) {
        found = matches(entry.relative.empty() ? path : path + "/" + entry.relative);
        return found ? platform::WalkStep::stop : platform::WalkStep::enter;
    };
    // Another mount inside is not part of the tree; a folder that can't be read leaves the answer open.
    walk.problem = [](const platform::WalkProblem& problem) {
        return problem.trouble == platform::WalkTrouble::mounted ? platform::WalkStep::skip : platform::WalkStep::stop;
    };
    // The start's "." judged against the start itself: only what lies below it can be another mount.
    const auto result = walk.run(root.get(), ".");
    if (found) return true;
    if (result.whole()) return false;
    if (unreadable && result.trouble == platform::WalkTrouble::unreadable) *unreadable = true;
    return std::nullopt;
}

}  // namespace tesset::TreeProbe
