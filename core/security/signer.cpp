/*
 * Turns a Signer into the words shown to the user and decides which kinds count as trusted. The
 * wording is chosen by kind, with team, name or text filled in where that kind carries them, and
 * the result passes through the display filter before it leaves.
 */
#include "core/security/signer.h"

#include "core/foundation/display_texts.h"

namespace tesset {

namespace {

std::string unfiltered(const Signer& signer) {
    const auto& [kind, team, name, text] = signer;
    switch (kind) {
        case Signer::Kind::appStore: return "App Store";
        // The certificate name wins; with only team "AB12" the label is "Developer ID AB12".
        case Signer::Kind::developerID: return name ? *name : "Developer ID " + team.value_or("");
        case Signer::Kind::otherCertificate: return "Certificate: " + name.value_or("unknown");
        case Signer::Kind::broken: return "Signature doesn't match the program";
        case Signer::Kind::privateFolder: return "Not checked (it's in " + text + ", which Mivane never opens)";
        case Signer::Kind::apple: return "Apple";
        case Signer::Kind::adHoc: return "No certificate (ad hoc)";
        case Signer::Kind::unsignedCode: return "Not signed";
        case Signer::Kind::missing: return "Program missing";
        case Signer::Kind::unreadable: return "Not checked (only an administrator can read it)";
    }
    // Reached only if the kind holds a value outside the enum.
    return "Not signed";
}

}  // namespace

// Certificate names come with the program: shown filtered.
std::string Signer::label() const { return DisplayTexts::shown(unfiltered(*this)); }

bool Signer::isTrusted() const {
    return kind == Kind::appStore || kind == Kind::developerID || kind == Kind::apple;
}

}  // namespace tesset
