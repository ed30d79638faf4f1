/*
 * Asks the password database for the real user's home folder afresh on each call, and compares
 * other paths with it.
 */
#include "core/foundation/account_home.h"

#include "core/foundation/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tesset::AccountHome {

std::filesystem::path url() {
    // sysconf gives -1 when the system sets no size; the buffer is then 16384 bytes.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry also yields 0 but leaves found null. pw_dir points into buffer, so
    // the returned path must copy it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] != '\0')
        return found->pw_dir;
    const char* home = std::getenv("HOME");
    return home && home[0] != '\0' ? home : "/";
}

bool is(const std::filesystem::path& path) { return Paths::resolvingLinks(path) == Paths::resolvingLinks(url()); }

}  // namespace tesset::AccountHome
