#include "core/foundation/file_hasher.h"

#include "platform/processors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tesset::FileHasher {

namespace {

// The digest fetched once: naming it by EVP_sha256() makes every start look it up again, under a
// lock all hashing threads share.
const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const digest = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return digest;
}

// One context per thread, started afresh for each digest.
EVP_MD_CTX* startedContext() {
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), sha256Algorithm(), nullptr) != 1) return nullptr;
    return context.get();
}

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

// The read copies each chunk out of the page cache and the hash then reads it back: when the source
// and the copy together outgrow the second-level cache, the hash reads from further away than the
// copy did. An eighth of that cache leaves room for both and for everything else running; a power of
// two between 64 KiB (fewer reads cost more calls) and 1 MiB, 128 KiB when the processor doesn't say.
size_t readBytes() {
    static const size_t chosen = [] {
        const size_t cache = platform::level2CacheBytes();
        if (cache == 0) return size_t{128} << 10;
        size_t bytes = size_t{64} << 10;
        while (bytes < (size_t{1} << 20) && bytes * 2 <= cache / 8) bytes *= 2;
        return bytes;
    }();
    return chosen;
}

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

    EVP_MD_CTX* const digest = startedContext();
    if (!digest) return std::nullopt;

    // One buffer per thread: finders hash many small files and shouldn't allocate one for each.
    const size_t chunkBytes = readBytes();
    thread_local std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkBytes]);
    for (;;) {
        if (cancel && cancel->isCancelled()) return std::nullopt;
        const ssize_t n = readChunk(fd, buffer.get(), chunkBytes);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(digest, buffer.get(), static_cast<size_t>(n)) != 1) return std::nullopt;
        if (static_cast<size_t>(n) < chunkBytes) break;  // a short chunk means the end was reached
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(digest, out, &length) != 1) return std::nullopt;
    return hex(out, length);
}

std::string sha256Data(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_MD_CTX* const digest = startedContext();
    if (!digest || EVP_DigestUpdate(digest, data.data(), data.size()) != 1 || EVP_DigestFinal_ex(digest, out, &length) != 1)
        length = 0;
    return hex(out, length);
}

std::optional<Digest> sha256Digest(std::string_view data) {
    unsigned length = 0;
    unsigned char out[EVP_MAX_MD_SIZE];
    EVP_MD_CTX* const context = startedContext();
    if (!context || EVP_DigestUpdate(context, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context, out, &length) != 1 || length != Digest().size())
        return std::nullopt;
    Digest digest;
    std::copy(out, out + length, digest.begin());
    return digest;
}

std::string hexText(const Digest& digest) { return hex(digest.data(), static_cast<unsigned>(digest.size())); }

}  // namespace tesset::FileHasher
