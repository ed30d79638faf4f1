#include "platform/content_digest.h"

#include "platform/file_descriptor.h"
#include "platform/mount_point.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace tesset::platform {

namespace {

constexpr int depthLimit = 1000;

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

bool addEntry(Context& context, int folder, const std::string& name, int depth);

bool addFile(Context& context, int folder, const std::string& name) {
    FileDescriptor fd(openRetrying(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY));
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
        if (static_cast<size_t>(n) < target.size()) {
            context.addText(std::string(target.data(), static_cast<size_t>(n)));
            return true;
        }
        target.resize(target.size() * 2);
    }
}

bool addFolder(Context& context, int parent, const std::string& name, int depth) {
    if (depth >= depthLimit) {
        errno = ELOOP;
        return false;
    }
    FileDescriptor fd(openRetrying(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    std::vector<std::string> names;
    if (!fd.ok() || !entryNames(fd.get(), names)) return false;
    std::sort(names.begin(), names.end());
    const uint64_t count = names.size();
    context.add(&count, sizeof count);
    for (const auto& entry : names) {
        context.addText(entry);
        if (!addEntry(context, fd.get(), entry, depth + 1)) return false;
    }
    return true;
}

bool addEntry(Context& context, int folder, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // Another mount inside is not part of the content: it can't be digested as the item's.
    if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
        const auto mounted = isMountPoint(folder, name);
        if (!mounted) return false;
        if (*mounted) {
            errno = EXDEV;
            return false;
        }
    }
    const char kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'o';
    context.add(&kind, 1);
    switch (kind) {
        case 'f': return addFile(context, folder, name);
        case 'd': return addFolder(context, folder, name, depth);
        case 'l': return addLink(context, folder, name);
        default: {
            // Fifos and device nodes hold no data of their own: their kind and number are their content.
            const uint64_t kindAndDevice[2] = {static_cast<uint64_t>(st.st_mode & S_IFMT), st.st_rdev};
            context.add(kindAndDevice, sizeof kindAndDevice);
            return true;
        }
    }
}

}  // namespace

std::optional<std::string> contentDigest(int folder, const std::string& name) {
    Context context;
    if (!context.md || EVP_DigestInit_ex(context.md.get(), EVP_sha256(), nullptr) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    if (!addEntry(context, folder, name, 0)) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.md.get(), digest, &size) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

}  // namespace tesset::platform
