#include "core/security/signer.h"

namespace tesset {

std::string Signer::label() const {
    switch (kind) {
        case Kind::appStore: return "App Store";
        case Kind::developerID: return name ? *name : "Developer ID " + team.value_or("");
        case Kind::otherCertificate: return "Certificate: " + name.value_or("unknown");
        case Kind::broken: return "Signature doesn't match the program";
        case Kind::privateFolder: return "Not checked (it's in " + text + ", which Mivane never opens)";
        case Kind::apple: return "Apple";
        case Kind::adHoc: return "No certificate (ad hoc)";
        case Kind::unsignedCode: return "Not signed";
        case Kind::missing: return "Program missing";
        case Kind::unreadable: return "Not checked (only an administrator can read it)";
    }
    return "Not signed";
}

bool Signer::isTrusted() const {
    return kind == Kind::appStore || kind == Kind::developerID || kind == Kind::apple;
}

}  // namespace tesset
