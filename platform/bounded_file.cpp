/*
 * Reads regular files whole, from the start, from the end or line by line, with a bound on what is
 * held in memory. Each reader opens the path itself, checks the type on the open descriptor rather
 * than on the path, and leaves the closing to Descriptor. readChecked has its own copy of the
 * opening steps because it must report why they failed, and read is a thin layer over it; the
 * other three share openRegular. Interrupted opens and reads are tried again.
 */
#include "platform/bounded_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <stdexcept>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::platform::BoundedFile {

namespace {

struct Descriptor {
    int fd;
    // Runs on each return path, after the return value has been built, so an errno put into a
    // result is not disturbed by the close.
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens without blocking; absent unless it is a regular file. `size` is its size at the open.
bool openRegular(const std::filesystem::path& path, Links links, Descriptor& file, off_t& size) {
    const std::string& name = path.native();
    // A path with an embedded NUL would be cut short by c_str() and open some other file.
    if (name.empty() || name.find('\0') != std::string::npos) return false;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuseFinal) flags |= O_NOFOLLOW;
    do {
        file.fd = ::open(name.c_str(), flags);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) return false;
    struct stat info {};
    // On a false return the descriptor may still be open; the caller's Descriptor closes it.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = info.st_size;
    return true;
}

}  // namespace

Checked readChecked(const std::filesystem::path& path, std::size_t limit, Links links) {
    using Kind = Checked::Kind;
    // Leaves room for the `limit + 1` below, which would otherwise wrap to 0 for the largest
    // limit.
    limit = std::min(limit, std::numeric_limits<std::size_t>::max() - 1);
    const std::string& name = path.native();
    if (name.empty() || name.find('\0') != std::string::npos) return {Kind::refused, {}, EINVAL};
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (links == Links::refuseFinal) flags |= O_NOFOLLOW;
    Descriptor file{-1};
    do {
        file.fd = ::open(name.c_str(), flags);
    } while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        // Copied at once, before a later call can change errno.
        const int error = errno;
        if (error == ENOENT) return {Kind::missing, {}, error};
        // A link in place of a file kept as our own is there, and never ours to read.
        if (error == ELOOP && links == Links::refuseFinal) return {Kind::refused, {}, error};
        return {Kind::failed, {}, error};
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return {Kind::failed, {}, errno};
    if (!S_ISREG(info.st_mode)) return {Kind::refused, {}, EINVAL};
    // Refuses a file already too large before any memory is taken for it.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) return {Kind::refused, {}, EFBIG};
    try {
        Checked out{Kind::read, {}, 0};
        std::string& bytes = out.bytes;
        // One byte past the size seen, so that a file still growing is noticed without a second stat.
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t done = 0;
        for (;;) {
            if (done == bytes.size()) {
                if (done > limit) return {Kind::refused, {}, EFBIG};
                // At this point `done` is at most `limit`, so the buffer grows by at least one
                // byte. A full buffer would make read return 0, which looks like the end of the
                // file. A 100-byte file starts with 101 bytes; if it has grown past that, the next
                // size is 65637 or limit + 1, whichever is smaller.
                bytes.resize(std::min(limit + 1, bytes.size() + 65536));
            }
            const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                return {Kind::failed, {}, errno};
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
            // The buffer may hold limit + 1 bytes; filling that last one proves the file is too
            // large.
            if (done > limit) return {Kind::refused, {}, EFBIG};
        }
        bytes.resize(done);
        return out;
    } catch (const std::bad_alloc&) {
        return {Kind::failed, {}, ENOMEM};
    } catch (const std::length_error&) {
        return {Kind::failed, {}, ENOMEM};
    }
}

std::optional<std::string> read(const std::filesystem::path& path, std::size_t limit, Links links) {
    auto checked = readChecked(path, limit, links);
    if (checked.kind != Checked::Kind::read) return std::nullopt;
    return std::move(checked.bytes);
}

std::optional<Head> readHead(const std::filesystem::path& path, std::size_t limit, Links links) {
    Descriptor file{-1};
    off_t size = 0;
    if (!openRegular(path, links, file, size)) return std::nullopt;
    Head head;
    std::size_t done = 0;
    try {
        // As large as the file (and a byte to see it end), not the limit: a limit far above the
        // usual size would cost its whole length in memory to clear.
        head.bytes.resize(std::min(limit, static_cast<std::size_t>(std::max<off_t>(size, 0)) + 1));
        while (done < limit) {
            // Needed when the file is longer than its size at the open. The buffer grows by 65536
            // bytes, or doubles once it is larger than that, and never passes `limit`.
            if (done == head.bytes.size()) head.bytes.resize(std::min(limit, done + std::max<std::size_t>(done, 65536)));
            const ssize_t got = ::read(file.fd, head.bytes.data() + done, head.bytes.size() - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                head.error = errno;
                // Drops what was read before the error, so a caller can't take part of a head for
                // a whole one.
                head.bytes.clear();
                return head;
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
    } catch (const std::exception&) {
        head.error = ENOMEM;
        head.bytes.clear();
        return head;
    }
    head.bytes.resize(done);
    return head;
}

std::optional<std::string> readTail(const std::filesystem::path& path, std::size_t limit, Links links) {
    Descriptor file{-1};
    off_t size = 0;
    if (!openRegular(path, links, file, size) || size < 0) return std::nullopt;
    const auto length = static_cast<std::size_t>(std::min<off_t>(size, static_cast<off_t>(limit)));
    // For a 1000-byte file and a limit of 300, length is 300 and reading starts at offset 700.
    // Bytes appended after the open are left out.
    const off_t start = size - static_cast<off_t>(length);
    std::string tail(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(file.fd, tail.data() + done, length - done, start + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;  // an error, or a file cut shorter meanwhile
        done += static_cast<std::size_t>(got);
    }
    return tail;
}

std::optional<std::size_t> readLines(const std::filesystem::path& path, std::size_t lineLimit, Links links,
                                     const std::function<void(std::string_view)>& line) {
    Descriptor file{-1};
    off_t size = 0;
    if (!openRegular(path, links, file, size)) return std::nullopt;
    std::size_t skipped = 0;
    std::string pending;    // the start of a line the buffer's end cut
    bool tooLong = false;   // inside a line already past the limit
    static constexpr std::size_t bufferSize = 256 * 1024;
    const auto buffer = std::make_unique<char[]>(bufferSize);
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.get(), bufferSize);
        if (got < 0 && errno == EINTR) continue;
        // An error ends the loop just as the end of the file does; the return value doesn't tell
        // the two apart.
        if (got <= 0) break;
        std::string_view chunk(buffer.get(), static_cast<std::size_t>(got));
        while (!chunk.empty()) {
            const std::size_t end = chunk.find('\n');
            const std::string_view piece = chunk.substr(0, end);
            // `pending` never exceeds lineLimit, so the subtraction can't wrap. With a limit of 10
            // and 6 bytes pending, a piece of 4 still fits and one of 5 makes the line too long.
            if (!tooLong && piece.size() > lineLimit - pending.size()) {
                tooLong = true;
                // The swap gives the memory back, which clear() needn't do.
                std::string().swap(pending);
            }
            if (end == std::string_view::npos) {
                if (!tooLong) pending.append(piece);
                break;
            }
            chunk.remove_prefix(end + 1);
            if (tooLong) {
                // Counted at the line feed, so a long line spread over several buffers counts
                // once.
                ++skipped;
                tooLong = false;
            } else if (pending.empty()) {
                // A line that lies whole in the buffer is passed without a copy. The view is good
                // only during the call, since the next read overwrites the buffer.
                if (!piece.empty()) line(piece);
            } else {
                pending.append(piece);
                line(pending);
                pending.clear();
            }
        }
    }
    // The last line may lack a line feed, so what is left over is counted or handed on here.
    if (tooLong) ++skipped;
    else if (!pending.empty()) line(pending);
    return skipped;
}

}  // namespace tesset::platform::BoundedFile
