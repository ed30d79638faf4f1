/*
 * Finds out who signed a program, whether it is notarized and whether its sealed resources still
 * match, by putting requirement texts and flags to a CodeSigning object. The three checks on a
 * path come in two forms: one takes the CodeSigning to ask, the other passes in the system's own.
 * The signer check goes from states that rule out a signature to ever more general signers, so
 * each step relies on those before it.
 */
#include "core/security/code_signature.h"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset::CodeSignature {

using platform::CodeSigning;

namespace {

// A requirement text that doesn't compile counts as not met. A status of 0 means the code is valid
// and also meets the requirement.
bool satisfies(const std::filesystem::path& path, const CodeSigning& signing, const std::string& requirement) {
    if (!signing.compiles(requirement)) return false;
    return signing.checkValidity(path, quickFlags, requirement) == 0;
}

// "Developer ID Application: Name (TEAM)" gives "Name".
std::string developerName(const std::string& summary) {
    std::string rest = summary;
    if (auto colon = rest.find(':'); colon != std::string::npos) rest = rest.substr(colon + 1);
    // Cuts at the last parenthesis, so one inside the name survives: "Developer ID Application:
    // Example (Europe) (TEAM)" gives "Example (Europe)".
    if (auto paren = rest.rfind('('); paren != std::string::npos) rest = rest.substr(0, paren);
    size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = rest.find_last_not_of(" \t");
    return rest.substr(begin, end - begin + 1);
}

}  // namespace

std::string message(int32_t status, const CodeSigning& signing) {
    if (auto text = signing.errorMessage(status)) return *text;
    return "error " + std::to_string(status);
}

Signer signer(const std::filesystem::path& path, const CodeSigning& signing) {
    struct stat st {};
    // Looks at the entry itself, so a link whose target is gone isn't missing here; the next test,
    // which follows it, reports it as unreadable.
    if (::lstat(path.c_str(), &st) != 0) return Signer::missing();
    // Follows links, as the readability test of the file manager does.
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) return Signer::unreadable();
    if (!signing.makesStaticCode(path)) return Signer::notSigned();

    // No requirement is passed yet: this asks just whether the signature holds, whoever made it.
    // The quick flags leave sealed resources out, which resourceProblem covers.
    int32_t status = signing.checkValidity(path, quickFlags, std::nullopt);
    if (status == platform::SigningStatus::unsignedCode) return Signer::notSigned();
    if (status != 0) return Signer::broken(message(status, signing));

    // Absent information becomes an empty record, so the requirement checks below still run, only
    // without a team or a name to report.
    auto info = signing.signingInformation(path).value_or(platform::SigningInformation{});
    // An ad hoc signature is valid but carries no certificate, so it is settled before the
    // requirements that ask about certificates.
    if (info.flags && (*info.flags & platform::SigningFlags::adHocSignature)) return Signer::adHoc();
    const auto& team = info.team;
    const auto& summary = info.leafSummary;

    // The first requirement met decides. Code that meets none of the four has a valid signature
    // from some other certificate.
    if (satisfies(path, signing, appleRequirement)) return Signer::apple();
    if (satisfies(path, signing, macAppStoreRequirement)) return Signer::appStore(team);
    if (satisfies(path, signing, iosAppStoreRequirement)) return Signer::appStore(team);
    if (satisfies(path, signing, developerIDRequirement)) {
        std::optional<std::string> name;
        if (summary) name = developerName(*summary);
        return Signer::developerID(team, name);
    }
    return Signer::otherCertificate(team, summary);
}

Signer signer(const std::filesystem::path& path) { return signer(path, platform::systemCodeSigning()); }

bool hasNotarizationTicket(const std::filesystem::path& path, const CodeSigning& signing) {
    if (!signing.makesStaticCode(path)) return false;
    return satisfies(path, signing, notarizedRequirement);
}

bool hasNotarizationTicket(const std::filesystem::path& path) {
    return hasNotarizationTicket(path, platform::systemCodeSigning());
}

const std::set<int32_t>& resourceErrors() {
    static const std::set<int32_t> statuses{-67057, -67056, -67055, -67054, -67053, -67023, -67016};
    return statuses;
}

std::optional<std::string> resourceProblem(const std::filesystem::path& path, const CodeSigning& signing) {
    if (!signing.makesStaticCode(path)) return std::nullopt;
    int32_t status = signing.checkValidity(path, resourceFlags, std::nullopt);
    // A status outside the set, 0 included, gives no text, so an absent result doesn't prove that
    // the signature is valid.
    if (resourceErrors().contains(status)) return message(status, signing);
    return std::nullopt;
}

std::optional<std::string> resourceProblem(const std::filesystem::path& path) {
    return resourceProblem(path, platform::systemCodeSigning());
}

}  // namespace tesset::CodeSignature
