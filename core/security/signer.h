/*
 * Describes who signed a program as a plain value: a kind plus the details that kind carries. The
 * static functions build each kind with only its own fields filled, and the label and trust check
 * then work from the kind. Other code can switch on the kind directly.
 */
#pragma once
#include <optional>
#include <string>

namespace tesset {

// Who vouches for a program on disk.
struct Signer {
    enum class Kind { appStore, developerID, otherCertificate, broken, privateFolder, apple, adHoc, unsignedCode, missing, unreadable };

    // A Signer that nobody filled in therefore reads as unsigned, not as trusted.
    Kind kind = Kind::unsignedCode;
    std::optional<std::string> team;  // appStore, developerID, otherCertificate
    std::optional<std::string> name;  // developerID, otherCertificate
    std::string text;                 // broken: the platform's message; privateFolder: the area's name

    // The factories fill the fields by position: kind, team, name, text. Reordering the fields
    // would break them, as well as the structured binding that builds the label.
    static Signer appStore(std::optional<std::string> team) { return {Kind::appStore, std::move(team), std::nullopt, {}}; }
    static Signer developerID(std::optional<std::string> team, std::optional<std::string> name) {
        return {Kind::developerID, std::move(team), std::move(name), {}};
    }
    static Signer otherCertificate(std::optional<std::string> team, std::optional<std::string> name) {
        return {Kind::otherCertificate, std::move(team), std::move(name), {}};
    }
    static Signer broken(std::string message) { return {Kind::broken, std::nullopt, std::nullopt, std::move(message)}; }
    static Signer privateFolder(std::string area) { return {Kind::privateFolder, std::nullopt, std::nullopt, std::move(area)}; }
    static Signer apple() { return {Kind::apple, std::nullopt, std::nullopt, {}}; }
    static Signer adHoc() { return {Kind::adHoc, std::nullopt, std::nullopt, {}}; }
    static Signer notSigned() { return {Kind::unsignedCode, std::nullopt, std::nullopt, {}}; }
    static Signer missing() { return {Kind::missing, std::nullopt, std::nullopt, {}}; }
    static Signer unreadable() { return {Kind::unreadable, std::nullopt, std::nullopt, {}}; }

    // The text shown inside sentences.
    std::string label() const;
    // App Store, Developer ID and Apple.
    bool isTrusted() const;

    // Compares the details too, so two broken signatures with different messages are unequal.
    bool operator==(const Signer&) const = default;
};

}  // namespace tesset
