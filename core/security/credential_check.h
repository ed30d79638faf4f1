#pragma once
#include "core/foundation/iso_date.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// A file whose name suggests a secret, lying loose at the top of the home folder or under Downloads.
struct CredentialFinding {
    enum class Kind { sshKey, environment, keyOrCertificate, passwordDatabase, wallet, credentials };

    std::string path;
    std::string name;
    std::string place;  // "Your home folder" or "Downloads"
    Kind kind = Kind::credentials;
    int64_t bytes = 0;
    std::optional<Date> modified;

    const std::string& id() const { return path; }
    bool operator==(const CredentialFinding&) const = default;
};

inline constexpr std::array<CredentialFinding::Kind, 6> allCredentialKinds{
    CredentialFinding::Kind::sshKey,          CredentialFinding::Kind::environment, CredentialFinding::Kind::keyOrCertificate,
    CredentialFinding::Kind::passwordDatabase, CredentialFinding::Kind::wallet,     CredentialFinding::Kind::credentials};
std::string toString(CredentialFinding::Kind kind);
std::optional<CredentialFinding::Kind> parseCredentialKind(std::string_view raw);
std::string label(CredentialFinding::Kind kind);
std::string advice(CredentialFinding::Kind kind);

// Decides from names and metadata alone: never opens a file, never follows a link.
namespace CredentialCheck {

struct Result {
    std::vector<CredentialFinding> findings;
    bool incomplete = false;  // the Downloads walk stopped at the file limit
    bool operator==(const Result&) const = default;
};

const std::vector<std::string>& sshKeys();
const std::vector<std::string>& keySuffixes();
const std::vector<std::string>& templates();
const std::set<std::string>& dataExtensions();
const std::set<std::string>& skippedFolders();

std::optional<CredentialFinding::Kind> kind(const std::string& name, const std::set<std::string>& siblings, int64_t bytes);
Result scan(const std::filesystem::path& home, const std::optional<std::filesystem::path>& downloads, int64_t fileLimit);
// By place, then path, both by Unicode scalar values; stable.
std::vector<CredentialFinding> sorted(std::vector<CredentialFinding> findings);

}  // namespace CredentialCheck

}  // namespace tesset
