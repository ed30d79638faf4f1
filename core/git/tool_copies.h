#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Repositories that a developer tool keeps as its own copies of others' repositories, recognised by
// where the tool lays them out.
namespace tesset::ToolCopies {

// A bare repository in a folder a tool keeps its copies in: "SourcePackages/repositories" (Xcode's
// build folders) and ".build/repositories" (a Swift package's), each holding the packages' mirrors,
// and Cargo's "git/db/<name>-<hash>". Its branches are the tool's copy of someone else's.
bool isToolsBareCopy(const std::filesystem::path& root);

// For a Cargo checkout ("git/checkouts/<name>-<hash>/<revision>" holding Cargo's ".cargo-ok"), the
// revision its folder is named after; absent for any other folder.
std::optional<std::string> cargoCheckoutRevision(const std::filesystem::path& root);

// The marker Cargo writes into a checkout it finished; it is no change of the user's.
inline constexpr const char* cargoMarker = ".cargo-ok";

}  // namespace tesset::ToolCopies
