#pragma once
#include <string>
#include <vector>

// Folders (relative to the home folder) that no size walk enters: keys, credentials and tools'
// settings. OtherData returns this list; the helper's admin-only totals read it down here.
namespace tesset::OtherDataNames {

inline const std::vector<std::string>& neverWalked() {
    static const std::vector<std::string> folders{".ssh", ".gnupg", ".aws", ".config", ".kube", ".docker",
                                                  "Library/Keychains"};
    return folders;
}

}  // namespace tesset::OtherDataNames
