#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// What keeps an item the user picked by hand in the space browser from moving: a repository around or
// inside it, an app or package around it, a library an app manages.
namespace tesset::HandPickedCheck {

using Deadline = std::chrono::system_clock::time_point;

// The one sentence saying why a hand-picked item must not move; absent when it may.
// Only the repository walk inside a folder observes the deadline.
std::optional<std::string> problem(const std::filesystem::path& url, Deadline deadline);

// The nearest enclosing folder (never the item itself, never "/") holding a ".git" entry of any kind.
std::optional<std::filesystem::path> repositoryAbove(const std::filesystem::path& url);

// Whether a ".git" entry lies anywhere below the folder: absent when the walk can't start, a folder in
// it can't be read (`unreadable` then set) or the deadline passes (the clock is read every 2,000
// entries). Links are not followed, mounts not entered.
std::optional<bool> containsRepository(const std::filesystem::path& url, Deadline deadline,
                                       bool* unreadable = nullptr);

// The URL's path as the browser sees it: collapsed slashes, no trailing "/"; a relative path stays as given.
std::string browserPath(const std::filesystem::path& url);

}  // namespace tesset::HandPickedCheck
