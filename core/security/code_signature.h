#pragma once
#include "core/security/signer.h"
#include "platform/code_signing.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tesset::CodeSignature {

// Requirement texts of the signer checks.
inline constexpr const char* appleRequirement = "anchor apple";
inline constexpr const char* macAppStoreRequirement =
    "anchor apple generic and certificate leaf[field.1.2.840.113635.100.6.1.9]";
inline constexpr const char* iosAppStoreRequirement =
    "anchor apple generic and certificate leaf[subject.CN] = \"Apple iPhone OS Application Signing\"";
inline constexpr const char* developerIDRequirement =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13]";
inline constexpr const char* notarizedRequirement = "notarized";

// Validation without sealed resources (cheap) and with them; never over the network.
inline constexpr uint32_t quickFlags =
    platform::SigningFlags::noNetworkAccess | platform::SigningFlags::doNotValidateResources;
inline constexpr uint32_t resourceFlags = platform::SigningFlags::noNetworkAccess;

// Who signed the program at the path. Never `privateFolder`: callers that know the protection
// policy decide that before they ask. Safe to call from several threads.
Signer signer(const std::filesystem::path& path, const platform::CodeSigning& signing);
Signer signer(const std::filesystem::path& path);

bool hasNotarizationTicket(const std::filesystem::path& path, const platform::CodeSigning& signing);
bool hasNotarizationTicket(const std::filesystem::path& path);

// The statuses that mean sealed resources were changed or are missing.
const std::set<int32_t>& resourceErrors();

// The platform's sentence when the app's sealed resources don't match; absent otherwise.
std::optional<std::string> resourceProblem(const std::filesystem::path& path, const platform::CodeSigning& signing);
std::optional<std::string> resourceProblem(const std::filesystem::path& path);

// The platform's message for a status, or "error " and the status.
std::string message(int32_t status, const platform::CodeSigning& signing);

}  // namespace tesset::CodeSignature
