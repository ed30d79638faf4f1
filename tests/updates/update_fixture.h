/*
 * Builds what the update tests feed to the updater: a small app bundle on disk, a zip of chosen
 * entries, and a release record whose length, digest and signature match the given bytes. The
 * bytes returned by the zip step can go straight into the release step; a test that needs only a
 * transfer or a digest can sign plain text instead.
 */
#pragma once
#include "core/foundation/file_hasher.h"
#include "core/foundation/process_runner.h"
#include "core/updates/updates.h"
#include "tests/support/property_list_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tesset::testing {

// An app bundle with an Info.plist naming the build, an executable and a link inside.
inline void makeApp(const std::filesystem::path& app, const std::string& build,
                    const std::optional<std::string>& shortVersion = "1.0") {
    std::string body = "<dict><key>CFBundleVersion</key><string>" + build + "</string>";
    // With nullopt the key is left out altogether, which gives a bundle that has a build but no
    // readable version.
    if (shortVersion) body += "<key>CFBundleShortVersionString</key><string>" + *shortVersion + "</string>";
    body += "<key>CFBundleExecutable</key><string>Mivane</string></dict>";
    writeText(app / "Contents" / "Info.plist", xmlPropertyList(body));
    writeText(app / "Contents" / "MacOS" / "Mivane", "#!/bin/sh\nexit 0\n");
    ::chmod((app / "Contents" / "MacOS" / "Mivane").c_str(), 0755);
    // The target is relative to Contents, so the link still resolves after the bundle is zipped
    // and unpacked elsewhere.
    makeSymlink("MacOS/Mivane", app / "Contents" / "Current");
}

// Zips the named entries of `staging` (links stored as links) into `archive`; returns the bytes.
inline std::string zipFolder(const std::filesystem::path& staging, const std::vector<std::string>& entries,
                             const std::filesystem::path& archive) {
    std::vector<std::string> arguments{"-q", "-r", "-y", archive.string()};
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    // Runs inside the staging folder, so relative entry names put the bundles at the top level of
    // the zip.
    ProcessResult result = ProcessRunner().run("/usr/bin/zip", arguments, staging, {}, 60);
    EXPECT_TRUE(result.succeeded()) << result.errorOutput();
    return readText(archive);
}

// A release of `bytes` signed with the key.
inline UpdateRelease releaseFor(const std::string& bytes, const std::string& version, int64_t build,
                                const std::string& url, const Ed25519::PrivateKey& key) {
    UpdateRelease release{version, build, IsoDate::fromUnix(1738314000), "0", url,
                          static_cast<int64_t>(bytes.size()), FileHasher::sha256Data(bytes), "", "notes"};
    // Signed last, because the signature covers the length and digest computed above. The url
    // isn't covered, so a test can point a signed release at another path.
    release.signature = Updates::sign(release.version, release.build, release.length, release.sha256, key);
    return release;
}

}  // namespace tesset::testing
