#pragma once
#include <filesystem>

namespace tesset::platform {

// The current user's home folder as the system reports it: $HOME when set and absolute, else the
// password database's entry for the real user id, else "/".
std::filesystem::path userHome();

}  // namespace tesset::platform
