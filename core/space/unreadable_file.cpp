/*
 * Moves a file to a sibling name, swallowing standard exceptions so that a failed move doesn't
 * stop the save that follows.
 */
#include "core/space/unreadable_file.h"

#include "platform/file_operations.h"

namespace tesset::UnreadableFile {

std::filesystem::path asidePath(const std::filesystem::path& file) {
    auto aside = file;
    // Appends to the whole name, so "a.json" becomes "a.json.unreadable"; replace_extension would
    // lose the ".json".
    aside += ".unreadable";
    return aside;
}

void setAside(const std::filesystem::path& file) {
    try {
        platform::FileOperations::move(file, asidePath(file));
    } catch (const std::exception&) {
    }
}

}  // namespace tesset::UnreadableFile
