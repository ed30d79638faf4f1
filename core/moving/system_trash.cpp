/*
 * Moves an item to the user's Trash through a stored callable that keeps its own copy of the home
 * path.
 */
#include "core/moving/system_trash.h"

#include "core/moving/move_error.h"
#include "platform/user_home.h"
#include "platform/user_trash.h"

namespace tesset {

SystemTrash::SystemTrash() : SystemTrash(platform::userHome()) {}

SystemTrash::SystemTrash(std::filesystem::path home)
    : call_([home = std::move(home)](const std::filesystem::path& item) -> std::optional<std::filesystem::path> {
          return platform::UserTrash::trashItem(item, home);
      }) {}

std::filesystem::path SystemTrash::moveToTrash(const std::filesystem::path& item) {
    auto location = call_(item);
    // An absent and an empty location both throw, so a returned path is never empty.
    if (!location || location->empty()) throw MoveError(MoveError::Kind::trashGaveNoLocation);
    return *location;
}

}  // namespace tesset
