/*
 * Runs the built updater as a child process inside a temporary bundle and judges it by exit status
 * and printed text, then tests the platform calls that find and start an application bundle. The
 * program test rewrites the bundle's Info.plist before each run, so one copied executable serves
 * all its cases. The launch test goes from refused executable names to one real start, which it
 * notices through a named pipe.
 */
#include "core/foundation/base64.h"
#include "core/foundation/process_runner.h"
#include "core/updates/ed25519.h"
#include "tests/support/child_process.h"
#include "tests/support/https_server.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"
#include "test_build_paths.h"
#include "platform/main_bundle.h"
#include "platform/workspace.h"
#include "updater/updater_app.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tesset;
using namespace tesset::testing;
namespace fs = std::filesystem;

TEST(UpdaterAppTest, QuietOnlyForTheExactOption) {
    // The option needn't come first, but it has to match character for character: an added value,
    // a single or long dash, or a capital letter doesn't count.
    EXPECT_TRUE(TessetUpdaterApp::isQuiet({"-x", "--background"}));
    for (const char* argument : {"--background=1", "-background", "—background", "--Background", "background"}) {
        EXPECT_FALSE(TessetUpdaterApp::isQuiet({argument})) << argument;
    }
}

// The real program copied into a temporary bundle two folders below a desktop application.
TEST(UpdaterProgramTest, StopsWithASentence) {
    TempDir dir("prog");
    HttpsServer server;
    server.serve("/feed.json", "{\"releases\":[]}");
    const fs::path app = dir / "Mivane.app";
    writeText(app / "Contents" / "Info.plist",
              xmlPropertyList("<dict><key>CFBundleShortVersionString</key><string>1.0</string></dict>"));
    const fs::path bundle = app / "Contents" / "Helpers" / "TessetUpdater.app";
    const fs::path program =
        copyProgram(fs::path(TESSET_BINARY_DIR) / "TessetUpdater", bundle / "Contents" / "MacOS" / "TessetUpdater");
    auto raw = Ed25519::PrivateKey::generate().publicKey().raw;
    const std::string key =
        "<key>TessetUpdatePublicKey</key><string>" + Base64::encode(std::string(raw.begin(), raw.end())) + "</string>";
    auto feed = [](const std::string& url) { return "<key>TessetUpdateFeedURL</key><string>" + url + "</string>"; };

    struct Case {
        std::string name;
        std::string info;
        std::vector<std::string> arguments;
        std::string sentence;  // empty: prints nothing
    };
    // The child process isn't given the test server's certificate, so the last transfer has to
    // fail in the handshake. The expected sentences stop at "failed: " because the transfer's own
    // error text follows there.
    const std::vector<Case> cases{
        {"no keys", "", {}, "Updates aren't set up for this copy of Mivane."},
        {"quiet, no keys", "", {"--background"}, ""},
        {"http feed", feed("http://127.0.0.1:1/feed.json") + key, {},
         "Couldn't check for updates: The transfer from http://127.0.0.1:1/feed.json failed: "},
        {"untrusted certificate", feed(server.url("/feed.json")) + key, {},
         "Couldn't check for updates: The transfer from " + server.url("/feed.json") + " failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(bundle / "Contents" / "Info.plist", xmlPropertyList("<dict>" + c.info + "</dict>"));
        ProcessResult result = ProcessRunner().run(program, c.arguments, std::nullopt, {}, 60);
        // A check that fails is still an orderly end: the status is 0 in all four cases, and only
        // the printed text tells them apart.
        EXPECT_EQ(result.status, 0) << result.errorOutput();
        if (c.sentence.empty()) {
            EXPECT_EQ(result.output(), "");
        } else {
            EXPECT_NE(result.output().find(c.sentence), std::string::npos) << result.output();
        }
    }
    EXPECT_TRUE(server.requests().empty());  // the handshake failed before any request
}

TEST(WorkspaceTest, BundlesAndTheirPlainExecutable) {
    EXPECT_EQ(platform::bundleContaining("/A/Mivane.app/Contents/MacOS/Mivane"), fs::path("/A/Mivane.app"));
    // Refused in turn: a program deeper than Contents/MacOS, a folder without the extension, a
    // bundle with nothing before ".app", a relative path, and a program outside a bundle.
    for (const char* path : {"/A/Mivane.app/Contents/MacOS/sub/Mivane", "/A/Mivane/Contents/MacOS/Mivane",
                             "/A/.app/Contents/MacOS/Mivane", "A.app/Contents/MacOS/Mivane", "/usr/bin/TessetUpdater"}) {
        EXPECT_EQ(platform::bundleContaining(path), std::nullopt) << path;
    }

    TempDir dir("open");
    const fs::path app = dir / "Mivane.app";
    writeText(app / "Contents" / "MacOS" / "Mivane", "#!/bin/sh\necho started > \"$(dirname \"$0\")/../started\"\n");
    ::chmod((app / "Contents" / "MacOS" / "Mivane").c_str(), 0755);
    auto executable = [&](const std::string& name) {
        writeText(app / "Contents" / "Info.plist",
                  xmlPropertyList("<dict><key>CFBundleExecutable</key><string>" + name + "</string></dict>"));
    };
    // The name has to be a plain file name. "../MacOS/Mivane" would lead to the script that
    // exists, so it is refused for its form and not because a file is missing.
    for (const char* name : {"", ".", "..", "../MacOS/Mivane", "MacOS/Mivane"}) {
        executable(name);
        EXPECT_FALSE(platform::openApplication(app)) << name;
    }
    executable("Mivane");
    // The started copy writes into a pipe this test reads: no clock is waited for.
    ASSERT_EQ(::mkfifo((app / "Contents" / "started").c_str(), 0600), 0);
    // The script blocks when it opens the pipe until the read below opens the other end. The call
    // therefore has to return without waiting for the started program, or both would wait forever.
    ASSERT_TRUE(platform::openApplication(app));
    EXPECT_EQ(readText(app / "Contents" / "started"), "started\n");
}
