#pragma once
// A user's item, opened: the one way the engine renames, exchanges, copies, compares or removes
// something of the user's. The item is reached from a trusted folder one component at a time without
// following a link; its parent folder stays open, and every step acts relative to it, only while the
// entry there is still the object that was judged.
#include "platform/file_descriptor.h"
#include "platform/file_operations.h"
#include "platform/item_identity.h"
#include "platform/look.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tesset::platform {

// Opens the folder `relative` below the open folder `top` (shown as `topShownAs`), one component at a
// time with openat(O_NOFOLLOW|O_DIRECTORY); with `makeMissing`, missing folders are made (mode 0777
// less the umask). `relative` may be empty (then `top` itself, duplicated). Throws FileOperationError:
// ELOOP when a folder on the way is a symbolic link, ENOTDIR when it is no folder; at() names it.
FileDescriptor openFolderBelow(int top, const std::filesystem::path& topShownAs, const std::filesystem::path& relative,
                               bool makeMissing = false);

class OpenedItem {
public:
    // The item at `relative` below the open folder `top` (its folders reached as openFolderBelow does).
    // Its identity is the object there now; with `judged`, it must be that object (ESTALE otherwise).
    // Throws FileOperationError (ENOENT when nothing is there).
    static OpenedItem open(int top, const std::filesystem::path& topShownAs, const std::filesystem::path& relative,
                           const std::optional<ItemIdentity>& judged = std::nullopt);
    // The entry `name` (one component) of the open folder `folder`, whose descriptor is duplicated.
    static OpenedItem at(int folder, const std::string& name, const std::filesystem::path& shownAs,
                         const std::optional<ItemIdentity>& judged = std::nullopt);
    // The entry at `path`, its parent folder opened by path: only for the program's own files and
    // for tests, never for a user's item (reach that from a trusted folder).
    static OpenedItem atPath(const std::filesystem::path& path, const std::optional<ItemIdentity>& judged = std::nullopt);

    OpenedItem(OpenedItem&&) noexcept = default;
    OpenedItem& operator=(OpenedItem&&) noexcept = default;

    int folder() const { return folder_.get(); }
    const std::string& name() const { return name_; }
    // Its path, for sentences and records.
    const std::filesystem::path& shownAs() const { return shownAs_; }
    const ItemIdentity& identity() const { return identity_; }
    // A path that reaches the entry through the open folder, for a tool that takes paths; it stays
    // good while this handle lives, whatever becomes of the folder's own path.
    std::string reachedPath() const { return pathInside(folder(), name_); }

    // Whether the entry at its name is still the judged object: there (it is), absent (nothing, or
    // another object, is there), unknown (the look failed: errno says why).
    PlaceLook still() const;
    // still() is there.
    bool isStill() const;
    // Throws FileOperationError(ESTALE) with `describe` + ": it isn't the item that was checked any
    // more, so nothing was changed." when it isn't; with the look's errno when it couldn't be looked at.
    void checkStill(const std::string& describe, const char* outcome = "nothing was changed") const;
    // The item itself opened as a folder (O_NOFOLLOW), checked to be the judged object; throws
    // FileOperationError (ESTALE when it isn't, ENOTDIR when it is no folder).
    FileDescriptor openAsFolder() const;

    // Renames it to `name` in the open folder `to` (same file system, RENAME_NOREPLACE): only while it
    // is the judged object; another object that took its name meanwhile is moved back (ESTALE). The
    // handle then names the new place. Throws FileOperationError (EXDEV across file systems).
    void rename(int to, const std::string& name, const std::filesystem::path& shownAs);
    // Moves it to `name` in the open folder `to`: a rename within one file system, across file systems
    // a complete copy that is verified and lands before the original is removed (see
    // FileOperations::move). The handle then names the item at its new place (the copy across file
    // systems, with its own identity). Throws FileOperationError; completeCopy() names a copy that
    // landed when the original couldn't all be removed.
    void move(int to, const std::string& name, const std::filesystem::path& shownAs,
              const FileOperations::MoveSteps& steps = {});
    // The same to `to`, its folder opened by path: for the program's own folders (the Trash, the
    // holding area), never a folder of the user's. A link in that folder's place is not followed.
    void moveTo(const std::filesystem::path& to, const FileOperations::MoveSteps& steps = {});
    // Exchanges it with `other` in one step (RENAME_EXCHANGE, same file system). When either place
    // held another object than its handle's judged one, the two go back and it throws ESTALE.
    // Afterwards each handle names its item's new place.
    void exchange(OpenedItem& other);
    // Copies it completely (see FileOperations::copy), read through its open folder, to the new name
    // `name` in the open folder `to`; what was copied must be the judged object (ESTALE, no copy left).
    void copyTo(int to, const std::string& name, const std::filesystem::path& shownAs) const;

    // A digest of its content: names, kinds, link targets and file data, folders in name order, read
    // through descriptors without following a link. Two items with the same content have the same
    // digest whatever their owners, modes and times. Throws FileOperationError (ESTALE when it
    // isn't the judged object).
    std::string contentDigest() const;

    // A private name ".tesset-removing-<random>" for removeTree; the caller records it first, so that
    // a removal stopped part-way is found and finished later, never taken for the whole item.
    static std::string newRemovingName();
    // Renames it aside to `removing` in its folder (nothing when that is its name already), checks
    // once more that what went aside is the judged object (else it goes back: ESTALE), then removes it
    // with everything inside, relative to the folder. Links inside are removed, never followed. When
    // the removal fails part-way, what is left stays under `removing` and the error says where.
    void removeTree(const std::string& removing);

private:
    OpenedItem(FileDescriptor folder, std::string name, std::filesystem::path shownAs, ItemIdentity identity)
        : folder_(std::move(folder)), name_(std::move(name)), shownAs_(std::move(shownAs)), identity_(identity) {}
    void renameNoReplace(int to, const std::string& name, const std::string& describe);
    void moveAcross(int to, const std::string& name, const std::filesystem::path& shownAs,
                    const FileOperations::MoveSteps& steps, const std::string& describe);

    FileDescriptor folder_;
    std::string name_;
    std::filesystem::path shownAs_;
    ItemIdentity identity_;
};

}  // namespace tesset::platform
