#pragma once
// Moving, copying, swapping and removing entries of the file system: the one place every mover of
// the engine goes through. All operations work on the entry itself: a symbolic link is moved,
// copied or removed as a link and never followed, and nothing that already exists is replaced.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tesset::platform {

// A failed file operation. what() is a complete sentence naming the paths and the system's reason;
// code() is the errno behind it (EEXIST when something is already at the destination).
class FileOperationError : public std::runtime_error {
public:
    FileOperationError(const std::string& sentence, int code) : std::runtime_error(sentence), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

namespace FileOperations {

// Moves the file, folder or link at `from` to `to`, whose parent folder must exist.
// - Never replaces: anything at `to`, even an empty folder or a dangling link, fails with EEXIST.
// - Within one file system it is a single rename (renameat2 with RENAME_NOREPLACE).
// - Across file systems the entry is copied completely (see `copy`) under a hidden temporary name
//   beside `to`, synced to disk, renamed to `to` without replacing, and only then is the source
//   removed. When the copy fails, the partial copy is removed and the source is untouched. When
//   removing the source fails afterwards, the complete copy stays at `to` and the error says so.
// Throws FileOperationError.
void move(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the entry at `from` to `to` completely: file data; the mode, owner (where allowed),
// access and modification times and extended attributes of every file and folder; symbolic links
// as links; hard links inside the tree as hard links; fifos and device nodes as such. A folder
// holding another mounted file system is refused (EXDEV). Never replaces anything at `to`, and a
// failed copy leaves nothing there. The copy is not synced; `move` does that. Throws FileOperationError.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Exchanges the entries at `a` and `b` in one step (renameat2 with RENAME_EXCHANGE): both must
// exist on the same file system. Throws FileOperationError.
void swap(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes the entry at `path` and, for a folder, everything inside it. Links inside are removed,
// never followed, and nothing outside the tree is touched. Returns false when nothing was at `path`.
// Throws FileOperationError when something can't be removed (what was removed stays removed).
bool removeTree(const std::filesystem::path& path);

}  // namespace FileOperations

}  // namespace tesset::platform
