/*
 * Checks how files that may hold credentials are recognised by name and found on disk. The first
 * test calls the name rules directly with made-up sizes and sibling names. The second runs a scan
 * over a temporary home folder, which covers its top level and the tree below Downloads, and
 * checks what is skipped, the order of results and the limit on entries.
 */
#include "core/security/credential_check.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Kind = CredentialFinding::Kind;

TEST(CredentialCheckTest, KindOfAName) {
    struct Case {
        const char* name;
        std::set<std::string> siblings;
        int64_t bytes;
        std::optional<Kind> kind;
    };
    // Some names need more than a pattern. A .key file of 2000 bytes counts but one of 200000
    // doesn't. An .asc file is passed over as a detached signature when the file it signs is among
    // its siblings: release.zip.asc beside release.zip gives nothing, while its own entry alone
    // doesn't excuse it.
    for (const auto& c : std::vector<Case>{
             {"id_rsa", {}, 3000, Kind::sshKey},
             {"id_rsa.pub", {}, 500, std::nullopt},
             {"id_rsa.bak", {}, 3000, Kind::sshKey},
             {".env", {}, 10, Kind::environment},
             {".env.local", {}, 10, Kind::environment},
             {".env.example", {}, 10, std::nullopt},
             {".env.defaults", {}, 10, std::nullopt},
             {"server.key", {}, 2000, Kind::keyOrCertificate},
             {"Talk.key", {}, 200000, std::nullopt},
             {"backup.gpg", {}, 10, std::nullopt},
             {"secring.gpg", {}, 10, Kind::keyOrCertificate},
             {"private.gpg", {}, 10, Kind::keyOrCertificate},
             {"release.zip.asc", {"release.zip", "release.zip.asc"}, 10, std::nullopt},
             {"release.zip.asc", {"release.zip.asc"}, 10, Kind::keyOrCertificate},
             {"wallet.dat", {}, 10, Kind::wallet},
             {"coins.wallet", {}, 10, Kind::wallet},
             {"wallet.json", {}, 10, Kind::wallet},
             {"wallet.pdf", {}, 10, std::nullopt},
             {"Passwords.kdbx", {}, 10, Kind::passwordDatabase},
             {"secrets.json", {}, 10, Kind::credentials},
             {"api_key", {}, 10, Kind::credentials},
             {"secret.pdf", {}, 10, std::nullopt},
             {"github_token", {}, 10, Kind::credentials},
             {".npmrc", {}, 10, Kind::credentials},
             {"holiday.jpg", {}, 10, std::nullopt},
         }) {
        EXPECT_EQ(CredentialCheck::kind(c.name, c.siblings, c.bytes), c.kind) << c.name;
    }
    // Each kind has to survive being written as text and parsed back, so a new kind needs both
    // directions.
    for (auto kind : allCredentialKinds) EXPECT_EQ(parseCredentialKind(toString(kind)), kind);
    EXPECT_EQ(label(Kind::environment), "Environment file (.env)");
    EXPECT_EQ(advice(Kind::credentials), "Keep it in Keychain or your password manager.");
}

TEST(CredentialCheckTest, ScansHomeTopAndDownloads) {
    TempDir dir("creds");
    const fs::path home = dir / "home";
    writeText(home / "id_rsa", "k");
    writeText(home / "id_rsa.pub", "k");
    // Projects is neither the top level nor Downloads, so this file isn't found.
    writeText(home / "Projects" / "secrets.json", "{}");
    // The link has a matching name but is left out, so one key isn't reported twice.
    makeSymlink(home / "id_rsa", home / "id_ed25519");
    writeText(home / "Downloads" / "a" / "server.pem", "k");
    writeText(home / "Downloads" / "node_modules" / "x" / ".env", "k");
    // Skipping node_modules is case-sensitive, so this folder is searched and its .env is found.
    // Folders ending in .app are skipped whole, with or without Contents inside.
    writeText(home / "Downloads" / "Node_Modules" / ".env", "k");
    writeText(home / "Downloads" / ".git" / "secrets.json", "k");
    writeText(home / "Downloads" / "Tool.app" / "Contents" / "api_key", "k");
    writeText(home / "Downloads" / "X.app" / "github_token", "k");
    writeText(home / "Downloads" / "wallet.dat", "k");
    setTimes(home / "Downloads" / "wallet.dat", 1700000000);

    auto result = CredentialCheck::scan(home, std::nullopt, 100000);
    EXPECT_FALSE(result.incomplete);
    std::vector<std::string> paths;
    for (const auto& f : result.findings) paths.push_back(fs::path(f.path).lexically_relative(home).string());
    // The expected order is plain byte order of the paths, where capital N comes before a. The
    // index checks below depend on it.
    EXPECT_EQ(paths, (std::vector<std::string>{"Downloads/Node_Modules/.env", "Downloads/a/server.pem", "Downloads/wallet.dat",
                                               "id_rsa"}));
    EXPECT_EQ(result.findings[2].modified, IsoDate::fromUnix(1700000000));
    EXPECT_EQ(result.findings[2].place, "Downloads");
    EXPECT_EQ(result.findings[3].place, "Your home folder");
    EXPECT_EQ(result.findings[3].bytes, 1);

    TempDir small("creds2");
    writeText(small / "Downloads" / "a.txt", "");
    writeText(small / "Downloads" / "b.txt", "");
    writeText(small / "Downloads" / "c.txt", "");
    // Three files fit a limit of 3 exactly, so the Downloads folder itself isn't counted. The
    // fourth file makes the result incomplete, and a limit of 0 does so at once.
    EXPECT_FALSE(CredentialCheck::scan(small.path(), std::nullopt, 3).incomplete);
    writeText(small / "Downloads" / "d.txt", "");
    EXPECT_TRUE(CredentialCheck::scan(small.path(), std::nullopt, 3).incomplete);
    EXPECT_TRUE(CredentialCheck::scan(small.path(), std::nullopt, 0).incomplete);
    // A home folder that doesn't exist gives the default result, not an error.
    EXPECT_EQ(CredentialCheck::scan(dir / "nobody", std::nullopt, 10), CredentialCheck::Result{});
}
