/*
 * Checks how a program's code signature is turned into a Signer, and how notarization tickets and
 * changed resources are reported. A fake signing back-end, keyed by path, supplies status codes,
 * met requirements and certificate details, so each outcome can be staged without real
 * certificates. The fake also records the flags of each check, which lets the tests pin how costly
 * a check may be. The signer tests write real files as well, since whether a path exists and can
 * be read is part of the answer.
 */
#include "core/security/code_signature.h"
#include "tests/support/fake_code_signing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using platform::SigningInformation;

TEST(SignerTest, Labels) {
    struct Case {
        Signer signer;
        const char* label;
        bool trusted;
    };
    // Apple, App Store and Developer ID signers are the trusted ones in this table. A Developer ID
    // label falls back from the name to the team, and with neither it ends in a bare space.
    for (const auto& c : std::vector<Case>{
             {Signer::appStore("T"), "App Store", true},
             {Signer::developerID("T", "Jane Doe"), "Jane Doe", true},
             {Signer::developerID("T", std::nullopt), "Developer ID T", true},
             {Signer::developerID(std::nullopt, std::nullopt), "Developer ID ", true},
             {Signer::otherCertificate("T", "Apple Development: x"), "Certificate: Apple Development: x", false},
             {Signer::otherCertificate(std::nullopt, std::nullopt), "Certificate: unknown", false},
             {Signer::broken("invalid signature"), "Signature doesn't match the program", false},
             {Signer::privateFolder("Documents"), "Not checked (it's in Documents, which Mivane never opens)", false},
             {Signer::apple(), "Apple", true},
             {Signer::adHoc(), "No certificate (ad hoc)", false},
             {Signer::notSigned(), "Not signed", false},
             {Signer::missing(), "Program missing", false},
             {Signer::unreadable(), "Not checked (only an administrator can read it)", false},
         }) {
        EXPECT_EQ(c.signer.label(), c.label);
        EXPECT_EQ(c.signer.isTrusted(), c.trusted) << c.label;
    }
    // An absent name and an empty name are different values, so a parser that turned one into the
    // other would break equality.
    EXPECT_NE(Signer::developerID("T", std::nullopt), Signer::developerID("T", ""));
}

TEST(CodeSignatureTest, SignerTable) {
    TempDir dir("sig");
    FakeCodeSigning signing;
    // The file is always written, so the path exists, but a code is registered only when given.
    // Without one the back-end knows no signature, which has to read as not signed and not as
    // missing.
    auto program = [&](const std::string& name, std::optional<FakeCodeSigning::Code> code) {
        fs::path path = dir / name;
        writeText(path, "#!/bin/sh\n");
        if (code) signing.set(path, *code);
        return path;
    };
    using namespace CodeSignature;
    // Only this status has a text. The brokenNoMessage case uses -1, which has none, and falls
    // back to "error -1".
    signing.setMessage(-67061, "invalid signature (code or signature have been modified)");
    // Developer ID names are cut down for display: the certificate prefix and the trailing
    // "(TEAM)" go, leaving "Jane Doe".
    const SigningInformation withTeam{0, "TEAM", "Developer ID Application: Jane Doe (TEAM)"};
    struct Case {
        fs::path path;
        Signer expected;
    };
    // Several rows fix which answer wins when more than one fits. The ad hoc row also meets
    // Apple's requirement and has a team, yet stays ad hoc; the apple row also meets the Mac App
    // Store requirement, yet is Apple. A failed quick check ends in not signed for -67062 and in
    // broken for the other codes here. Spaces and tabs around a Developer ID name are trimmed,
    // while any other certificate keeps its summary whole, including "(Y)".
    std::vector<Case> cases{
        {dir / "absent", Signer::missing()},
        {program("nocode", std::nullopt), Signer::notSigned()},
        {program("unsigned", FakeCodeSigning::Code().quick(-67062)), Signer::notSigned()},
        {program("broken", FakeCodeSigning::Code().quick(-67061)),
         Signer::broken("invalid signature (code or signature have been modified)")},
        {program("brokenNoMessage", FakeCodeSigning::Code().quick(-1)), Signer::broken("error -1")},
        {program("adhoc", FakeCodeSigning::Code().satisfying({appleRequirement}).info(SigningInformation{0x20002, "TEAM", std::nullopt})),
         Signer::adHoc()},
        {program("apple", FakeCodeSigning::Code().satisfying({appleRequirement, macAppStoreRequirement}).info(withTeam)),
         Signer::apple()},
        {program("mas", FakeCodeSigning::Code().satisfying({macAppStoreRequirement}).info(withTeam)),
         Signer::appStore("TEAM")},
        {program("ios", FakeCodeSigning::Code().satisfying({iosAppStoreRequirement}).info(withTeam)),
         Signer::appStore("TEAM")},
        {program("devid", FakeCodeSigning::Code().satisfying({developerIDRequirement}).info(withTeam)),
         Signer::developerID("TEAM", "Jane Doe")},
        {program("devidPlain", FakeCodeSigning::Code().satisfying({developerIDRequirement}).info(SigningInformation{0, "T2", "  Jane Doe\t"})),
         Signer::developerID("T2", "Jane Doe")},
        {program("devidNoSummary", FakeCodeSigning::Code().satisfying({developerIDRequirement}).info(SigningInformation{0, "T3", std::nullopt})),
         Signer::developerID("T3", std::nullopt)},
        {program("other", FakeCodeSigning::Code().info(SigningInformation{0, "T4", "Apple Development: x (Y)"})),
         Signer::otherCertificate("T4", "Apple Development: x (Y)")},
        {program("noInfo", FakeCodeSigning::Code().info(std::nullopt)),
         Signer::otherCertificate(std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) EXPECT_EQ(signer(c.path, signing), c.expected) << c.path.filename();
    // Only quick checks: resources are never validated by the signer.
    for (uint32_t flags : signing.flagsUsed(dir / "devid")) EXPECT_EQ(flags, quickFlags);

    // A requirement that doesn't compile counts as not met.
    signing.refuseToCompile(developerIDRequirement);
    // The same program now falls through to the last case, which keeps the raw summary, so the
    // whole "Developer ID Application: Jane Doe (TEAM)" is expected and not the shortened name.
    EXPECT_EQ(signer(dir / "devid", signing), Signer::otherCertificate("TEAM", withTeam.leafSummary));
}

TEST(CodeSignatureTest, DanglingLinkAndUnreadableFile) {
    TempDir dir("sigr");
    FakeCodeSigning signing;
    // The link itself exists although its target doesn't, so the answer is unreadable, unlike the
    // absent path in the table, which is missing.
    makeSymlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(CodeSignature::signer(dir / "dangling", signing), Signer::unreadable());
    writeText(dir / "secret", "x");
    ::chmod((dir / "secret").c_str(), 0000);
    // The back-end does have a code for this file, so the expected answer has to come from the
    // file's permissions and not from the signature.
    signing.set(dir / "secret", {});
    fs::path secret = dir / "secret";
    auto check = [&] { return CodeSignature::signer(secret, signing) == Signer::unreadable() ? 0 : 1; };
    // Root can read a file with mode 0000, so under root the check goes through runAsNobody. The
    // lambda returns 0 for success, like an exit status, so both ways compare with 0.
    EXPECT_EQ(::geteuid() == 0 ? runAsNobody(check) : check(), 0);
}

TEST(CodeSignatureTest, TicketsAndResourceProblems) {
    TempDir dir("sigt");
    using namespace CodeSignature;
    FakeCodeSigning signing;
    // The /Apps paths are never written to disk. They serve as keys in the fake, so these answers
    // depend on the back-end alone.
    signing.set("/Apps/Notarized.app", FakeCodeSigning::Code().satisfying({notarizedRequirement}));
    signing.set("/Apps/Plain.app", {});
    signing.set("/Apps/Changed.app", FakeCodeSigning::Code().resources(-67054));
    signing.set("/Apps/Other.app", FakeCodeSigning::Code().resources(-67061));
    signing.set("/Apps/Unsigned.app", FakeCodeSigning::Code().quick(-67062));
    signing.setMessage(-67054, "a sealed resource is missing or invalid");
    EXPECT_TRUE(hasNotarizationTicket("/Apps/Notarized.app", signing));
    EXPECT_FALSE(hasNotarizationTicket("/Apps/Plain.app", signing));
    EXPECT_FALSE(hasNotarizationTicket("/Apps/Missing.app", signing));
    // A failed resource check is reported only for certain codes: -67054 gives its message, while
    // -67061 gives nothing. A program that is unsigned, intact or unknown to the back-end gives
    // nothing either.
    EXPECT_EQ(resourceProblem("/Apps/Changed.app", signing), "a sealed resource is missing or invalid");
    // Comparing the whole list also proves that exactly one check was made, with no quick pass
    // before it.
    EXPECT_EQ(signing.flagsUsed("/Apps/Changed.app"), std::vector<uint32_t>{resourceFlags});
    EXPECT_EQ(resourceProblem("/Apps/Other.app", signing), std::nullopt);
    EXPECT_EQ(resourceProblem("/Apps/Unsigned.app", signing), std::nullopt);
    EXPECT_EQ(resourceProblem("/Apps/Plain.app", signing), std::nullopt);
    EXPECT_EQ(resourceProblem("/Apps/Missing.app", signing), std::nullopt);
    // The count guards the set against an accidental addition or loss, since a code outside it
    // would silently stop being reported.
    EXPECT_EQ(resourceErrors().size(), 7u);
    EXPECT_TRUE(resourceErrors().contains(-67016));

    // This machine's back-end: nothing is signed, nothing is vouched for.
    writeText(dir / "tool", "x");
    EXPECT_EQ(signer(dir / "tool"), Signer::notSigned());
    EXPECT_FALSE(hasNotarizationTicket(dir / "tool"));
    EXPECT_EQ(resourceProblem(dir / "tool"), std::nullopt);
}
