/*
 * Takes the update steps one at a time: feed and archive transfers against a local HTTPS server,
 * digest checks and unpacking on files in a temporary folder, the app check against a fake signing
 * back-end, and the swap through a folder that serves as the Trash. Expected failures are compared
 * either as whole Problem values, through problemOf, or by their sentence, through errorOf. The
 * transfer tests share one fixture with a server, a folder, a signing key and a session that
 * accepts the server's certificate.
 */
#include "core/foundation/base64.h"
#include "core/trash/folder_trash.h"
#include "platform/file_operations.h"
#include "tests/support/error_of.h"
#include "tests/support/fake_code_signing.h"
#include "tests/support/fake_runner.h"
#include "tests/support/https_server.h"
#include "tests/updates/update_fixture.h"

#include <gtest/gtest.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;
using Problem = Updates::Problem;

namespace {

// Gives nullopt when the body finishes. Only a Problem is caught, so any other exception leaves
// the helper and fails the test instead of passing for the expected refusal.
template <typename Body>
std::optional<Problem> problemOf(Body body) {
    try {
        body();
    } catch (const Problem& problem) {
        return problem;
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so served paths, the request count and changed
// session limits don't carry over from one test to the next. The server must stay declared before
// the session, whose initialiser asks it for its certificate.
struct Network : ::testing::Test {
    HttpsServer server;
    TempDir dir{"upd"};
    Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
    // Starts from the session the updater itself uses and adds only the certificate, so the tests
    // run with its real limits unless they change them.
    platform::UrlSession session = [this] {
        auto made = Updates::session();
        made.extraTrustedCertificate = server.certificate();
        return made;
    }();
};

}  // namespace

TEST(UpdateProblemTest, Sentences) {
    // The first number is the size found and the second the size the list promises.
    EXPECT_STREQ(Problem::wrongSize(986, 987).what(), "The download is 986 bytes, but the list says 987. It wasn't used.");
    EXPECT_STREQ(Problem::unpackFailed("bad zip").what(), "The download couldn't be unpacked: bad zip");
    EXPECT_STREQ(Problem::notSignedByTeam("unreadable").what(),
                 "The app in the download isn't signed by Mivane's developer: unreadable");
    EXPECT_STREQ(Problem::wrongVersion("2.0").what(), "The app in the download is version 2.0, not the one the list names.");
    EXPECT_STREQ(Problem::notConfigured().what(), "Updates aren't set up for this copy of Mivane.");
    EXPECT_STREQ(Problem::wrongHash().what(), "The download doesn't match the list's SHA-256. It wasn't used.");
    EXPECT_STREQ(Problem::badSignature().what(), "The release isn't signed by Mivane's maker. It wasn't used.");
    EXPECT_STREQ(Problem::noApp().what(), "The download has no Mivane.app in it.");
    // Equality covers the numbers as well as the kind, which lets the other tests compare a whole
    // Problem in one step.
    EXPECT_EQ(Problem::wrongSize(1, 2), Problem::wrongSize(1, 2));
    EXPECT_FALSE(Problem::wrongSize(1, 2) == Problem::wrongSize(1, 3));
}

TEST_F(Network, FetchesTheFeedOverHttpsOnly) {
    UpdateFeed feed{{releaseFor("zip", "1.1", 11, server.url("/a.zip"), key)}};
    server.serve("/feed.json", feed.encode());
    EXPECT_EQ(Updates::fetchFeed(server.url("/feed.json"), session), feed);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find("User-Agent: Mivane Updater"), std::string::npos) << server.requests()[0];

    // The Location has no scheme or host, so it resolves against the https address and the
    // redirect may be followed.
    server.serve("/moved", HttpsServer::Response{302, "", {{"Location", "/feed.json"}}, true});
    EXPECT_EQ(Updates::fetchFeed(server.url("/moved"), session), feed);

    server.serve("/to-http", HttpsServer::Response{
                                 302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/feed.json"}}, true});
    // Earlier fetches are already in the count, so only the difference tells anything: one more
    // request is /to-http itself.
    std::size_t before = server.requests().size();
    EXPECT_NE(errorOf([&] { Updates::fetchFeed(server.url("/to-http"), session); }), "");
    EXPECT_EQ(server.requests().size(), before + 1);  // the plain-http hop was never made

    EXPECT_NE(errorOf([&] { Updates::fetchFeed("http://127.0.0.1:" + std::to_string(server.port()) + "/feed.json", session); }), "");
    EXPECT_NE(errorOf([&] { Updates::fetchFeed(server.url("/feed.json")); }), "");  // certificate not trusted
    EXPECT_THROW(Updates::fetchFeed(server.url("/missing"), session), Error);         // an error page isn't JSON
}

TEST_F(Network, StopsAFeedThatIsTooLong) {
    // One byte over the limit, 4,194,305 against 4,194,304, is the smallest body that has to be
    // refused.
    std::string huge(Updates::maximumFeedBytes + 1, ' ');
    server.serve("/long", huge);
    // The same body under a second response setting, so that the limit doesn't hold only for a
    // reply that states its length up front.
    server.serve("/long-unannounced", HttpsServer::Response{200, huge, {}, false});
    for (const char* path : {"/long", "/long-unannounced"}) {
        std::string error = errorOf([&] { Updates::fetchFeed(server.url(path), session); });
        EXPECT_NE(error.find("larger than 4194304 bytes"), std::string::npos) << path << ": " << error;
    }
}

TEST_F(Network, DownloadsAndVerifiesTheArchive) {
    const std::string bytes = "archive bytes";
    server.serve("/a.zip", bytes);
    // Twelve bytes where the release lists thirteen.
    server.serve("/short.zip", bytes.substr(1));
    // Fourteen bytes where the release lists thirteen, one more than the transfer may take.
    server.serve("/long.zip", HttpsServer::Response{200, bytes + "x", {}, false});
    // The plus sign is allowed in a version and appears unchanged in the archive's name below.
    auto release = releaseFor(bytes, "2.0.1+b", 21, server.url("/a.zip"), key);

    // The work folder and a file with the archive's name exist beforehand, so the download has to
    // cope with the folder and replace the old content.
    writeText(dir / "work" / "Mivane-2.0.1+b.zip", "stale");
    fs::path archive = Updates::download(release, dir / "work", key.publicKey(), session);
    EXPECT_EQ(archive, dir / "work" / "Mivane-2.0.1+b.zip");
    EXPECT_EQ(readText(archive), bytes);
    // Exactly 0600: the owner may read and write, and nobody else has access.
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Only the url changes, and the signature doesn't cover it, so the release gets past the
    // signature check and fails on the size of what arrives.
    auto shortRelease = release;
    shortRelease.url = server.url("/short.zip");
    auto problem = problemOf([&] { Updates::download(shortRelease, dir / "short", key.publicKey(), session); });
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem, Problem::wrongSize(int64_t(bytes.size()) - 1, int64_t(bytes.size())));
    EXPECT_TRUE(fs::exists(dir / "short" / "Mivane-2.0.1+b.zip"));  // kept after a failed check

    auto longRelease = release;
    longRelease.url = server.url("/long.zip");
    // A body that is too long is stopped during the transfer, so the error speaks of the limit and
    // no file remains. A short body ends normally and is found only by the later check, which is
    // why its file was kept above.
    EXPECT_NE(errorOf([&] { Updates::download(longRelease, dir / "long", key.publicKey(), session); }).find("larger than"),
              std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "long"));
}

TEST_F(Network, EndsATricklingServerAtTheDeadlineItsCapAllows) {
    // A byte every 20 ms stays above the stall rate; a cap of 1,000 bytes at 1,000 a second, after
    // ten seconds to start, allows 11 seconds. (The start holds the TLS handshake, which has taken
    // over two seconds under the sanitizer on a busy machine.)
    server.serve("/feed.json", HttpsServer::Response{200, "[", {}, false, 20});
    server.serve("/a.zip", HttpsServer::Response{200, "zip", {}, false, 20});
    session.stallSeconds = 10;
    session.minimumBytesPerSecond = 1000;
    const std::string tail = " didn't end within 11 seconds: the server sent less than 1000 bytes a second. It wasn't used.";
    // At one byte every 20 ms about 550 bytes can arrive in 11 seconds. That is below the cap of
    // 1,000, so the deadline ends the transfer before the size limit could.
    const std::string feedError = errorOf([&] { session.fetch(server.url("/feed.json"), 1000); });
    EXPECT_EQ(feedError, "The transfer from " + server.url("/feed.json") + tail);

    // Here the cap isn't passed in but comes from the release's length. A thousand bytes give the
    // same 11 seconds and so the same sentence.
    const auto release = releaseFor(std::string(1000, 'z'), "2.0", 21, server.url("/a.zip"), key);
    EXPECT_EQ(errorOf([&] { Updates::download(release, dir / "slow", key.publicKey(), session); }),
              "The transfer from " + server.url("/a.zip") + tail);
    EXPECT_TRUE(fs::is_empty(dir / "slow"));  // nothing kept
}

TEST_F(Network, RefusesBeforeAnyTransfer) {
    server.serve("/a.zip", "bytes");
    auto unsignedRelease = releaseFor("bytes", "1.0", 2, server.url("/a.zip"), key);
    // Valid Base64 of 64 bytes, the length of an Ed25519 signature, so the text decodes and the
    // refusal rests on the signature not matching.
    unsignedRelease.signature = Base64::encode(std::string(64, 'x'));
    EXPECT_EQ(problemOf([&] { Updates::download(unsignedRelease, dir / "w", key.publicKey(), session); }),
              Problem::badSignature());
    // Each of these releases is properly signed, so it is the version that stops it. A path that
    // climbs, a leading dot, a slash and a space are all refused, while the plus sign in the
    // download test passes.
    for (const char* version : {"../../x", ".hidden", "", "a/b", "1 0"}) {
        auto release = releaseFor("bytes", version, 2, server.url("/a.zip"), key);
        EXPECT_EQ(errorOf([&] { Updates::download(release, dir / "w", key.publicKey(), session); }),
                  "The release's version can't be used as a file name. It wasn't used.")
            << version;
    }
    // The refusals above must leave no trace, neither a request nor a work folder. These two
    // checks have to stay ahead of the next part, which makes that folder itself.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "w"));

    // A folder where the archive goes stays as it was.
    auto release = releaseFor("bytes", "1.0", 2, server.url("/a.zip"), key);
    // Writing a file below the archive's path turns that path into a folder with content, which
    // the download must neither replace nor empty.
    writeText(dir / "w" / "Mivane-1.0.zip" / "keep", "mine");
    EXPECT_THROW(Updates::download(release, dir / "w", key.publicKey(), session), Error);
    EXPECT_EQ(readText(dir / "w" / "Mivane-1.0.zip" / "keep"), "mine");
}

TEST(VerifyArchiveTest, SizeThenDigestThenSignature) {
    TempDir dir("va");
    auto key = Ed25519::PrivateKey::generate();
    writeText(dir / "a.zip", "content");
    auto release = releaseFor("content", "1", 1, "https://x/a.zip", key);
    // There is no macro here because success is the absence of an exception; a throw would fail
    // the test.
    Updates::verifyArchive(dir / "a.zip", release, key.publicKey());

    auto upper = release;
    // A digest in capital letters must pass both the comparison and the signature check, although
    // the release was signed with the digest as first written. The cast is needed because toupper
    // is undefined for negative char values.
    for (auto& c : upper.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
    Updates::verifyArchive(dir / "a.zip", upper, key.publicKey());

    // The text has the same seven bytes in length and differs in one letter, so the size check
    // passes and the digest check is the one that fails.
    auto wrongDigest = releaseFor("contenT", "1", 1, "https://x/a.zip", key);
    EXPECT_EQ(problemOf([&] { Updates::verifyArchive(dir / "a.zip", wrongDigest, key.publicKey()); }), Problem::wrongHash());
    // Size and digest are right here, so the check gets as far as the signature and fails on the
    // foreign key.
    EXPECT_EQ(problemOf([&] { Updates::verifyArchive(dir / "a.zip", release, Ed25519::PrivateKey::generate().publicKey()); }),
              Problem::badSignature());
    // A missing file is reported as size -1 through the ordinary size problem, not as an error of
    // its own. The 7 is the length of "content".
    EXPECT_EQ(problemOf([&] { Updates::verifyArchive(dir / "none.zip", release, key.publicKey()); }),
              Problem::wrongSize(-1, 7));
}

TEST(UnpackTest, FindsTheRealAppFolder) {
    TempDir dir("unz");
    makeApp(dir / "s1" / "Mivane.app", "5");
    makeApp(dir / "s1" / "Tesset.app", "5");
    makeApp(dir / "s2" / "Tesset.app", "5");
    makeApp(dir / "s3" / "Real.app", "5");
    // The link's target goes into the same archive, so it would resolve after unpacking. It is
    // still refused, because the entry with the accepted name must be a real folder, and Real.app
    // isn't an accepted name.
    makeSymlink("Real.app", dir / "s3" / "Mivane.app");
    zipFolder(dir / "s1", {"Mivane.app", "Tesset.app"}, dir / "both.zip");
    zipFolder(dir / "s2", {"Tesset.app"}, dir / "tesset.zip");
    zipFolder(dir / "s3", {"Mivane.app", "Real.app"}, dir / "link.zip");

    // With both names present, Mivane.app is chosen. The destination and its parent don't exist
    // yet, so the caller needn't make them.
    fs::path app = Updates::unpack(dir / "both.zip", dir / "u1" / "unpacked");
    EXPECT_EQ(app, dir / "u1" / "unpacked" / "Mivane.app");
    // The link inside the bundle and the executable bit must survive unpacking, or the app would
    // come out different from the one that was packed.
    EXPECT_TRUE(fs::is_symlink(app / "Contents" / "Current"));
    EXPECT_TRUE((fs::status(app / "Contents" / "MacOS" / "Mivane").permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Tesset.app is accepted when it is the only app in the archive.
    EXPECT_EQ(Updates::unpack(dir / "tesset.zip", dir / "u2"), dir / "u2" / "Tesset.app");
    EXPECT_EQ(problemOf([&] { Updates::unpack(dir / "link.zip", dir / "u3"); }), Problem::noApp());

    writeText(dir / "bad.zip", "not a zip");
    auto problem = problemOf([&] { Updates::unpack(dir / "bad.zip", dir / "u4"); });
    ASSERT_TRUE(problem);
    // Only the kind is compared, because the text comes from the unzip tool and its wording isn't
    // fixed here.
    EXPECT_EQ(problem->kind(), Problem::Kind::unpackFailed);
    EXPECT_FALSE(problem->text().empty());
}

TEST(UnpackTest, ToolFailureSentences) {
    TempDir dir("unzf");
    FakeRunner runner;
    // The fake answers any call to the tool with exit status 1 and no error output, which leaves
    // the status as the only thing to report. The archive is never created, as nothing reads it.
    runner.answerAny(Updates::unzipTool, FakeRunner::failed(1, ""));
    EXPECT_EQ(problemOf([&] { Updates::unpack(dir / "a.zip", dir / "out", runner); }),
              Problem::unpackFailed("ditto stopped with 1."));
    ASSERT_EQ(runner.calls().size(), 1u);
    // The archive and the destination are passed as separate arguments without a shell, so spaces
    // in a path need no quoting.
    EXPECT_EQ(runner.calls()[0].arguments, (std::vector<std::string>{"-q", (dir / "a.zip").string(), "-d", (dir / "out").string()}));
    EXPECT_EQ(runner.calls()[0].timeout, 600);
    FakeRunner stderrRunner;
    // When the tool writes to its error output, that text becomes the reason and the exit status 9
    // isn't mentioned.
    stderrRunner.answerAny(Updates::unzipTool, FakeRunner::failed(9, "End-of-central-directory signature not found."));
    EXPECT_EQ(problemOf([&] { Updates::unpack(dir / "a.zip", dir / "out", stderrRunner); }),
              Problem::unpackFailed("End-of-central-directory signature not found."));
}

TEST(VerifyAppTest, SignatureFirstThenBuild) {
    TempDir dir("vapp");
    const std::string requirement = Updates::requirement("TEAM1");
    // The requirement asks for three things at once: a certificate chain that ends at Apple, this
    // bundle identifier, and the team in the leaf certificate's organizational unit. The prefix is
    // joined by adjacent string literals, so the macro must expand to a literal.
    EXPECT_EQ(requirement, "anchor apple generic and identifier \"" TESSET_APP_ID_PREFIX
                           ".Mivane\" and certificate leaf[subject.OU] = \"TEAM1\"");
    makeApp(dir / "good.app", "42", "4.2");
    makeApp(dir / "lower.app", "41", "4.1");
    makeApp(dir / "noshort.app", "41", std::nullopt);
    makeApp(dir / "text.app", "forty-two", "4.2");
    makeApp(dir / "other.app", "42");
    FakeCodeSigning signing;
    // These four satisfy exactly the TEAM1 requirement and differ only in their Info.plist. The
    // app set below satisfies nothing, and missing.app is never registered.
    for (const char* name : {"good.app", "lower.app", "noshort.app", "text.app"}) signing.set(dir / name, FakeCodeSigning::Code().satisfying({requirement}));
    signing.set(dir / "other.app", {});
    signing.setMessage(platform::SigningStatus::requirementFailed, "code failed to satisfy specified code requirement(s)");

    Updates::verifyApp(dir / "good.app", "TEAM1", 42, signing);
    // A list with one entry: the check asked about this bundle once, with these flags. Further
    // checks of good.app follow below, so this line belongs directly after the first.
    EXPECT_EQ(signing.flagsUsed(dir / "good.app"), std::vector<uint32_t>{25});
    // Build 41 is compared with the wanted 42, but the problem names the short version, 4.1, which
    // is what a user would recognise.
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "lower.app", "TEAM1", 42, signing); }), Problem::wrongVersion("4.1"));
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "noshort.app", "TEAM1", 42, signing); }), Problem::wrongVersion("unknown"));
    // A build that isn't a number counts as a mismatch, even though the short version looks right.
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "text.app", "TEAM1", 42, signing); }), Problem::wrongVersion("4.2"));
    // This bundle does have build 42, so it is the signature alone that refuses it.
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "other.app", "TEAM1", 42, signing); }),
              Problem::notSignedByTeam("code failed to satisfy specified code requirement(s)"));
    // Another team gives another requirement text, which the same good bundle doesn't satisfy.
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "good.app", "TEAM2", 42, signing); }),
              Problem::notSignedByTeam("code failed to satisfy specified code requirement(s)"));
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "missing.app", "TEAM1", 42, signing); }),
              Problem::notSignedByTeam("unreadable"));
    // Kept near the end, because from here on good.app can't pass with this back-end: the
    // requirement it satisfies no longer compiles.
    signing.refuseToCompile(requirement);
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "good.app", "TEAM1", 42, signing); }),
              Problem::notSignedByTeam("bad requirement"));
    // This machine's own back-end signs nothing: every app is refused.
    EXPECT_EQ(problemOf([&] { Updates::verifyApp(dir / "good.app", "TEAM1", 42); }), Problem::notSignedByTeam("unreadable"));
}

TEST(UpdateTeamTest, FromTheSignature) {
    FakeCodeSigning signing;
    // None of these paths needs to exist, since the fake answers by path. Signing information
    // without a team, no information at all and a path the fake doesn't know all give nullopt.
    signing.set("/A.app", FakeCodeSigning::Code().info(platform::SigningInformation{0, "TEAMA", std::nullopt}));
    signing.set("/B.app", FakeCodeSigning::Code().info(platform::SigningInformation{}));
    signing.set("/C.app", FakeCodeSigning::Code().info(std::nullopt));
    EXPECT_EQ(Updates::team("/A.app", signing), "TEAMA");
    EXPECT_EQ(Updates::team("/B.app", signing), std::nullopt);
    EXPECT_EQ(Updates::team("/C.app", signing), std::nullopt);
    EXPECT_EQ(Updates::team("/D.app", signing), std::nullopt);
    EXPECT_EQ(Updates::team("/A.app"), std::nullopt);
}

namespace {
// Fails at the moment the old copy should leave its place, so a test can see whether anything had
// been moved before that.
struct FailingTrash : Trashing {
    fs::path moveToTrash(const fs::path&) override { throw Error("The Trash is full."); }
};
}  // namespace

TEST(InstallTest, SwapsThroughTheTrash) {
    TempDir dir("inst");
    makeApp(dir / "Applications" / "Mivane.app", "1");
    makeApp(dir / "work" / "Mivane.app", "2");
    FolderTrash trash(dir / "Trash");
    // The result is the old copy's new place in the Trash. Builds 1 and 2 in the property lists
    // tell the two copies apart afterwards.
    fs::path old = Updates::install(dir / "work" / "Mivane.app", dir / "Applications" / "Mivane.app", trash);
    EXPECT_EQ(old.parent_path(), dir / "Trash");
    EXPECT_NE(readText(old / "Contents" / "Info.plist").find("<string>1</string>"), std::string::npos);
    EXPECT_NE(readText(dir / "Applications" / "Mivane.app" / "Contents" / "Info.plist").find("<string>2</string>"),
              std::string::npos);
    // The new app is moved out of the work folder, not copied.
    EXPECT_FALSE(fs::exists(dir / "work" / "Mivane.app"));
}

TEST(InstallTest, AFailingTrashMovesNothingAndAFailingMovePutsTheOldCopyBack) {
    TempDir dir("inst2");
    makeApp(dir / "Applications" / "Mivane.app", "1");
    makeApp(dir / "work" / "Mivane.app", "2");
    FailingTrash failing;
    EXPECT_EQ(errorOf([&] { Updates::install(dir / "work" / "Mivane.app", dir / "Applications" / "Mivane.app", failing); }),
              "The Trash is full.");
    EXPECT_TRUE(fs::exists(dir / "work" / "Mivane.app"));
    EXPECT_TRUE(fs::exists(dir / "Applications" / "Mivane.app"));

    FolderTrash trash(dir / "Trash");
    // The Trash works here but the new app doesn't exist, so the failure comes after the old copy
    // has been moved away. Install has to bring it back before the exception reaches the caller.
    EXPECT_THROW(Updates::install(dir / "work" / "Gone.app", dir / "Applications" / "Mivane.app", trash),
                 platform::FileOperationError);
    EXPECT_NE(readText(dir / "Applications" / "Mivane.app" / "Contents" / "Info.plist").find("<string>1</string>"),
              std::string::npos);
    // An empty Trash shows that the old copy was moved back and not merely duplicated.
    EXPECT_TRUE(fs::is_empty(dir / "Trash"));
}

TEST(UpdateSettingsTest, ReadsTheBundleKeys) {
    TempDir dir("set");
    auto key = Ed25519::PrivateKey::generate().publicKey();
    std::string keyText = Base64::encode(std::string(key.raw.begin(), key.raw.end()));
    // Each bundle holds only the keys passed in, so a key left out of the body tests the missing
    // case as well.
    auto bundle = [&](const std::string& name, const std::string& body) {
        writeText(dir / name / "Contents" / "Info.plist", xmlPropertyList("<dict>" + body + "</dict>"));
        return dir / name;
    };
    // The blanks and the line break around the public key are deliberate: they are trimmed before
    // decoding. The feed address gets no such leniency, as the next bundle shows with one leading
    // space.
    auto good = bundle("good.app", "<key>TessetUpdateFeedURL</key><string>https://example.com/feed.json</string>"
                                   "<key>TessetUpdatePublicKey</key><string>  " + keyText + "\n</string>");
    EXPECT_EQ(UpdateSettings::feedURL(good), "https://example.com/feed.json");
    EXPECT_EQ(UpdateSettings::publicKey(good), key);
    auto spaced = bundle("spaced.app", "<key>TessetUpdateFeedURL</key><string> https://example.com/feed.json</string>");
    EXPECT_EQ(UpdateSettings::feedURL(spaced), std::nullopt);
    EXPECT_EQ(UpdateSettings::publicKey(spaced), std::nullopt);
    auto notBase64 = bundle("b64.app", "<key>TessetUpdatePublicKey</key><string>not*base64</string>");
    EXPECT_EQ(UpdateSettings::publicKey(notBase64), std::nullopt);
    // This decodes without trouble but gives 31 bytes, one fewer than an Ed25519 public key has.
    auto shortKey = bundle("short.app", "<key>TessetUpdatePublicKey</key><string>" + Base64::encode(std::string(31, 'k')) + "</string>");
    EXPECT_EQ(UpdateSettings::publicKey(shortKey), std::nullopt);
    // A number under the key is not turned into text; it counts as no address.
    auto number = bundle("num.app", "<key>TessetUpdateFeedURL</key><integer>4</integer>");
    EXPECT_EQ(UpdateSettings::feedURL(number), std::nullopt);
    EXPECT_EQ(UpdateSettings::feedURL(dir / "none.app"), std::nullopt);
}
