#pragma once
#include "core/foundation/cancel_flag.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tesset::FileHasher {

// Bytes read at a time: chosen from the processor's second-level cache, so that a chunk is still in
// it when the hash reads it after the copy out of the page cache.
size_t readBytes();
// Lower-case hexadecimal SHA-256 of a file's contents, read in readBytes() chunks. Absent when the file
// can't be opened or read to its end, or when `cancel` is set before the last chunk.
std::optional<std::string> sha256(const std::filesystem::path& url, const CancelFlag* cancel = nullptr);
// The same of a file its caller opened (read from its current offset; it stays open): callers that
// open relative to a folder, without following a link, hash what they opened.
std::optional<std::string> sha256Open(int fd, const CancelFlag* cancel = nullptr);
// The same digest text of bytes in memory (a separate name: a string would also convert to a path).
std::string sha256Data(std::string_view data);
// The 32 bytes of that digest, for callers that compare many digests and show few of them; absent
// when the digest couldn't be made.
using Digest = std::array<unsigned char, 32>;
std::optional<Digest> sha256Digest(std::string_view data);
// A digest as its lower-case hexadecimal text.
std::string hexText(const Digest& digest);

// SHA-256 of bytes given piece by piece, for callers that read them themselves.
class Sha256 {
public:
    Sha256();
    // False once a piece couldn't be taken; the digest is then absent.
    bool add(const void* bytes, size_t size);
    // The digest text of what was added; absent when it couldn't be made.
    std::optional<std::string> finish();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
    bool ok_;
};

}  // namespace tesset::FileHasher
