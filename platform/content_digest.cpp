/*
 * Turns a file, link or folder tree into one SHA-256 by feeding a single running digest in a fixed
 * order. The tree walk drives it: one callback adds each entry's name, kind and content, another
 * adds a folder's entry count once it is listed. A failed read stops the walk, and its errno is
 * carried out to the caller in place of a digest.
 */
#include "platform/content_digest.h"

#include "platform/file_descriptor.h"
#include "platform/tree_walk.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace tesset::platform {

namespace {

constexpr int depthLimit = 1000;

// One running digest and one 1 MiB read buffer, shared by the whole walk; the order of the add
// calls is therefore part of the result.
struct Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    std::vector<char> buffer = std::vector<char>(size_t{1} << 20);

    void add(const void* data, size_t size) { EVP_DigestUpdate(md.get(), data, size); }
    // Lengths go first, so that no two different contents give the same stream.
    void addText(const std::string& text) {
        const uint64_t size = text.size();
        add(&size, sizeof size);
        add(text.data(), text.size());
    }
};

// The length follows the data because it is counted while reading: the stream then matches the
// bytes really read, even if the file's size changes meanwhile. An empty file adds just eight zero
// bytes.
bool addFile(Context& context, const WalkEntry& entry) {
    FileDescriptor fd(reopen(entry, O_RDONLY | O_NOCTTY));
    if (!fd.ok()) return false;
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), context.buffer.data(), context.buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        context.add(context.buffer.data(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    context.add(&total, sizeof total);
    return true;
}

bool addLink(Context& context, int folder, const std::string& name) {
    std::vector<char> target(4096);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        // readlinkat cuts a long target silently, so a completely filled buffer may mean a cut
        // one. A target of 4096 bytes fills the first buffer and is read again with 8192.
        if (static_cast<size_t>(n) < target.size()) {
            context.addText(std::string(target.data(), static_cast<size_t>(n)));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

// Each entry's name (the top's left out), its kind, then its content; a folder's count of entries
// before them, in name order. Another mount inside is not part of the content: the walk stops there.
bool addTree(Context& context, int folder, const std::string& name) {
    TreeWalk walk;
    walk.sorted = true;
    walk.depthLimit = depthLimit;
    int error = 0;
    walk.before = [&](const WalkEntry& entry) {
        // Without the top's name, two copies of one tree under different names give the same
        // digest.
        if (entry.depth > 0) context.addText(entry.name);
        const struct stat& st = entry.status;
        const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'o';
        context.add(&kind, 1);
        bool read = true;
        if (kind == 'f') {
            read = addFile(context, entry);
        } else if (kind == 'l') {
            read = addLink(context, entry.parent, entry.name);
        } else if (kind == 'o') {
            // Fifos and device nodes hold no data of their own: their kind and number are their content.
            const uint64_t kindAndDevice[2] = {static_cast<uint64_t>(st.st_mode & S_IFMT), st.st_rdev};
            context.add(kindAndDevice, sizeof kindAndDevice);
        }
        if (read) return WalkStep::enter;
        // Saved at once, since later calls during the walk's unwinding may change errno.
        error = errno;
        return WalkStep::stop;
    };
    // The count marks where a folder ends. Without it, an empty folder "d" followed by a sibling
    // "e" would give the same stream as "d" with "e" inside it.
    walk.listed = [&](const WalkEntry&, const std::vector<std::string>& names) {
        const uint64_t count = names.size();
        context.add(&count, sizeof count);
        return WalkStep::enter;
    };
    const auto result = walk.run(folder, name);
    // Trouble met by the walk itself takes its own error; after a stop from the callback, the
    // errno saved there stands.
    if (result.end == WalkResult::End::trouble) error = result.error;
    errno = error;
    return result.whole();
}

}  // namespace

std::optional<std::string> contentDigest(int folder, const std::string& name) {
    Context context;
    if (!context.md || EVP_DigestInit_ex(context.md.get(), EVP_sha256(), nullptr) != 1) {
        // The library reports failures through its own error queue, not errno, so a value is set
        // here to keep the promise that errno is set.
        errno = ENOMEM;
        return std::nullopt;
    }
    if (!addTree(context, folder, name)) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.md.get(), digest, &size) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // High four bits first: the byte 0xa7 becomes "a7", and the 32 bytes of the digest become 64
    // characters.
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

}  // namespace tesset::platform
