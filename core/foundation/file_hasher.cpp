#include "core/foundation/file_hasher.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tesset::FileHasher {

namespace {

constexpr size_t chunkBytes = 1 << 20;

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::string hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0f];
    }
    return out;
}

// Fills `buffer` as far as the file allows; -1 on a read error, else the bytes read (0 at the end).
ssize_t readChunk(int fd, unsigned char* buffer, size_t capacity) {
    size_t filled = 0;
    while (filled < capacity) {
        const ssize_t n = ::read(fd, buffer + filled, capacity - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(filled);
}

}  // namespace

std::optional<std::string> sha256(const std::filesystem::path& url, const CancelFlag* cancel) {
    // O_NONBLOCK keeps a FIFO from blocking the open; only a regular file's contents are hashed
    // (a FIFO or device would hang or give a digest of something other than stored contents).
    OpenFile file{::open(url.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    return sha256Open(file.fd, cancel);
}

std::optional<std::string> sha256Open(int fd, const CancelFlag* cancel) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext digest;
    if (!digest.ctx || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) return std::nullopt;

    // One buffer per thread: finders hash many small files and shouldn't map 1 MiB for each.
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkBytes]);
    for (;;) {
        if (cancel && cancel->isCancelled()) return std::nullopt;
        const ssize_t n = readChunk(fd, buffer.get(), chunkBytes);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(digest.ctx, buffer.get(), static_cast<size_t>(n)) != 1) return std::nullopt;
        if (static_cast<size_t>(n) < chunkBytes) break;  // a short chunk means the end was reached
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(digest.ctx, out, &length) != 1) return std::nullopt;
    return hex(out, length);
}

std::string sha256Data(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr);
    return hex(out, length);
}

}  // namespace tesset::FileHasher
