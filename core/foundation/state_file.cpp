/*
 * Reads a stored file into one of four outcomes, moves a file out of the way under a free name,
 * and clears temporaries that writers left behind. The reading path keeps a failure of the moment
 * apart from the rest all the way up: read reports it as `failed` and readJson turns it into a
 * thrown Error, while a missing, refused or undecodable file becomes an absent value.
 */
#include "core/foundation/state_file.h"

#include "core/foundation/error.h"
#include "core/foundation/json_io.h"
#include "platform/bounded_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::StateFile {

namespace fs = std::filesystem;
using platform::BoundedFile::Checked;

std::string couldntRead(const fs::path& file, int error) {
    return "Mivane couldn't read \"" + file.string() + "\" (" + std::strerror(error) + ").";
}

Read read(const fs::path& file, std::size_t limit) {
    auto checked = platform::BoundedFile::readChecked(file, limit, platform::BoundedFile::Links::follow);
    switch (checked.kind) {
    case Checked::Kind::read: return {Read::Kind::read, std::move(checked.bytes), {}};
    case Checked::Kind::missing: return {Read::Kind::missing, {}, {}};
    case Checked::Kind::refused: return {Read::Kind::unreadable, {}, {}};
    case Checked::Kind::failed: break;
    }
    return {Read::Kind::failed, {}, couldntRead(file, checked.error), checked.error};
}

std::optional<nlohmann::json> readJson(const fs::path& file, std::size_t limit) {
    auto stored = read(file, limit);
    if (stored.kind == Read::Kind::failed) throw Error(stored.problem);
    if (stored.kind != Read::Kind::read) return std::nullopt;
    return decoded(file, [&] { return JsonIO::decodeState(stored.bytes); });
}

// Past this many names taken the folder is not a place to keep setting files aside in.
static constexpr int mostAsideNames = 100'000;

std::optional<fs::path> setAside(const fs::path& file) {
    try {
        const std::string base = file.string() + ".unreadable";
        for (int n = 1; n <= mostAsideNames; ++n) {
            const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
            // RENAME_NOREPLACE makes the check for a free name and the move one step; testing
            // first would let another process take the name in between. For "a.json" the tries are
            // "a.json.unreadable", then "a.json.unreadable-2".
            if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return fs::path(aside);
            // Only a taken name is worth another try; after any other error the loop gives up at
            // once.
            if (errno != EEXIST) return std::nullopt;
        }
    } catch (const std::exception&) {
        // No memory for the names: nothing is set aside and the file stays as it is.
    }
    return std::nullopt;
}

// `.<name>.tmp-XXXXXX` as mkostemp fills it in: a dot, a name, and six letters or digits.
static bool isTemporaryName(std::string_view name) {
    constexpr std::string_view mark = ".tmp-";
    constexpr std::size_t random = 6;
    // The least length is 1 + 1 + 5 + 6 = 13, as in ".a.tmp-Ab12Cd", where `at` is 2. The check
    // also keeps the subtraction below from wrapping.
    if (name.size() < 1 + 1 + mark.size() + random || name.front() != '.') return false;
    const std::size_t at = name.size() - random - mark.size();
    if (name.substr(at, mark.size()) != mark) return false;
    for (char c : name.substr(name.size() - random))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::size_t removeStaleTemporaries(const fs::path& folder, long minimumAgeSeconds) {
    // O_NOFOLLOW refuses a folder that is itself a symbolic link. The calls below work relative to
    // this descriptor, so renaming the folder meanwhile doesn't redirect them.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    // Once fdopendir succeeds the descriptor belongs to `dir` and closedir closes it; only on
    // failure is it closed by hand.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        // The later of the two: a writer still filling the file keeps changing it.
        const std::time_t changed = std::max(st.st_mtime, st.st_ctime);
        // A change time ahead of the clock gives a negative age, so with a minimum of zero or more
        // the file stays.
        if (now - changed < minimumAgeSeconds) continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace tesset::StateFile
