#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesset::Ed25519 {

// A 32-byte raw Ed25519 public key.
struct PublicKey {
    std::array<uint8_t, 32> raw{};
    // Absent unless exactly 32 bytes that the library takes as a key.
    static std::optional<PublicKey> fromRaw(std::string_view bytes);
    bool operator==(const PublicKey&) const = default;
};

// A 32-byte raw Ed25519 private key (the seed); only release tooling holds one.
struct PrivateKey {
    std::array<uint8_t, 32> raw{};
    static std::optional<PrivateKey> fromRaw(std::string_view bytes);
    // A new random key; throws tesset::Error when the library fails.
    static PrivateKey generate();
    PublicKey publicKey() const;
};

// Whether `signature` (64 raw bytes) is a valid signature of `message` under the key; never throws.
bool isValidSignature(const PublicKey& key, std::string_view signature, std::string_view message);
// The 64 raw signature bytes; throws tesset::Error when the library fails.
std::string sign(const PrivateKey& key, std::string_view message);

}  // namespace tesset::Ed25519
