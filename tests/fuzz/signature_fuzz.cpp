// A release's signature as the feed carries it: Base64 text, then an Ed25519 check of the signed text.
#include "core/foundation/base64.h"
#include "core/updates/ed25519.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tesset;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Base64 of the signature, the signed text and a key, apart at NULs.
    const auto parts = fuzz::pieces(fuzz::text(data, size), 3);
    static const Ed25519::PublicKey fixed = Ed25519::PrivateKey::fromRaw(std::string(32, '\7'))->publicKey();
    const auto signature = Base64::decode(parts[0]);
    if (!signature) return 0;
    (void)Ed25519::isValidSignature(fixed, *signature, parts[1]);
    if (const auto key = Ed25519::PublicKey::fromRaw(parts[2])) (void)Ed25519::isValidSignature(*key, *signature, parts[1]);
    return 0;
}
