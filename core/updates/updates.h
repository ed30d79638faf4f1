#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/error.h"
#include "core/trash/trashing.h"
#include "core/updates/ed25519.h"
#include "core/updates/update_feed.h"
#include "platform/code_signing.h"
#include "platform/url_session.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace tesset {

// The steps that carry an update from the feed to the disk. Every check fails closed.
namespace Updates {

// Why an update didn't go ahead; what() is the sentence the updater shows.
class Problem : public Error {
public:
    enum class Kind { wrongSize, unpackFailed, notSignedByTeam, wrongVersion, notConfigured, wrongHash, badSignature, noApp };

    static Problem wrongSize(int64_t size, int64_t expected);
    static Problem unpackFailed(const std::string& text);
    static Problem notSignedByTeam(const std::string& text);
    static Problem wrongVersion(const std::string& text);
    static Problem notConfigured();
    static Problem wrongHash();
    static Problem badSignature();
    static Problem noApp();

    Kind kind() const { return kind_; }
    int64_t size() const { return size_; }
    int64_t expected() const { return expected_; }
    const std::string& text() const { return text_; }
    bool operator==(const Problem& other) const {
        return kind_ == other.kind_ && size_ == other.size_ && expected_ == other.expected_ && text_ == other.text_;
    }

private:
    Problem(Kind kind, const std::string& sentence, int64_t size, int64_t expected, std::string text)
        : Error(sentence), kind_(kind), size_(size), expected_(expected), text_(std::move(text)) {}
    Kind kind_;
    int64_t size_ = 0;
    int64_t expected_ = 0;
    std::string text_;
};

// Bundle names looked for in an unpacked archive, in order.
inline const std::array<std::string, 2> appNames{"Mivane.app", "Tesset.app"};
// Largest feed read; an archive is capped at its release's `length`.
inline constexpr int64_t maximumFeedBytes = 4 * 1024 * 1024;
inline constexpr double unpackTimeout = 600;
inline const std::filesystem::path unzipTool = "/usr/bin/unzip";

// A new session for one transfer: https only, "Mivane Updater", 60 seconds without data fails.
platform::UrlSession session();

// Whether the release's signature is valid Base64 of a valid signature of its signed text.
bool isSigned(const UpdateRelease& release, const Ed25519::PublicKey& publicKey);
// Base64 of the signature of these parts' signed text (release tooling only). Throws tesset::Error.
std::string sign(const std::string& version, int64_t build, int64_t length, const std::string& sha256,
                 const Ed25519::PrivateKey& privateKey);

// Throws tesset::Error (transfer or reading).
UpdateFeed fetchFeed(const std::string& url, const platform::UrlSession& session = Updates::session());

// Downloads the archive into `folder` as "Mivane-<version>.zip" and verifies it; returns its path.
// Refuses, before any transfer, a release that isn't signed or whose version isn't a plain name.
// Throws Problem or tesset::Error; a failed verification leaves the archive in place.
std::filesystem::path download(const UpdateRelease& release, const std::filesystem::path& folder,
                               const Ed25519::PublicKey& publicKey,
                               const platform::UrlSession& session = Updates::session());

// Size, then digest (either case), then signature. Throws Problem.
void verifyArchive(const std::filesystem::path& archive, const UpdateRelease& release,
                   const Ed25519::PublicKey& publicKey);

std::optional<std::string> sha256(const std::filesystem::path& file);

// Unpacks with unzip into `folder`; returns the first of `appNames` that is a real folder there.
// Throws tesset::Error (creating the folder), Problem::unpackFailed or Problem::noApp.
std::filesystem::path unpack(const std::filesystem::path& archive, const std::filesystem::path& folder,
                             const CommandRunning& runner);
std::filesystem::path unpack(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The code requirement a downloaded app must meet for the team.
std::string requirement(const std::string& team);

// The app's signature against `requirement(team)`, then its build. Throws Problem.
void verifyApp(const std::filesystem::path& app, const std::string& team, int64_t expectedBuild,
               const platform::CodeSigning& signing);
void verifyApp(const std::filesystem::path& app, const std::string& team, int64_t expectedBuild);

// The developer team in the code signature at the path.
std::optional<std::string> team(const std::filesystem::path& path, const platform::CodeSigning& signing);
std::optional<std::string> team(const std::filesystem::path& path);

// Trashes `old`, then moves `app` into its place (never replacing); when that move fails the old
// copy is moved back and the move's error passed on. Returns where the old copy went.
std::filesystem::path install(const std::filesystem::path& app, const std::filesystem::path& old, Trashing& trash);

}  // namespace Updates

// The feed settings the updater's own bundle carries in its Info.plist.
namespace UpdateSettings {
std::optional<std::string> feedURL(const std::filesystem::path& bundle);
std::optional<Ed25519::PublicKey> publicKey(const std::filesystem::path& bundle);
}  // namespace UpdateSettings

}  // namespace tesset
