/*
 * Finds files whose names suggest a secret, directly in the home folder and in the tree under
 * Downloads. The scan lists names, drops those that fail a name test, and reads the metadata of
 * the rest; an ordered chain of rules then gives each regular file a kind or rejects it. The walk
 * under Downloads ends early at a limit on entries, which the result reports. Either way the
 * findings come back sorted.
 */
#include "core/security/credential_check.h"

#include "core/foundation/credential_names.h"
#include "core/foundation/file_system.h"
#include "core/foundation/text.h"
#include "core/foundation/enum_table.h"
#include "platform/package_folder.h"

#include <algorithm>
#include <sys/stat.h>

namespace tesset {

namespace fs = std::filesystem;
using Kind = CredentialFinding::Kind;

namespace {
// One table serves both directions, so changing a text here also changes which stored values
// parse.
constexpr auto kinds = enumTable<Kind>({{Kind::sshKey, "sshKey"},
                                        {Kind::environment, "environment"},
                                        {Kind::keyOrCertificate, "keyOrCertificate"},
                                        {Kind::passwordDatabase, "passwordDatabase"},
                                        {Kind::wallet, "wallet"},
                                        {Kind::credentials, "credentials"}});
}  // namespace

std::string toString(Kind kind) { return kinds.raw(kind); }
std::optional<Kind> parseCredentialKind(std::string_view raw) { return kinds.parse(raw); }

std::string label(Kind kind) {
    switch (kind) {
        case Kind::sshKey: return "SSH private key";
        case Kind::environment: return "Environment file (.env)";
        case Kind::keyOrCertificate: return "Key or certificate";
        case Kind::passwordDatabase: return "Password database";
        case Kind::wallet: return "Wallet";
        case Kind::credentials: return "Credentials or token";
    }
    return "";
}

std::string advice(Kind kind) {
    switch (kind) {
        case Kind::sshKey: return "Keep SSH keys in ~/.ssh, where only you can read them, or in your password manager.";
        case Kind::environment: return "Keep it in its project folder, ignored by git, or put its values in your password manager.";
        case Kind::keyOrCertificate: return "Keep it in Keychain or your password manager, or on an encrypted disk image.";
        case Kind::passwordDatabase: return "Keep it in one place you back up, not in Downloads or loose in your home folder.";
        case Kind::wallet: return "Keep it on an encrypted disk image or a hardware wallet, and back it up.";
        case Kind::credentials: return "Keep it in Keychain or your password manager.";
    }
    return "";
}

namespace CredentialCheck {

// Matched as prefixes, so "id_rsa_work" counts as well as "id_rsa".
const std::vector<std::string>& sshKeys() {
    static const std::vector<std::string> list{"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
    return list;
}
const std::vector<std::string>& keySuffixes() {
    static const std::vector<std::string> list{".pem", ".key", ".p12", ".pfx", ".keystore", ".jks", ".ppk", ".p8"};
    return list;
}
// Endings that mark an environment file as a pattern to fill in: ".env.example" is no finding,
// while ".env.local" is.
const std::vector<std::string>& templates() {
    static const std::vector<std::string> list{".example", ".sample", ".template", ".dist", ".defaults"};
    return list;
}
// Written without the dot, because kind strips it before the lookup.
const std::set<std::string>& dataExtensions() {
    static const std::set<std::string> set{"json", "txt", "yaml", "yml", "toml", "csv", "ini", "conf",
                                           "cfg",  "properties", "xml", "dat", "bak", "backup", "env", "plist"};
    return set;
}
const std::set<std::string>& skippedFolders() {
    static const std::set<std::string> set{"node_modules", ".git"};
    return set;
}

namespace {

// Names that asciiLowercased can convert use the ASCII matcher; the others go unchanged to the
// Unicode one.
bool passesNameTest(const std::string& name) {
    if (auto ascii = CredentialNames::asciiLowercased(name)) return CredentialNames::matchesASCII(*ascii);
    return CredentialNames::matchesUnicode(name);
}

bool endsWithAny(const std::string& text, const std::vector<std::string>& endings) {
    return std::any_of(endings.begin(), endings.end(), [&](const std::string& e) { return Text::endsWith(text, e); });
}
bool startsWithAny(const std::string& text, const std::vector<std::string>& starts) {
    return std::any_of(starts.begin(), starts.end(), [&](const std::string& s) { return Text::startsWith(text, s); });
}

std::optional<CredentialFinding> finding(const fs::path& path, const std::string& name, const std::string& place,
                                         const std::set<std::string>& siblings) {
    struct stat st {};
    // The metadata is that of the entry itself, so a link is no regular file and is dropped, as
    // are folders and files that vanished since the listing.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto found = kind(name, siblings, static_cast<int64_t>(st.st_size));
    if (!found) return std::nullopt;
    return CredentialFinding{path.string(), name, place, *found, static_cast<int64_t>(st.st_size),
                             IsoDate::fromUnix(st.st_mtim.tv_sec)};
}

}  // namespace

// The first rule that applies decides, so the order is part of the meaning: exclusions come first,
// then telling beginnings and endings, then words found anywhere in the name. Siblings are the
// other names in the same folder, spelled as listed.
std::optional<Kind> kind(const std::string& name, const std::set<std::string>& siblings, int64_t bytes) {
    if (!passesNameTest(name)) return std::nullopt;
    // Normalizing first lets composed and decomposed accents compare alike.
    const std::string lower = Text::lowercased(Text::nfc(name));
    auto ends = [&](std::string_view e) { return Text::endsWith(lower, e); };
    auto has = [&](std::string_view part) { return Text::contains(lower, part); };
    // A public key is no secret. This must come before the SSH prefixes, which "id_rsa.pub" would
    // match.
    if (ends(".pub")) return std::nullopt;
    if (Text::startsWith(lower, ".env") && endsWithAny(lower, templates())) return std::nullopt;
    // A signature lies beside the file it signs: "tool.zip.asc" is dropped when "tool.zip" is in
    // the folder. Without that neighbour it goes on and can count as a key.
    if (ends(".asc") && Text::characterCount(name) >= 4) {
        std::string signedFile = name;
        // The name without its last four characters (".asc" is four single-byte characters).
        signedFile.resize(signedFile.size() - 4);
        if (siblings.contains(signedFile)) return std::nullopt;
    }
    // A .gpg file is often just an encrypted document, so its name must also speak of a key.
    if (ends(".gpg") && !has("key") && !has("secring") && !has("private")) return std::nullopt;
    // Presentations use the same ending, so the size tells them from keys, which are small.
    if (ends(".key") && bytes > CredentialNames::largestKeyBytes) return std::nullopt;
    const std::string extension = fs::path(lower).extension().string();
    // Names without an extension count as data, and ".env" is one of them, as a single leading dot
    // starts no extension. The empty case must be tested first, because substr(1) throws on an
    // empty string.
    const bool dataLike = extension.empty() || dataExtensions().contains(extension.substr(1));
    if (startsWithAny(lower, sshKeys())) return Kind::sshKey;
    if (Text::startsWith(lower, ".env")) return Kind::environment;
    if (ends(".kdbx")) return Kind::passwordDatabase;
    if (lower == "wallet.dat" || ends(".wallet")) return Kind::wallet;
    // The word alone is a weak hint, so the extension decides: "wallet-old.txt" is a wallet,
    // "wallet.png" is nothing. Both answers end the search here.
    if (has("wallet")) return dataLike ? std::optional(Kind::wallet) : std::nullopt;
    if (endsWithAny(lower, keySuffixes())) return Kind::keyOrCertificate;
    if (ends(".gpg") || ends(".asc")) return Kind::keyOrCertificate;
    if (has("keystore") || has("private")) return dataLike ? std::optional(Kind::keyOrCertificate) : std::nullopt;
    if (CredentialNames::exactNames().contains(lower) || ends("_token")) return Kind::credentials;
    // The last resort for names that passed the name test but met no rule above: with a data-like
    // extension, or none, they count as credentials.
    if (ends(".token") || dataLike) return Kind::credentials;
    return std::nullopt;
}

// Strings compare byte by byte, which for UTF-8 is the order of scalar values. "Downloads"
// therefore comes before "Your home folder".
std::vector<CredentialFinding> sorted(std::vector<CredentialFinding> findings) {
    std::stable_sort(findings.begin(), findings.end(), [](const CredentialFinding& a, const CredentialFinding& b) {
        if (a.place != b.place) return a.place < b.place;
        return a.path < b.path;
    });
    return findings;
}

Result scan(const fs::path& home, const std::optional<fs::path>& downloads, int64_t fileLimit) {
    std::vector<CredentialFinding> findings;
    {
        // Only the top level of the home folder is read, and its entries don't count towards
        // fileLimit.
        auto names = FileSystem::childNames(home);
        std::set<std::string> siblings(names.begin(), names.end());
        for (const auto& name : names) {
            // Repeats the test that kind makes, to spare a metadata call for names that can't
            // match.
            if (!passesNameTest(name)) continue;
            if (auto found = finding(home / name, name, "Your home folder", siblings)) findings.push_back(*found);
        }
    }
    // An explicit stack replaces recursion, so deep folder trees don't use up the call stack.
    std::vector<fs::path> stack{downloads ? *downloads : home / "Downloads"};
    int64_t count = 0;
    while (!stack.empty()) {
        fs::path folder = stack.back();
        stack.pop_back();
        auto names = FileSystem::childNames(folder);
        std::set<std::string> siblings(names.begin(), names.end());
        for (const auto& name : names) {
            // Tested before counting, so exactly fileLimit entries still make a complete scan;
            // with a limit of 2, the third entry stops it. Folders and names that don't match
            // count too, and the findings so far are kept.
            if (count >= fileLimit) return {sorted(std::move(findings)), true};
            ++count;
            fs::path entry = folder / name;
            struct stat st {};
            // Links aren't followed, so a link to a parent folder can't send the walk in circles.
            if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                // A folder whose package state is unknown is walked like a plain one. A package
                // counts as a single entry and its contents are left alone.
                if (platform::isPackage(entry).value_or(false) || skippedFolders().contains(name)) continue;
                stack.push_back(entry);
                continue;
            }
            if (!passesNameTest(name)) continue;
            if (auto found = finding(entry, name, "Downloads", siblings)) findings.push_back(*found);
        }
    }
    return {sorted(std::move(findings)), false};
}

}  // namespace CredentialCheck

}  // namespace tesset
