/*
 * Creates folders and new files through direct system calls and reports failures as text. A file
 * counts as written only once its mode is set, its bytes are all out and the sync has succeeded;
 * otherwise its name is removed again.
 */
#include "core/helperlink/held_files.h"

#include "core/foundation/text.h"
#include "core/foundation/uuid.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::HeldFiles {

std::string systemMessage(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);
}

std::optional<std::string> makeFolders(const std::string& folder) {
    if (folder.empty() || folder.front() != '/') return "The folder " + folder + " isn't written out in full.";
    // Each pass takes a longer prefix: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
    // root.
    size_t at = 1;
    while (at <= folder.size()) {
        size_t end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string part = folder.substr(0, end);
        at = end + 1;
        // A doubled or trailing slash makes a prefix ending in "/", which names no new folder.
        if (part.back() == '/') continue;
        if (::mkdir(part.c_str(), 0755) == 0) {
            // mkdir()'s mode is narrowed by the umask; chmod() isn't.
            if (::chmod(part.c_str(), 0755) != 0) {
                return "Mivane's helper couldn't set up the folder " + part + ": " + systemMessage(errno) + ".";
            }
            continue;
        }
        struct stat info {};
        if (errno == EEXIST && ::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return "Mivane's helper couldn't set up the folder " + part + ": " + systemMessage(errno) + ".";
    }
    return std::nullopt;
}

NewFile writeNew(const std::string& path, std::string_view bytes, mode_t mode, std::string& problem,
                 std::optional<Owner> owner) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        problem = systemMessage(errno);
        return errno == EEXIST ? NewFile::nameTaken : NewFile::failed;
    }
    // The owner goes first because a change of owner can clear mode bits.
    if (owner) (void)!::fchown(fd, owner->uid, owner->gid);
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    // write() may take only part of the bytes, so the loop resumes at `done`.
    while (ok && done < bytes.size()) {
        ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    if (ok) ok = ::fsync(fd) == 0;
    // Saved here because close() and unlink() may overwrite errno.
    int error = errno;
    ::close(fd);
    if (!ok) {
        problem = systemMessage(error);
        ::unlink(path.c_str());
        return NewFile::failed;
    }
    return NewFile::written;
}

std::string randomDigits() { return Text::asciiLowercased(Uuid::random().substr(0, 8)); }

}  // namespace tesset::HeldFiles
