#pragma once
#include "core/foundation/calendar.h"
#include "core/foundation/notifications.h"
#include "core/git/git_client.h"
#include "core/records/run_receipt.h"
#include "core/scan/reinstall_step.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tesset {

// An offer to install again what a run moved out of a project (node_modules, Pods, a venv), made
// when the project is in use again. Nothing here installs anything or runs a package tool.
namespace LazyReinstall {

struct Pending {
    std::string title;
    Date movedAt{};
    ReinstallStep step;
    std::string originalPath;

    const std::string& id() const { return step.folder; }
    std::string projectName() const;
    bool operator==(const Pending&) const = default;
};

// The latest still-missing move per project folder, from receipts younger than `withinDays`;
// latest first.
std::vector<Pending> pending(const std::vector<RunReceipt>& receipts, Date now, double withinDays);
// Why the project is in use again, or absent.
std::optional<std::string> backReason(const Pending& pending, const std::optional<GitClient>& git,
                                      const std::vector<std::string>& workingDirectories, const Calendar& calendar);

}  // namespace LazyReinstall

// What was offered and what the user turned down (reinstall-state.json).
struct ReinstallState {
    std::map<std::string, Date> notified;  // project folder -> last notification
    std::set<std::string> dismissed;       // offer keys

    // step.folder + "@" + whole seconds of movedAt since 1970.
    static std::string key(const LazyReinstall::Pending& pending);
    bool operator==(const ReinstallState&) const = default;
};

namespace LazyReinstall {

using Back = std::pair<Pending, std::string>;
std::vector<Back> back(const std::vector<Pending>& pendings, const ReinstallState& state,
                       const std::optional<GitClient>& git, const std::vector<std::string>& workingDirectories,
                       const Calendar& calendar);
// At most one per project folder and calendar day; records each in `state` as it is made.
std::vector<TessetNotification> notifications(const std::vector<Back>& back, ReinstallState& state, Date now,
                                              const Calendar& calendar);

// The zsh script that runs the step in Terminal, or the sentence why it can't be made.
struct Script {
    std::optional<std::string> script;
    std::optional<std::string> problem;
};
Script terminalScript(const ReinstallStep& step, const std::filesystem::path& home,
                      const std::filesystem::path& statusFile);
// A single-quoted shell word, even when it needs no quoting.
std::string shellQuoted(std::string_view text);

}  // namespace LazyReinstall

nlohmann::json toJson(const ReinstallState& state);
// Each key read on its own; a key of the wrong form gives its empty default.
ReinstallState reinstallStateFromJson(const nlohmann::json& json);

struct ReinstallStore {
    std::filesystem::path directory;
    explicit ReinstallStore(std::filesystem::path directory) : directory(std::move(directory)) {}
    std::filesystem::path file() const { return directory / "reinstall-state.json"; }
    ReinstallState load() const;
    // The same, but a file that couldn't be read now throws tesset::Error (with a sentence) rather
    // than pass for the empty state, which a save would then write over it.
    ReinstallState loadChecked() const;
    // Never fails; answers whether the state was saved. Offers turned down stay turned down:
    // `dismissed` is saved as the union with the file's own set, so a front end's dismissal saved
    // meanwhile is never dropped.
    bool save(const ReinstallState& state) const;
    bool operator==(const ReinstallStore&) const = default;
};

}  // namespace tesset
