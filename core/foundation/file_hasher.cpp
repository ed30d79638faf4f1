#include "core/foundation/file_hasher.h"

#include "platform/processors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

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

// Reads and hashes one chunk after the other on the calling thread: false when a read fails or
// `cancel` is set before the end.
bool hashInTurn(int fd, EVP_MD_CTX* digest, size_t chunkBytes, const CancelFlag* cancel) {
    // One buffer per thread: finders hash many small files and shouldn't allocate one for each.
    thread_local const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkBytes]);
    for (;;) {
        if (cancel && cancel->isCancelled()) return false;
        const ssize_t n = readChunk(fd, buffer.get(), chunkBytes);
        if (n < 0) return false;
        if (n == 0) return true;
        if (EVP_DigestUpdate(digest, buffer.get(), static_cast<size_t>(n)) != 1) return false;
        if (static_cast<size_t>(n) < chunkBytes) return true;  // a short chunk means the end was reached
    }
}

// A file this many chunks long or longer is read on a second thread while this one hashes: the
// copy out of the page cache then costs no time of its own, for far less than the file takes.
constexpr size_t overlapChunks = 16;
// Chunks read ahead of the hash; together they stay within the second-level cache (a chunk is an
// eighth of it), so the hash finds them there.
constexpr size_t aheadChunks = 4;
// Files being hashed in this process now: a second thread for the reads pays only while
// processors are left over (a finder hashing on every processor gains nothing from it).
std::atomic<int> hashing{0};

// Waits until `value` is no longer `seen`. Spins first, for longer than a chunk takes to hash: on
// a busy machine a thread that sleeps at each chunk is woken on its partner's processor, and the
// two then take turns instead of overlapping. Sleeps after that (a slow disk, the other thread
// put aside).
void awaitChange(const std::atomic<uint64_t>& value, uint64_t seen) {
    constexpr auto spinning = std::chrono::microseconds(500);
    const auto until = std::chrono::steady_clock::now() + spinning;
    while (value.load(std::memory_order_acquire) == seen) {
        if (std::chrono::steady_clock::now() >= until) {
            value.wait(seen, std::memory_order_acquire);
            return;
        }
        ::sched_yield();
    }
}

// The chunks passed from the reading thread to the hashing one, each used in turn.
struct ReadAhead {
    static constexpr size_t failed = SIZE_MAX;  // a chunk's length after a failed read

    explicit ReadAhead(size_t chunkBytes) : chunkBytes(chunkBytes) {}

    unsigned char* chunk(uint64_t k) const { return buffer.get() + (k % aheadChunks) * chunkBytes; }

    // Reads chunk after chunk until the end, a failed read or `stop`.
    void read(int fd) {
        for (uint64_t k = 0;; ++k) {
            for (;;) {
                const uint64_t done = hashed.load(std::memory_order_acquire);
                if (stop.load()) return;
                if (k - done < aheadChunks) break;
                awaitChange(hashed, done);
            }
            const ssize_t n = readChunk(fd, chunk(k), chunkBytes);
            lengths[k % aheadChunks] = n < 0 ? failed : static_cast<size_t>(n);
            filled.store(k + 1, std::memory_order_release);
            filled.notify_one();
            if (n < 0 || static_cast<size_t>(n) < chunkBytes) return;
        }
    }

    // Chunk k's length once it was read.
    size_t await(uint64_t k) {
        for (uint64_t got = filled.load(std::memory_order_acquire); got <= k; got = filled.load(std::memory_order_acquire))
            awaitChange(filled, got);
        return lengths[k % aheadChunks];
    }

    void release(uint64_t k) {
        hashed.store(k + 1, std::memory_order_release);
        hashed.notify_one();
    }

    // Wakes the reader to stop; it may finish the read it is in.
    void halt() {
        stop = true;
        hashed.fetch_add(1);
        hashed.notify_one();
    }

    const size_t chunkBytes;
    const std::unique_ptr<unsigned char[]> buffer{new unsigned char[aheadChunks * chunkBytes]};
    size_t lengths[aheadChunks] = {};
    std::atomic<uint64_t> filled{0};  // chunks read
    std::atomic<uint64_t> hashed{0};  // chunks hashed, whose place can be read into again
    std::atomic<bool> stop{false};
};

// Hashes as hashInTurn does, the reads made on a thread of their own a few chunks ahead; in turn
// when that thread can't start.
bool hashOverlapped(int fd, EVP_MD_CTX* digest, size_t chunkBytes, const CancelFlag* cancel) {
    ReadAhead ahead(chunkBytes);
    std::thread reader;
    try {
        reader = std::thread([&] { ahead.read(fd); });
    } catch (const std::system_error&) {
        return hashInTurn(fd, digest, chunkBytes, cancel);
    }
    // The reader is stopped and joined however this ends: it uses `fd` and the chunks.
    struct Joined {
        ReadAhead& ahead;
        std::thread& reader;
        ~Joined() {
            ahead.halt();
            reader.join();
        }
    } joined{ahead, reader};
    for (uint64_t k = 0;; ++k) {
        if (cancel && cancel->isCancelled()) return false;
        const size_t n = ahead.await(k);
        if (n == ReadAhead::failed) return false;
        if (n > 0 && EVP_DigestUpdate(digest, ahead.chunk(k), n) != 1) return false;
        if (n < chunkBytes) return true;
        ahead.release(k);
    }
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
    const size_t chunkBytes = readBytes();
    // Read-ahead advice pays for a file of several chunks; a small one is read in one call.
    if (st.st_size > static_cast<off_t>(chunkBytes)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    EVP_MD_CTX* const digest = startedContext();
    if (!digest) return std::nullopt;
    struct Counted {
        Counted() { ++hashing; }
        ~Counted() { --hashing; }
    } counted;
    const bool overlap = st.st_size >= static_cast<off_t>(overlapChunks * chunkBytes) &&
                         2 * hashing.load() <= platform::activeProcessorCount();
    const bool hashed = overlap ? hashOverlapped(fd, digest, chunkBytes, cancel) : hashInTurn(fd, digest, chunkBytes, cancel);
    if (!hashed) return std::nullopt;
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

Sha256::Sha256()
    : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free),
      ok_(context_ && EVP_DigestInit_ex(context_.get(), sha256Algorithm(), nullptr) == 1) {}

bool Sha256::add(const void* bytes, size_t size) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, size) == 1;
    return ok_;
}

std::optional<std::string> Sha256::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), out, &length) != 1) return std::nullopt;
    ok_ = false;
    return hex(out, length);
}

}  // namespace tesset::FileHasher
