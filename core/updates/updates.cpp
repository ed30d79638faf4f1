/*
 * Fetches a release feed, downloads and checks the archive a release names, unpacks it, checks the
 * app inside and swaps it for the installed copy. The stages don't call one another: the caller
 * runs fetchFeed, download, unpack, verifyApp and install in that order and hands each returned
 * path to the next. The release is checked against a public key, the app against a developer team
 * and a build number. install checks nothing itself, so verifyApp has to pass first.
 * UpdateSettings reads the feed address and the key from a bundle's Info.plist.
 */
#include "core/updates/updates.h"

#include "core/foundation/base64.h"
#include "core/foundation/decimal_integer.h"
#include "core/foundation/display_texts.h"
#include "core/foundation/file_hasher.h"
#include "core/foundation/json_io.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/app_identity.h"
#include "core/foundation/text.h"
#include "platform/file_operations.h"
#include "platform/property_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesset {

namespace Updates {

namespace fs = std::filesystem;

// Both numbers are kept beside the sentence, so that two problems compare equal only when their
// sizes match too. A size of -1 means the archive couldn't be looked at, or that the release
// itself named a negative length.
Problem Problem::wrongSize(int64_t size, int64_t expected) {
    return Problem(Kind::wrongSize,
                   "The download is " + std::to_string(size) + " bytes, but the list says " + std::to_string(expected) +
                       ". It wasn't used.",
                   size, expected, {});
}
Problem Problem::unpackFailed(const std::string& text) {
    return Problem(Kind::unpackFailed, "The download couldn't be unpacked: " + text, 0, 0, text);
}
Problem Problem::notSignedByTeam(const std::string& text) {
    return Problem(Kind::notSignedByTeam, "The app in the download isn't signed by Mivane's developer: " + text, 0, 0,
                   text);
}
Problem Problem::wrongVersion(const std::string& text) {
    return Problem(Kind::wrongVersion,
                   "The app in the download is version " + text + ", not the one the list names.", 0, 0, text);
}
Problem Problem::notConfigured() {
    return Problem(Kind::notConfigured, "Updates aren't set up for this copy of Mivane.", 0, 0, {});
}
Problem Problem::wrongHash() {
    return Problem(Kind::wrongHash, "The download doesn't match the list's SHA-256. It wasn't used.", 0, 0, {});
}
Problem Problem::badSignature() {
    return Problem(Kind::badSignature, "The release isn't signed by Mivane's maker. It wasn't used.", 0, 0, {});
}
Problem Problem::noApp() { return Problem(Kind::noApp, "The download has no Mivane.app in it.", 0, 0, {}); }

platform::UrlSession session() {
    platform::UrlSession made;
    made.userAgent = "Mivane Updater";
    made.stallSeconds = 60;
    made.maximumRedirects = 5;
    return made;
}

// Text that isn't Base64 counts as unsigned and doesn't raise an error of its own.
bool isSigned(const UpdateRelease& release, const Ed25519::PublicKey& publicKey) {
    auto signature = Base64::decode(release.signature);
    return signature && Ed25519::isValidSignature(publicKey, *signature, release.signedText());
}

// The parts signed are the version, build, length and digest. The download address isn't among
// them: the length and digest are what tie the downloaded bytes to the signature.
std::string sign(const std::string& version, int64_t build, int64_t length, const std::string& sha256,
                 const Ed25519::PrivateKey& privateKey) {
    return Base64::encode(Ed25519::sign(privateKey, UpdateRelease::signedText(version, build, length, sha256)));
}

UpdateFeed fetchFeed(const std::string& url, const platform::UrlSession& session) {
    std::string body;
    try {
        body = session.fetch(url, maximumFeedBytes);
    } catch (const platform::TransferError& error) {
        // Transfer errors are turned into tesset::Error here and in download, so callers needn't
        // know the platform's type.
        throw Error(error.what());
    }
    return UpdateFeed::decode(body);
}

namespace {

// One plain file name: letters, digits and "._+-", not starting with ".".
bool isPlainName(const std::string& version) {
    // The version becomes part of a path, so a separator must never get through: "1.4.0+2" passes,
    // while "../1.4", "1/4" and an empty version are refused.
    if (version.empty() || version.front() == '.') return false;
    for (char c : version) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string sentence(const std::string& what, const fs::path& path, int error) {
    return what + " \"" + path.string() + "\": " + std::strerror(error) + ".";
}

}  // namespace

fs::path download(const UpdateRelease& release, const fs::path& folder, const Ed25519::PublicKey& publicKey,
                  const platform::UrlSession& session) {
    // The signature is checked first because the version, length and digest used below all come
    // from the release.
    if (!isSigned(release, publicKey)) throw Problem::badSignature();
    if (!isPlainName(release.version)) {
        throw Error("The release's version can't be used as a file name. It wasn't used.");
    }
    // verifyArchive uses -1 as the size of a file it can't look at, so a negative length must not
    // get as far as that comparison.
    if (release.length < 0) throw Problem::wrongSize(-1, release.length);
    JsonIO::createFolder(folder);

    const fs::path archive = folder / ("Mivane-" + release.version + ".zip");
    // The hidden temporary lies in the same folder as the final name, so a half-finished transfer
    // never appears under the archive's own name.
    std::string temporary = (folder / (".Mivane-" + release.version + ".zip.XXXXXX")).string();
    // mkostemp replaces the six X's in place; from here on `temporary` holds the real name, which
    // the clean-up paths unlink.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // a new file, mode 0600
    if (fd < 0) throw Error(sentence("Couldn't write the download into", folder, errno));
    try {
        // More bytes than the list names are never taken in.
        session.download(release.url, fd, release.length);
    } catch (const platform::TransferError& error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw Error(error.what());
    }
    // A write error may be reported only at the close, so a failure here discards the file like a
    // failed transfer.
    if (::close(fd) != 0) {
        // Saved before the unlink, which may change errno.
        int error = errno;
        ::unlink(temporary.c_str());
        throw Error(sentence("Couldn't write", temporary, error));
    }

    // Only a file or link of ours may lie in the way; a folder there stays and the move fails.
    struct stat st {};
    // lstat looks at the entry itself, so a link is removed as a link and its target is left
    // alone. An unlink that fails is not reported here.
    if (::lstat(archive.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) ::unlink(archive.c_str());
    try {
        platform::FileOperations::move(temporary, archive);
    } catch (const platform::FileOperationError& error) {
        ::unlink(temporary.c_str());
        throw Error(error.what());
    }
    // The check runs on the file under its final name, after the descriptor is closed, so it
    // covers what the caller will unpack. When it throws, the path isn't returned.
    verifyArchive(archive, release, publicKey);
    return archive;
}

void verifyArchive(const fs::path& archive, const UpdateRelease& release, const Ed25519::PublicKey& publicKey) {
    struct stat st {};
    // With lstat a link's size is that of the link itself, not of the file it points to.
    int64_t size = ::lstat(archive.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    if (size != release.length) throw Problem::wrongSize(size, release.length);
    auto digest = sha256(archive);
    // A file that can't be hashed counts as a mismatch. Both sides are lowercased, so "AB12" in
    // the list matches "ab12" from the hasher.
    if (!digest || Text::asciiLowercased(*digest) != Text::asciiLowercased(release.sha256)) throw Problem::wrongHash();
    // Repeated although download has already asked, because this function can also be called alone
    // on an archive that is already on disk.
    if (!isSigned(release, publicKey)) throw Problem::badSignature();
}

std::optional<std::string> sha256(const fs::path& file) { return FileHasher::sha256(file); }

fs::path unpack(const fs::path& archive, const fs::path& folder, const CommandRunning& runner) {
    JsonIO::createFolder(folder);
    ProcessResult result =
        runner.run(unzipTool, {"-q", archive.string(), "-d", folder.string()}, std::nullopt, {}, unpackTimeout);
    if (!result.succeeded()) {
        std::string text = DisplayTexts::shown(Text::trimmed(result.errorOutput()));
        if (text.empty()) text = "ditto stopped with " + std::to_string(result.status) + ".";
        throw Problem::unpackFailed(text);
    }
    // The order of appNames decides when the folder holds both bundles: "Mivane.app" wins over
    // "Tesset.app". lstat keeps a link by either name from being taken for the unpacked app.
    for (const auto& name : appNames) {
        struct stat st {};
        fs::path candidate = folder / name;
        if (::lstat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return candidate;
    }
    throw Problem::noApp();
}

fs::path unpack(const fs::path& archive, const fs::path& folder) { return unpack(archive, folder, ProcessRunner()); }

// All three parts must hold at once: a certificate chain that ends at Apple, this app's bundle
// identifier, and the team in the signing certificate's organizational unit.
std::string requirement(const std::string& team) {
    return "anchor apple generic and identifier \"" + std::string(AppIdentity::bundleIdentifier) +
           "\" and certificate leaf[subject.OU] = \"" + team + "\"";
}

void verifyApp(const fs::path& app, const std::string& team, int64_t expectedBuild,
               const platform::CodeSigning& signing) {
    using namespace platform::SigningFlags;
    if (!signing.makesStaticCode(app)) throw Problem::notSignedByTeam("unreadable");
    std::string text = requirement(team);
    // Compiled on its own first, so that a requirement that can't be parsed is told apart from an
    // app that fails to meet it.
    if (!signing.compiles(text)) throw Problem::notSignedByTeam("bad requirement");
    // The flags extend the check to every architecture in the binary and to nested code, with
    // strict validation.
    int32_t status = signing.checkValidity(app, checkAllArchitectures | checkNestedCode | strictValidate, text);
    if (status != 0) {
        auto message = signing.errorMessage(status);
        throw Problem::notSignedByTeam(message ? *message : "error " + std::to_string(status));
    }
    // Read only after the signature has passed.
    auto info = platform::PropertyList::read(app / "Contents" / "Info.plist");
    if (info) {
        if (auto build = info->string("CFBundleVersion")) {
            // The requirement says nothing about versions, so another build signed by the same
            // team would meet it; the equal build number rules that out.
            if (DecimalInteger::parse(*build) == expectedBuild) return;
        }
    }
    std::optional<std::string> shortVersion;
    if (info) shortVersion = info->string("CFBundleShortVersionString");
    // Reached when the plist can't be read, has no build or has another one. The message gives the
    // readable version, not the build that was compared: an unreadable plist yields "unknown".
    throw Problem::wrongVersion(shortVersion.value_or("unknown"));
}

void verifyApp(const fs::path& app, const std::string& team, int64_t expectedBuild) {
    verifyApp(app, team, expectedBuild, platform::systemCodeSigning());
}

std::optional<std::string> team(const fs::path& path, const platform::CodeSigning& signing) {
    if (!signing.makesStaticCode(path)) return std::nullopt;
    auto info = signing.signingInformation(path);
    if (!info) return std::nullopt;
    return info->team;
}

std::optional<std::string> team(const fs::path& path) { return team(path, platform::systemCodeSigning()); }

fs::path install(const fs::path& app, const fs::path& old, Trashing& trash) {
    // The old copy must leave first, since the move below doesn't replace anything. If trashing
    // throws, nothing has been moved yet.
    fs::path trashed = trash.moveToTrash(old);
    try {
        platform::FileOperations::move(app, old);
    } catch (...) {
        try {
            platform::FileOperations::move(trashed, old);
        } catch (...) {
            // The old copy stays in the Trash, where the user can still find it.
        }
        // The inner handler has ended by now, so this rethrows the error of the first move and not
        // one from moving the old copy back.
        throw;
    }
    return trashed;
}

}  // namespace Updates

namespace UpdateSettings {

namespace {
std::optional<platform::PropertyList> infoOf(const std::filesystem::path& bundle) {
    return platform::PropertyList::read(bundle / "Contents" / "Info.plist");
}
}  // namespace

std::optional<std::string> feedURL(const std::filesystem::path& bundle) {
    auto info = infoOf(bundle);
    if (!info) return std::nullopt;
    auto url = info->string("TessetUpdateFeedURL");
    // An address that isn't absolute is treated like a missing one, so the caller has a single
    // case to handle.
    if (!url || !platform::Urls::isAbsolute(*url)) return std::nullopt;
    return url;
}

std::optional<Ed25519::PublicKey> publicKey(const std::filesystem::path& bundle) {
    auto info = infoOf(bundle);
    if (!info) return std::nullopt;
    auto text = info->string("TessetUpdatePublicKey");
    if (!text) return std::nullopt;
    // Trimmed because property list text may carry line breaks or spaces around the value.
    auto raw = Base64::decode(Text::trimmed(*text));
    if (!raw) return std::nullopt;
    return Ed25519::PublicKey::fromRaw(*raw);
}

}  // namespace UpdateSettings

}  // namespace tesset
