#pragma once
#include "core/foundation/command_running.h"
#include "core/foundation/iso_date.h"
#include "core/foundation/protection_policy.h"
#include "core/foundation/shared_answers.h"
#include "core/foundation/tool_query.h"
#include "core/foundation/volume_space.h"
#include "core/git/discovered_repo.h"
#include "core/git/git_client.h"
#include "core/scan/cleanup_item.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

struct TessetSettings;

// What a rule is given: who the user is, what must never be touched, how to run tools, where the
// projects are and what time it is.
struct ScanContext {
    std::filesystem::path home;
    std::optional<std::filesystem::path> cacheDirectory;
    ProtectionPolicy policy;
    std::shared_ptr<const CommandRunning> runner;
    std::optional<GitClient> git;
    std::optional<std::filesystem::path> xcrun;
    std::vector<std::filesystem::path> projectRoots;
    std::vector<DiscoveredRepo> repos;
    Date now;
    int activeProjectDays = 14;
    double commandTimeout = 30;
    // What the tools answered in this run: each question is asked once. Copies share it; a scan
    // given none starts its own.
    std::shared_ptr<ToolQuery::Answers> toolAnswers;
    // Set while a rule asks ahead: its tool questions are only started, and answer absent at once.
    bool onlyStartToolQuestions = false;
    // Set by the scan: a rule that looks long may hand over what it found so far (the same items it
    // then returns), so that measuring them begins while it looks on. Safe from any thread.
    std::function<void(const std::vector<CleanupItem>&)> offerAhead;
    // What the rules of one scan work out once for all of them (a repository's recent work). Each scan
    // starts an empty one, so nothing in it outlives the scan; absent, each rule works it out itself.
    std::shared_ptr<SharedAnswers> shared;
    // Set by a scan whose caller keeps only some items: a rule need not explain one it won't keep
    // (a tool's dry run). Empty: every item is kept.
    std::function<bool(const CleanupItem&)> wanted;

    // Absent roots: the default project folders of `home`; absent policy: one built from `home` and
    // those roots with the default system prefixes.
    static ScanContext make(std::filesystem::path home, std::optional<ProtectionPolicy> policy,
                            std::shared_ptr<const CommandRunning> runner, std::optional<GitClient> git,
                            std::optional<std::filesystem::path> xcrun,
                            std::optional<std::vector<std::filesystem::path>> projectRoots, Date now,
                            int activeProjectDays = 14, double commandTimeout = 30);

    static const std::vector<std::string>& defaultProjectFolderNames();
    static std::vector<std::filesystem::path> defaultProjectRoots(const std::filesystem::path& home);
};

// The context a scan of the user's settings uses.
ScanContext scanContext(const TessetSettings& settings, const std::filesystem::path& home,
                        std::shared_ptr<const CommandRunning> runner, std::optional<GitClient> git);

// What a rule returns; it never fails, its problems are warning sentences.
struct RuleOutput {
    std::vector<CleanupItem> items;
    std::vector<std::string> warnings;
};

class CleanupRule {
public:
    virtual ~CleanupRule() = default;
    virtual std::string id() const = 0;
    virtual bool yieldsToOtherRules() const { return false; }
    // Whether `candidates` reads the context's repositories: the rules that don't start while the
    // scan still looks for them, and see none.
    virtual bool readsRepositories() const { return false; }
    // Starts the tool questions `candidates` will ask, each on a thread of its own, so that their
    // answers wait in the context's memo; the scan calls it before it looks for repositories.
    virtual void askAhead(const ScanContext&) const {}
    virtual RuleOutput candidates(const ScanContext& context) const = 0;
};

struct ScanProgress {
    std::string message;
    std::optional<double> fraction;
    std::optional<double> secondsLeft;

    explicit ScanProgress(std::string message_, std::optional<double> fraction_ = std::nullopt,
                          std::optional<double> secondsLeft_ = std::nullopt)
        : message(std::move(message_)), fraction(fraction_), secondsLeft(secondsLeft_) {}
    bool operator==(const ScanProgress&) const = default;
};

struct ScanResult {
    std::vector<CleanupItem> items;
    std::vector<std::string> warnings;
    std::vector<DiscoveredRepo> repos;
    std::optional<VolumeSpace> space;
    Date startedAt;
    Date finishedAt;
    std::vector<std::filesystem::path> notAllowed;
    // One sentence for each of the user's folders that couldn't be read (the home itself): what was
    // found is then no measure of what is there.
    std::vector<std::string> unreadable;
    int reusedSizes = 0;
    int measuredSizes = 0;

    // Freeable bytes of the items of one tier (absent sizes count 0); movable ones only when asked.
    int64_t total(Tier tier, bool movableOnly) const;
};

}  // namespace tesset
