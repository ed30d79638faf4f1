#pragma once
#include "core/devrules/docker_client.h"
#include "core/devrules/docker_context.h"
#include "core/devrules/docker_disk.h"
#include "core/devrules/docker_usage.h"
#include "core/foundation/command_running.h"
#include "core/scan/scan_context.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// What the container engines keep on disk: their VM disks (shown, never moved), a command that
// hands Docker Desktop's freed space back, and each local engine's build cache, images and volumes.
// Nothing is ever moved: removable things carry a docker command for the user.
struct DockerRule : CleanupRule {
    using FindDocker = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& home)>;
    using VMArguments = std::function<std::vector<std::vector<std::string>>()>;
    using IsThisMacsHome = std::function<bool(const std::filesystem::path& home)>;

    struct Engine {
        DockerContext context;
        std::string socket;
        std::string name() const { return context.engineName(socket); }
        bool operator==(const Engine&) const = default;
    };

    static inline const std::string ruleID = "docker";
    // Docker Desktop's own image for handing freed space back; it runs privileged, so it is only ever shown.
    static inline const std::string reclaimImageCommand = "run --privileged --pid=host docker/desktop-reclaim-space";
    static constexpr int64_t reclaimMinimumBytes = 1'000'000'000;

    FindDocker findDocker;
    VMArguments vmArguments;
    Environment environment;
    IsThisMacsHome isThisMacsHome;

    DockerRule(FindDocker findDocker = defaultFindDocker, VMArguments vmArguments = DockerDisk::runningVMArguments,
               Environment environment = {}, IsThisMacsHome isThisMacsHome = defaultIsThisMacsHome);

    static std::optional<std::filesystem::path> defaultFindDocker(const std::filesystem::path& home);
    static bool defaultIsThisMacsHome(const std::filesystem::path& home);
    static std::vector<std::string> toolDirectories(const std::filesystem::path& home);
    // Current contexts first, then by name with "default" last; one engine per socket.
    static std::vector<Engine> localEngines(const std::vector<DockerContext>& contexts);

    static std::vector<CleanupItem> items(const DockerUsage& usage, const ScanContext& context,
                                          const std::optional<Engine>& engine, bool labelled, bool unusedNamesKnown);
    static std::optional<CleanupItem> diskItem(const std::filesystem::path& disk, const ScanContext& context);
    static std::optional<CleanupItem> colimaItem(const ColimaDisks::Disk& disk, const ScanContext& context);
    static std::optional<CleanupItem> reclaimItem(const std::filesystem::path& disk, const Engine& engine,
                                                  const ScanContext& context, int64_t minimumBytes);

    std::string id() const override { return ruleID; }
    RuleOutput candidates(const ScanContext& context) const override;
};

}  // namespace tesset
