#pragma once
#include <string>
#include <vector>

namespace tesset {

// Where the startup disk's space goes: what macOS reports for its volumes, what the engine measures
// in apps, home and shared folders, and what is left unexplained.
struct SpaceAnalyzer {
    // Personal data and other apps' data that the home walk never enters, relative to the home folder.
    static const std::vector<std::string>& personalDataHomeRelative();
    // Shared places only the system reads, which the shared-folder walk never enters.
    static const std::vector<std::string>& sharedFoldersSkipped();
    // Folders (relative to home) inside which "com.apple." folders are Apple's own and skipped.
    static const std::vector<std::string>& appleFolderParents();
};

}  // namespace tesset
