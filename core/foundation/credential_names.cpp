/*
 * Decides from a file's name, and in one case its size, whether it looks like a credential. The
 * name tests end in one matcher over lower-cased text: plain ASCII names are lowered byte by byte,
 * others go through Text::foldKey first. The four lists feed both the matcher's comparisons and
 * its lookup tables, which are built once at first use. The size rule runs after a name has
 * matched and can only take that match back.
 */
#include "core/foundation/credential_names.h"

#include "core/foundation/paths.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

#include <bitset>

namespace tesset::CredentialNames {

// Entries in all four lists must be lower case and at least two bytes long: the matcher compares
// them with lowered text and reads a byte pair from each.
const std::set<std::string>& exactNames() {
    static const std::set<std::string> names{"credentials", ".netrc", ".npmrc", ".pypirc", ".git-credentials",
                                             "wallet.dat"};
    return names;
}

const std::vector<std::string>& prefixes() {
    static const std::vector<std::string> list{".env", "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
    return list;
}

const std::vector<std::string>& suffixes() {
    static const std::vector<std::string> list{".pem", ".key", ".p12",  ".pfx", ".keystore", ".jks",  ".kdbx",
                                               ".gpg", ".asc", ".ppk", ".p8",  "_token",    ".token"};
    return list;
}

const std::vector<std::string>& fragments() {
    static const std::vector<std::string> list{"wallet",  "keystore", "secret",  "private-key", "private_key",
                                               "privatekey", "apikey", "api-key", "api_key",     "auth_token",
                                               "credential"};
    return list;
}

bool contains(std::string_view bytes, std::string_view part) { return bytes.find(part) != std::string_view::npos; }

// One rule set serves both paths: on ASCII bytes and on precomposed, lower-cased text the
// entries compare the same way.
static bool matchesLowered(std::string_view lowered) {
    // Called for every file a walk counts, so most names are turned away by a few table lookups:
    // an exact name or a prefix must begin with one of a few byte pairs, a suffix end with one,
    // and a fragment begin with one somewhere.
    if (lowered.size() < 2) return false;
    // Going through unsigned char keeps the pair within 0 to 65535, the size of the bitsets; ".e"
    // gives 46 * 256 + 101 = 11877.
    const auto pairAt = [](std::string_view text, size_t at) {
        const auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(text[i])); };
        return byte(at) << 8 | byte(at + 1);
    };
    struct Pairs {
        std::bitset<65536> heads, tails, inner;
    };
    static const Pairs pairs = [&] {
        Pairs made;
        for (const auto& name : exactNames()) made.heads.set(pairAt(name, 0));
        for (const auto& p : prefixes()) made.heads.set(pairAt(p, 0));
        for (const auto& s : suffixes()) made.tails.set(pairAt(s, s.size() - 2));
        for (const auto& f : fragments()) made.inner.set(pairAt(f, 0));
        made.inner.set(pairAt("private", 0));
        return made;
    }();
    // A hit here only admits the name to the real comparisons: ".editorconfig" shares ".e" with
    // ".env" but matches no entry.
    if (pairs.heads.test(pairAt(lowered, 0))) {
        for (const auto& name : exactNames())
            if (lowered == name) return true;
        for (const auto& p : prefixes())
            if (lowered.starts_with(p)) return true;
    }
    if (pairs.tails.test(pairAt(lowered, lowered.size() - 2)))
        for (const auto& s : suffixes())
            if (lowered.ends_with(s)) return true;
    bool inner = false;
    for (size_t i = 0; i + 1 < lowered.size() && !inner; ++i) inner = pairs.inner.test(pairAt(lowered, i));
    if (!inner) return false;
    for (const auto& f : fragments())
        if (contains(lowered, f)) return true;
    // Catches the two words apart and in either order, as in "key_private.txt", which holds none
    // of the fragments.
    return contains(lowered, "private") && contains(lowered, "key");
}

std::optional<std::string> asciiLowercased(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        if (c >= 128) return std::nullopt;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    return out;
}

bool matchesASCII(std::string_view lowercasedBytes) { return matchesLowered(lowercasedBytes); }

bool matchesUnicode(std::string_view name) { return matchesLowered(Text::foldKey(name)); }

bool matches(std::string_view name) {
    // Most names are short ASCII: lower them on the stack, no allocation per file.
    char lowered[256];
    if (name.size() <= sizeof lowered) {
        size_t used = 0;
        for (unsigned char c : name) {
            if (c >= 128) break;
            lowered[used++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        }
        // A byte of 128 or above stops the loop, so `used` falls short of the size and the whole
        // name is folded instead.
        if (used == name.size()) return matchesLowered(std::string_view(lowered, used));
        return matchesUnicode(name);
    }
    if (auto lowered = asciiLowercased(name)) return matchesASCII(*lowered);
    return matchesUnicode(name);
}

// "slides.key" leaves "slides", which says nothing, and gives true; "secret.key" leaves "secret",
// which matches by itself, and gives false.
bool onlyItsExtensionSaysKey(std::string_view name) {
    const std::string lowered = Text::foldKey(name);
    if (!lowered.ends_with(".key")) return false;
    const std::string rest = lowered.substr(0, lowered.size() - 4);
    if (matchesUnicode(rest)) return false;
    // With ".key" cut off, a bare "private" passes no rule of the matcher, so it is tested here to
    // keep "private.key" out of the size rule.
    return !contains(rest, "private");
}

bool matches(std::string_view name, int64_t bytes) {
    if (!matches(name)) return false;
    // "slides.key" still matches at 65536 bytes but not at 65537, while "secret.key" matches at
    // any size.
    if (bytes <= largestKeyBytes) return true;
    return !onlyItsExtensionSaysKey(name);
}

bool matchesFileAt(const std::filesystem::path& url) {
    // The name the path really ends in: "…/.ssh/." names ".ssh", not ".".
    const std::string name = Paths::lastComponent(Paths::standardized(url.native()));
    if (!matches(name)) return false;
    if (!onlyItsExtensionSaysKey(name)) return true;
    struct stat st {};
    // A file that can't be examined keeps its match, as does a link or a folder; only a regular
    // file above the limit is let off.
    if (::lstat(url.c_str(), &st) != 0) return true;
    return !(S_ISREG(st.st_mode) && st.st_size > largestKeyBytes);
}

}  // namespace tesset::CredentialNames
