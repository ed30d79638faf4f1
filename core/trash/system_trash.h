#pragma once
#include "core/trash/trashing.h"

#include <functional>
#include <optional>

namespace tesset {

// The user's Trash: <home>/.Trash for the home volume, <volume>/.Trashes/<uid> elsewhere; a free
// name is chosen, nothing in the Trash is replaced.
class SystemTrash : public Trashing {
public:
    // The platform's call: moves the item and reports where it went, or nothing; throws its own error.
    using TrashCall = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

    // The current user's Trash.
    SystemTrash();
    // The Trash of the user whose home folder is `home`.
    explicit SystemTrash(std::filesystem::path home);
    // Any trash call (tests).
    explicit SystemTrash(TrashCall call)
        : call_([call = std::move(call)](const std::filesystem::path& item, MoveNotes&) { return call(item); }) {}

    // The platform's error when the move fails; MoveError::trashGaveNoLocation when the call
    // reports no location.
    std::filesystem::path moveToTrash(const std::filesystem::path& item) override;
    // The user's Trash tells `notes` each name it tries; any other trash call tells nothing.
    std::filesystem::path moveToTrashNoting(const std::filesystem::path& item, MoveNotes& notes) override;
    // The user's Trash moves it from its open folder; any other trash call gets its path.
    std::filesystem::path moveToTrashFrom(platform::OpenedItem& item, MoveNotes& notes) override;

private:
    using NotingCall = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, MoveNotes&)>;
    NotingCall call_;
    std::optional<std::filesystem::path> home_;  // the user's Trash, not a given call
};

}  // namespace tesset
