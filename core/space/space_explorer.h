#pragma once
#include "core/foundation/space_explorer_names.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// Move routes and move checks of the space browser: whether, and by whom, an item may go to the
// Trash. Pure functions of the file system at the moment of the call; they never throw.
namespace tesset::SpaceExplorer {

// Who may move an item: only Finder (with the reason), nothing (with the reason), or the program.
struct MoveRoute {
    enum class Kind { finder, never, tesset };
    Kind kind = Kind::tesset;
    std::string reason;  // empty for `tesset`

    static MoveRoute finder(std::string reason) { return {Kind::finder, std::move(reason)}; }
    static MoveRoute never(std::string reason) { return {Kind::never, std::move(reason)}; }
    static MoveRoute tesset() { return {}; }
    bool operator==(const MoveRoute&) const = default;
};

using Deadline = std::chrono::system_clock::time_point;

// The one sentence saying why a hand-picked item must not move; absent when it may.
// Only the repository walk inside a folder observes the deadline.
std::optional<std::string> moveProblem(const std::filesystem::path& url, Deadline deadline);

// How the item can be moved at all; `isDirectory` is true for folders, packages and drives.
MoveRoute route(const std::filesystem::path& url, bool isDirectory);

// The nearest enclosing folder (never the item itself, never "/") holding a ".git" entry of any kind.
std::optional<std::filesystem::path> repositoryAbove(const std::filesystem::path& url);

// Whether a ".git" entry lies anywhere below the folder: absent when the walk can't start or the
// deadline passes (the clock is read every 2,000 entries). Links are not followed, mounts not entered.
std::optional<bool> containsRepository(const std::filesystem::path& url, Deadline deadline);

}  // namespace tesset::SpaceExplorer
