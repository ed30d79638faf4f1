#pragma once
#include "core/security/assessment.h"
#include "core/security/file_probe.h"
#include "core/security/signer.h"
#include "platform/property_list.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tesset::StartupAnalysis {

// What a launchd item (or a cron line's words) runs.
struct Command {
    std::optional<std::string> program;
    std::vector<std::string> arguments;
    std::optional<std::string> script;
    std::optional<std::string> inlineCommand;
    std::optional<std::string> interpreter;
    bool operator==(const Command&) const = default;
};

// The state of a script an item names.
struct ScriptState {
    enum class Kind { privateFolder, present, missing };
    Kind kind = Kind::present;
    std::string area;  // privateFolder

    static ScriptState inPrivateFolder(std::string area) { return {Kind::privateFolder, std::move(area)}; }
    static ScriptState present() { return {Kind::present, {}}; }
    static ScriptState missing() { return {Kind::missing, {}}; }
    bool operator==(const ScriptState&) const = default;
};

const std::set<std::string>& interpreters();

Command command(const platform::PropertyList::Dictionary& plist, const std::filesystem::path& home,
                const FileProbe& probe = FileProbe::real());
std::optional<std::string> openedApp(const std::vector<std::string>& arguments,
                                     const FileProbe& probe = FileProbe::real());
// Whether the file starts with "#!". Reads at most two bytes, and only from a regular file: a
// FIFO or device named in a settings file is never waited on.
bool isScript(const std::string& path);
std::optional<std::string> signerConcern(const Signer& signer);
std::optional<std::string> developerTool(const std::string& path, const std::filesystem::path& home);
std::optional<std::string> locationConcern(const std::string& path, const std::filesystem::path& home);

struct AssessInput {
    std::optional<std::string> program;
    std::optional<std::string> script;
    std::optional<std::string> inlineCommand;
    Signer signer;
    std::filesystem::path home;
    bool isScript = false;
    bool emptySettings = false;
    std::optional<std::string> interpreter;
    ScriptState scriptState;
};
Assessment assess(const AssessInput& input);

}  // namespace tesset::StartupAnalysis
