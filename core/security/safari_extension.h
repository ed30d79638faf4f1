#pragma once
#include "core/foundation/command_running.h"
#include "core/security/assessment.h"
#include "core/security/signer.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One Safari extension another maker's app installed.
struct SafariExtension {
    std::string identifier;
    std::optional<std::string> version;
    std::string path;
    std::optional<std::string> parentApp;
    std::optional<std::string> parentName;
    std::optional<std::string> teamID;
    std::string kind;
    Signer signer = Signer::missing();
    Assessment assessment = Assessment::trusted("");

    const std::string& id() const { return path; }
    std::string title() const;
    bool operator==(const SafariExtension&) const = default;
};

namespace SafariExtensions {

// Safari's extension points and the kind of each.
const std::map<std::string, std::string>& kinds();
inline const std::filesystem::path lsregister =
    "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/"
    "Support/lsregister";
inline constexpr double timeout = 60;
inline constexpr const char* howToTurnOff =
    "Safari \u203a Settings \u203a Extensions: untick it to turn it off. It comes with its app; removing the app removes it.";

using SignerCheck = std::function<Signer(const std::filesystem::path&)>;
using ExistsCheck = std::function<bool(const std::string&)>;

// Runs the registry dump, keeps other makers' extensions that still exist (one per path) and judges
// each. Never fails.
std::vector<SafariExtension> scan(const CommandRunning& runner, const std::filesystem::path& home,
                                  const SignerCheck& signer, const ExistsCheck& exists = nullptr);
std::vector<SafariExtension> parse(const std::string& output);
// "value (0x1a2b)" gives "value".
std::string withoutReference(const std::string& text);

}  // namespace SafariExtensions

}  // namespace tesset
