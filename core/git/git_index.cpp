#include "core/git/git_index.h"

#include <openssl/evp.h>

#include <cstring>

namespace tesset {

namespace {

constexpr size_t hashSize = 20;
constexpr size_t fixedSize = 62;  // stat data, mode, object name and flags
constexpr uint16_t nameMask = 0x0fff;

uint32_t word(std::string_view bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

uint16_t half(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
}

bool checksumHolds(std::string_view bytes) {
    const size_t end = bytes.size() - hashSize;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    return EVP_Digest(bytes.data(), end, digest, &digestSize, EVP_sha1(), nullptr) == 1 && digestSize == hashSize &&
           std::memcmp(digest, bytes.data() + end, hashSize) == 0;
}

// Version 4's count of bytes to drop from the end of the previous path, as git encodes it (each
// further byte adds one before shifting); absent past the end or beyond any path's length.
std::optional<size_t> stripLength(std::string_view bytes, size_t& at, size_t end) {
    if (at >= end) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(bytes[at++]);
    uint64_t strip = c & 127;
    while (c & 128) {
        if (at >= end || strip > (1u << 20)) return std::nullopt;
        c = static_cast<unsigned char>(bytes[at++]);
        strip = ((strip + 1) << 7) | (c & 127);
    }
    return static_cast<size_t>(strip);
}

// The root entry of a cache of trees ("TREE"): an empty path, the count of entries it covers (-1
// when it was invalidated), the count of its subtrees and, when valid, its object name.
std::optional<std::string> cachedRootTree(std::string_view data, size_t entries) {
    if (data.empty() || data[0] != '\0') return std::nullopt;
    const size_t space = data.find(' ', 1);
    const size_t line = data.find('\n', 1);
    if (space == std::string_view::npos || line == std::string_view::npos || space > line) return std::nullopt;
    const std::string_view count = data.substr(1, space - 1);
    if (count.empty() || count.size() > 10 || count.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (std::stoull(std::string(count)) != entries || data.size() - (line + 1) < hashSize) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = line + 1; i < line + 1 + hashSize; ++i) {
        const auto byte = static_cast<uint8_t>(data[i]);
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

}  // namespace

std::optional<GitIndex> GitIndex::parse(std::string_view bytes) {
    if (bytes.size() < 12 + hashSize || bytes.size() > sizeLimit || bytes.substr(0, 4) != "DIRC") return std::nullopt;
    const uint32_t version = word(bytes, 4);
    if (version < 2 || version > 4 || !checksumHolds(bytes)) return std::nullopt;
    const size_t end = bytes.size() - hashSize;
    const uint32_t count = word(bytes, 8);
    GitIndex index;
    size_t at = 12;
    size_t pathBytes = 0;
    std::string_view previous;  // the last path added, set again after each addition moves the paths
    bool intended = false;      // an entry only intended to be added: in no tree yet
    // Each entry takes at least 62 bytes, so a count larger than the file stops at its end.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t begin = at;
        if (end - at < fixedSize) return std::nullopt;
        const uint32_t mode = word(bytes, at + 24);
        const Stamp stamp{word(bytes, at + 8), word(bytes, at + 36), (mode & 0170000) == 0160000};
        const uint16_t flags = half(bytes, at + 60);
        at += fixedSize;
        if (flags & 0x4000) {
            if (version < 3 || end - at < 2) return std::nullopt;
            if (half(bytes, at) & ~0x2000) return std::nullopt;  // skip-worktree (a sparse work tree) or unknown
            intended = intended || (half(bytes, at) & 0x2000);
            at += 2;
        }
        std::string path;
        if (version == 4) {
            const auto strip = stripLength(bytes, at, end);
            if (!strip || *strip > previous.size()) return std::nullopt;
            const size_t nul = bytes.find('\0', at);
            if (nul == std::string_view::npos || nul >= end) return std::nullopt;
            const size_t kept = previous.size() - *strip;
            if (kept + (nul - at) > sizeLimit - pathBytes) return std::nullopt;
            path.reserve(kept + (nul - at));
            path.append(previous.substr(0, kept)).append(bytes.substr(at, nul - at));
            at = nul + 1;
        } else {
            const size_t nul = bytes.find('\0', at);
            if (nul == std::string_view::npos || nul >= end) return std::nullopt;
            path = bytes.substr(at, nul - at);
            // Entries are padded with 1 to 8 NULs to a multiple of eight bytes.
            at = begin + ((nul - begin + 8) & ~static_cast<size_t>(7));
            if (at > end) return std::nullopt;
        }
        // git takes the name's length from the flags (all ones: as long as the name runs); a name
        // ending elsewhere would be read as another path than git reads.
        if ((flags & nameMask) != std::min<size_t>(path.size(), nameMask)) return std::nullopt;
        if (path.empty() || (mode & 0170000) == 0040000) return std::nullopt;  // a sparse folder entry
        pathBytes += path.size();
        if ((mode & 0170000) == 0160000) index.submodules.push_back(path);
        index.paths.push_back(std::move(path));
        index.stamps.push_back(stamp);
        previous = index.paths.back();
    }
    // Extensions: an upper-case first letter marks one that may be skipped.
    while (at < end) {
        if (end - at < 8 || bytes[at] < 'A' || bytes[at] > 'Z') return std::nullopt;
        const size_t size = word(bytes, at + 4);
        if (size > end - at - 8) return std::nullopt;
        if (bytes.substr(at, 4) == "TREE" && !intended) index.rootTree = cachedRootTree(bytes.substr(at + 8, size), count);
        at += 8 + size;
    }
    return index;
}

}  // namespace tesset
