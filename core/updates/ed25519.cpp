/*
 * Makes, loads and uses Ed25519 keys through OpenSSL's EVP calls. Keys are kept as raw 32-byte
 * arrays; the operations work on short-lived EVP objects that a unique_ptr frees however the call
 * ends. Failures while making keys or signing go to fail and throw, a refused public key gives an
 * absent value, and a failed verification gives false. These ways out empty OpenSSL's error queue,
 * so no stale entry is left for a later call on the thread.
 */
#include "core/updates/ed25519.h"

#include "core/foundation/error.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace tesset::Ed25519 {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Null when the library refuses the bytes, so callers test the result before use.
Key publicKey(const std::array<uint8_t, 32>& raw) {
    return Key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}
Key privateKey(const std::array<uint8_t, 32>& raw) {
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
}

// The argument completes the sentence: "make a key" gives "The signing library couldn't make a
// key."
[[noreturn]] void fail(const char* what) {
    ERR_clear_error();
    throw Error(std::string("The signing library couldn't ") + what + ".");
}

}  // namespace

std::optional<PublicKey> PublicKey::fromRaw(std::string_view bytes) {
    if (bytes.size() != 32) return std::nullopt;
    PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.raw.begin());
    if (!Ed25519::publicKey(key.raw)) {
        ERR_clear_error();
        return std::nullopt;
    }
    return key;
}

std::optional<PrivateKey> PrivateKey::fromRaw(std::string_view bytes) {
    // Any 32 bytes can serve as an Ed25519 seed, so length is the only check, unlike for a public
    // key.
    if (bytes.size() != 32) return std::nullopt;
    PrivateKey key;
    std::copy(bytes.begin(), bytes.end(), key.raw.begin());
    return key;
}

PrivateKey PrivateKey::generate() {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_keygen(context.get(), &made) <= 0) {
        fail("make a key");
    }
    // Owned from here on, so a throw from the read below still frees it.
    Key key(made);
    PrivateKey out;
    size_t length = out.raw.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), out.raw.data(), &length) <= 0 || length != 32) fail("read a key");
    return out;
}

PublicKey PrivateKey::publicKey() const {
    Key key = privateKey(raw);
    PublicKey out;
    // Goes in as the buffer's size and comes back as the bytes written, so it is checked again
    // after the call.
    size_t length = out.raw.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out.raw.data(), &length) <= 0 || length != 32) {
        fail("derive a public key");
    }
    return out;
}

bool isValidSignature(const PublicKey& key, std::string_view signature, std::string_view message) {
    if (signature.size() != 64) return false;
    Key pkey = Ed25519::publicKey(key.raw);
    Context context(EVP_MD_CTX_new());
    // Each step runs only if the one before succeeded, so a null key or context never reaches the
    // verify calls. The digest is null because Ed25519 does its own hashing.
    bool valid = pkey && context &&
                 EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                 EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size()) == 1;
    ERR_clear_error();
    return valid;
}

std::string sign(const PrivateKey& key, std::string_view message) {
    Key pkey = privateKey(key.raw);
    Context context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    size_t length = signature.size();
    if (!pkey || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != 64) {
        fail("sign the release");
    }
    return signature;
}

}  // namespace tesset::Ed25519
