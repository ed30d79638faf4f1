/*
 * Hashes the body with SHA-1 and appends the raw 20-byte digest, not hex, so tests can build index
 * files by hand.
 */
#include "tests/support/git_index_bytes.h"

#include <openssl/evp.h>

namespace tesset::testing {

std::string withIndexChecksum(std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha1(), nullptr);
    std::string out(body);
    out.append(reinterpret_cast<const char*>(digest), size);
    return out;
}

}  // namespace tesset::testing
