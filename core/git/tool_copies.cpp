/*
 * Recognises the repositories that Xcode, Swift packages and Cargo keep for themselves. Both
 * public checks compare folder names first and look at the disk only when those fit, so a path
 * laid out otherwise costs no system call.
 */
#include "core/git/tool_copies.h"

#include "core/git/repo_discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tesset::ToolCopies {

namespace {

// Uppercase digits are refused, and empty text passes, so callers settle the length first.
bool isHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) && !std::isupper(c); });
}

// Cargo names a source's folders "<name>-<16 hex digits>".
bool isCargoSourceName(const std::string& name) {
    constexpr size_t hashLength = 16;
    // At least one character must precede the dash: "a-" and 16 digits (18 characters) passes, "-"
    // and 16 digits (17) doesn't.
    return name.size() > hashLength + 1 && name[name.size() - hashLength - 1] == '-' &&
           isHex(name.substr(name.size() - hashLength));
}

bool isBare(const std::filesystem::path& root) {
    struct stat st {};
    // Only ENOENT shows that ".git" is absent; a dangling link there, or a folder that can't be
    // searched, counts as not bare.
    return ::lstat((root / ".git").c_str(), &st) != 0 && errno == ENOENT && RepoDiscovery::isGitFolder(root);
}

}  // namespace

bool isToolsBareCopy(const std::filesystem::path& root) {
    const std::filesystem::path parent = root.parent_path();
    const std::string folder = parent.filename().string();
    const std::string above = parent.parent_path().filename().string();
    const bool mirrors = folder == "repositories" && (above == "SourcePackages" || above == ".build");
    const bool cargo = folder == "db" && above == "git" && isCargoSourceName(root.filename().string());
    return (mirrors || cargo) && isBare(root);
}

std::optional<std::string> cargoCheckoutRevision(const std::filesystem::path& root) {
    const std::string revision = root.filename().string();
    const std::filesystem::path source = root.parent_path();
    if (revision.size() < 7 || revision.size() > 64 || !isHex(revision)) return std::nullopt;
    if (!isCargoSourceName(source.filename().string()) || source.parent_path().filename() != "checkouts" ||
        source.parent_path().parent_path().filename() != "git")
        return std::nullopt;
    struct stat st {};
    // With lstat, a link named like the marker doesn't count.
    if (::lstat((root / cargoMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return revision;
}

}  // namespace tesset::ToolCopies
