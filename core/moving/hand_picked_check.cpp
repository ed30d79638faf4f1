/*
 * Decides whether an item picked by hand has to stay, answering with a sentence for the user or
 * with nothing. Questions the path can answer come first: a repository above it, a package above
 * it, a library extension. A real folder that is not itself a package then gets the timed walk
 * downward for a nested repository. Paths are put in browser form before the climb, which works on
 * text and ends at a one-character path.
 */
#include "core/moving/hand_picked_check.h"

#include "core/foundation/file_system.h"
#include "core/foundation/paths.h"
#include "core/foundation/space_explorer_names.h"
#include "core/foundation/text.h"
#include "core/moving/tree_probe.h"
#include "platform/package_folder.h"

#include <sys/stat.h>

#include <string_view>

namespace tesset::HandPickedCheck {

namespace {

const char* const kInRepository =
    "It's part of a git repository. Mivane moves only the build folders git ignores, from Everything found.";
const char* const kInPackage = "It is inside an app or package.";
const char* const kAppLibrary = "A library an app manages, such as Photos or Music. Remove things from it in that app.";
const char* const kUnreadable =
    "Mivane couldn't look into every folder inside it to check for git repositories, so it stays.";
const char* const kTooBig = "It's too big to check for git repositories in time, so it stays. Choose a folder inside it.";
const char* const kHoldsRepository =
    "It holds a git repository. Mivane moves only the build folders git ignores, from Everything found.";

}  // namespace

std::string browserPath(const std::filesystem::path& url) {
    const std::string& raw = url.native();
    if (raw.empty() || raw.front() != '/') return raw;
    return Paths::standardized(raw);
}

std::optional<std::filesystem::path> repositoryAbove(const std::filesystem::path& url) {
    // Starting at the parent leaves out the item's own .git: for /a/b/c it looks in /a/b, then /a,
    // and stops at "/" because its length is 1.
    std::string dir = Paths::parent(browserPath(url));
    while (dir.size() > 1) {
        if (FileSystem::hasEntry(Paths::join(dir, ".git"))) return std::filesystem::path(dir);
        dir = Paths::parent(dir);
    }
    return std::nullopt;
}

std::optional<bool> containsRepository(const std::filesystem::path& url, Deadline deadline, bool* unreadable) {
    const std::string path = browserPath(url);
    if (unreadable) *unreadable = false;
    // Looked for directly, so a repository at the top is found without a walk or its deadline.
    if (FileSystem::hasEntry(Paths::join(path, ".git"))) return true;
    return TreeProbe::anyEntry(path, deadline, [](std::string_view entry) { return entry.ends_with("/.git"); },
                               unreadable);
}

std::optional<std::string> problem(const std::filesystem::path& url, Deadline deadline) {
    const std::string path = browserPath(url);
    if (repositoryAbove(path)) return kInRepository;

    for (std::string dir = Paths::parent(path); dir.size() > 1; dir = Paths::parent(dir)) {
        // An unknown answer doesn't equal true, so it doesn't block the item.
        if (platform::isPackage(dir) == true) return kInPackage;
    }
    if (SpaceExplorerNames::appLibraryExtensions().contains(Text::lowercased(Paths::extension(path))))
        return kAppLibrary;

    struct stat st {};
    // lstat doesn't follow links, so a link to a folder ends here like a plain file or a missing
    // item: nothing to search, no problem reported.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // A package moves whole, so it is not searched.
    if (platform::isPackage(path) == true) return std::nullopt;

    bool unreadable = false;
    const auto holds = containsRepository(path, deadline, &unreadable);
    // No answer keeps the item in place; the flag only chooses which sentence explains it.
    if (!holds) return unreadable ? kUnreadable : kTooBig;
    if (*holds) return kHoldsRepository;
    return std::nullopt;
}

}  // namespace tesset::HandPickedCheck
