#pragma once
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// An application bundle found on disk.
struct InstalledApp {
    std::string name;
    std::optional<std::string> bundleIdentifier;  // CFBundleIdentifier
    std::optional<std::string> version;           // CFBundleShortVersionString
    std::filesystem::path url;                    // the .app bundle
    std::optional<std::string> executable;        // CFBundleExecutable, a plain file name

    // The name keys an installer may refer to the app by: the normalised name, then the normalised
    // last piece of the identifier; only keys of more than two characters.
    std::vector<std::string> keys() const;

    bool operator==(const InstalledApp&) const = default;
};

namespace InstalledApps {

// Whether a name read from a bundle is exactly one path component (not empty, no "/" or NUL, not
// "." or ".."), so that a path built from it stays in the folder it is appended to.
bool isPlainFileName(std::string_view name);
// "/Applications", then the home folder's Applications folder.
std::vector<std::filesystem::path> defaultFolders(const std::filesystem::path& home);
// The apps in the folders, in the given order, each folder's entries by name; a subfolder (not a
// link) is searched one level deep at its own place. An app whose file name normalises differently
// from its shown name is listed a second time under the file name, without identifier and
// executable. Unreadable folders and broken bundles give nothing.
std::vector<InstalledApp> list(const std::vector<std::filesystem::path>& folders);
// The app of one bundle, from its Info.plist; absent for a broken bundle.
std::optional<InstalledApp> app(const std::filesystem::path& bundle);

}  // namespace InstalledApps

namespace InstallerNames {

// The lower-case words dropped from every name ("installer", "setup", "arm64", "dmg", ...).
const std::vector<std::string>& noiseWords();
// Numbers joined by dots; the first match in an installer's file name is its version.
const std::regex& versionPattern();
// The meaningful lower-case words of a name: split at anything but letters, marks and digits,
// without noise words, plain numbers and version numbers such as "v2" or "r7".
std::vector<std::string> tokens(std::string_view name);
// The tokens joined without separator.
std::string normalize(std::string_view name);
// The app a normalised installer name refers to: an exact key first, else the longest app key
// (4 or more characters) the name starts with, else (for a name of 4 or more characters) the
// first app key that starts with the name. Keys under 3 characters match nothing.
std::optional<InstalledApp> match(std::string_view key, const std::vector<InstalledApp>& apps);

}  // namespace InstallerNames

}  // namespace tesset
