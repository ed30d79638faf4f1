#pragma once
#include <filesystem>

namespace tesset::AccountHome {

// The account's own home folder from the password database, whatever HOME says; HOME (else "/")
// only when the account has no entry.
std::filesystem::path url();
// Whether `path` is that folder, links resolved on both sides.
bool is(const std::filesystem::path& path);

}  // namespace tesset::AccountHome
