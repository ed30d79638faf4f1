#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Recognises file names that look like keys, tokens, wallets or other credential files.
namespace tesset::CredentialNames {

const std::set<std::string>& exactNames();
const std::vector<std::string>& prefixes();
const std::vector<std::string>& suffixes();
const std::vector<std::string>& fragments();
inline constexpr int64_t largestKeyBytes = 65536;

// The name test alone.
bool matches(std::string_view name);
// The name test, then the size rule for names whose only key-like word is ".key".
bool matches(std::string_view name, int64_t bytes);
// The name test on the last component; the size rule applies only to a regular file (lstat).
bool matchesFileAt(const std::filesystem::path& url);

// UTF-8 bytes with A-Z lowered; absent as soon as a byte is 128 or above.
std::optional<std::string> asciiLowercased(std::string_view name);
bool matchesASCII(std::string_view lowercasedBytes);
bool matchesUnicode(std::string_view name);
bool onlyItsExtensionSaysKey(std::string_view name);
bool contains(std::string_view bytes, std::string_view part);

}  // namespace tesset::CredentialNames
