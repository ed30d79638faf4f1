#pragma once
// Moving, copying, swapping and removing entries of the file system: the one place every mover of
// the engine goes through. All operations work on the entry itself: a symbolic link is moved,
// copied or removed as a link and never followed, and nothing that already exists is replaced.
#include "platform/item_identity.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tesset::platform {

// A failed file operation. what() is a complete sentence naming the paths and the system's reason;
// code() is the errno behind it (EEXIST when something is already at the destination).
// completeCopy() names the destination when a move across file systems put a complete copy there
// but couldn't remove the original: the item then lies in both places.
class FileOperationError : public std::runtime_error {
public:
    FileOperationError(const std::string& sentence, int code, std::optional<std::filesystem::path> completeCopy = {},
                       std::optional<std::filesystem::path> at = {})
        : std::runtime_error(sentence), code_(code), completeCopy_(std::move(completeCopy)), at_(std::move(at)) {}
    int code() const noexcept { return code_; }
    const std::optional<std::filesystem::path>& completeCopy() const noexcept { return completeCopy_; }
    // The entry a removal failed on, when it says.
    const std::optional<std::filesystem::path>& at() const noexcept { return at_; }

private:
    int code_;
    std::optional<std::filesystem::path> completeCopy_;
    std::optional<std::filesystem::path> at_;
};

namespace FileOperations {

// The temporaries of a move across file systems carry these prefixes and the move's token.
inline constexpr std::string_view copyPrefix = ".tesset-copy-";
inline constexpr std::string_view removingPrefix = ".tesset-removing-";

// How a move across file systems names its temporaries and whom it tells before the copy lands.
struct MoveSteps {
    // Names the copy in the making (".tesset-copy-<token>" beside `to`) and the original on its way
    // out (".tesset-removing-<token>" beside `from`); a random one when empty. A caller that records
    // the token can clean up after a process that died half-way (see `temporaries`).
    std::string token;
    // Called with the path of the complete copy, already on disk, right before it takes the name
    // `to`. What it throws ends the move: the copy is removed and the source stays.
    std::function<void(const std::filesystem::path& copy)> beforeLanding;
};

// Where the temporaries of a move with this token lie.
struct Temporaries {
    std::filesystem::path copy;      // beside `to`
    std::filesystem::path removing;  // beside `from`
};
Temporaries temporaries(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& token);

// Moves the file, folder or link at `from` to `to`, whose parent folder must exist. These path forms
// are for the program's own files; a user's item moves as a platform::OpenedItem, the same way.
// - Never replaces: anything at `to`, even an empty folder or a dangling link, fails with EEXIST.
// - Within one file system it is a single rename (renameat2 with RENAME_NOREPLACE).
// - Across file systems: every folder of the source must be enterable and writable (or the move is
//   refused before anything is copied, so removing it can't stop half-way); the entry is copied
//   completely (see `copy`; holes of sparse files stay holes) under the copy temporary, synced to
//   disk and renamed to `to`; the copy is compared with the source, and the source with what was
//   copied (each folder's listing, each file's identity, size, modification and change time). If
//   anything differs, the copy is removed and the move fails, leaving the source whole. Otherwise
//   the source is renamed to its removing temporary in one step, checked once more, and removed.
//   A process killed at any moment leaves the item whole at `from` or complete at `to`.
//   When removing still fails, what is left of the source stays under its removing name (at `from`
//   it would pass for the whole item) and the error carries completeCopy() = `to`.
// Throws FileOperationError.
void move(const std::filesystem::path& from, const std::filesystem::path& to);
void move(const std::filesystem::path& from, const std::filesystem::path& to, const MoveSteps& steps);

// Copies the entry at `from` to `to` completely: file data; the mode, owner (where allowed),
// access and modification times and extended attributes of every file and folder; symbolic links
// as links; hard links inside the tree as hard links; fifos and device nodes as such. A folder
// holding another mounted file system is refused (EXDEV). Never replaces anything at `to`, and a
// failed copy leaves nothing there. The copy is not synced; `move` does that. Throws FileOperationError.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

// Exchanges the entries at `a` and `b` in one step (renameat2 with RENAME_EXCHANGE): both must
// exist on the same file system. Throws FileOperationError.
void swap(const std::filesystem::path& a, const std::filesystem::path& b);
// The same, when the entry at `b` must be `expected`: anything else that was there goes back to `b`
// and the swap fails with ESTALE.
void swapChecked(const std::filesystem::path& a, const std::filesystem::path& b,
                 const std::optional<ItemIdentity>& expected);

// Removes the entry at `path` and, for a folder, everything inside it. Links inside are removed,
// never followed, and nothing outside the tree is touched. Returns false when nothing was at `path`.
// Throws FileOperationError when something can't be removed (what was removed stays removed).
bool removeTree(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `folder`, named `shownAs` in errors: the folder
// itself is never looked up again, so the removal can't be led out of it.
bool removeTreeIn(int folder, const std::string& name, const std::filesystem::path& shownAs);

}  // namespace FileOperations

}  // namespace tesset::platform
