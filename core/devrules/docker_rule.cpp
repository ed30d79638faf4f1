/*
 * Turns what the container engines hold into cleanup items and warnings. The candidates method
 * drives the work: it reports disk files first, then finds the docker command, lists its contexts,
 * reduces them to one engine per local socket, and asks each engine for its usage and image names.
 * That report goes to items, which builds the entries for build cache, images and volumes. Removal
 * is offered as command text for the user to run, and protected entries carry a keep action. A
 * failure becomes a warning, and whatever was gathered before it is still returned.
 */
#include "core/devrules/docker_rule.h"

#include "core/devrules/shell_word.h"
#include "core/foundation/account_home.h"
#include "core/foundation/byte_format.h"
#include "core/foundation/executables.h"
#include "core/foundation/paths.h"
#include "core/foundation/saturating.h"
#include "core/foundation/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace tesset {

namespace {

// Docker gives one number per object, so the allocated, apparent and freeable sizes are all set to
// it.
SizeReport reported(int64_t bytes) {
    SizeReport size;
    size.allocatedBytes = size.apparentBytes = size.freeableBytes = bytes;
    return size;
}

// Fills in what the entries of this rule have in common, such as the docker ecosystem. The
// comeback estimate is looked up by the entry's own ruleID, for example "docker.image", and not by
// the rule's id "docker"; entries that are kept pass false and get none.
CleanupItem item(const std::string& ruleID, const std::string& title, const std::string& location, Tier tier,
                 CleanupAction action, const std::string& lose, const std::string& back,
                 std::vector<std::string> notes, std::optional<SizeReport> size, bool usualComeback) {
    CleanupItem made(ruleID, title, location, std::nullopt, Ecosystem::docker, tier, std::move(action), lose, back,
                     std::move(notes), std::nullopt, size);
    if (usualComeback) made.comeback = Comebacks::usual(ruleID);
    return made;
}

// Gives the words that go in brackets inside a warning. The failed kind leaves the switch and uses
// the message carried by the failure itself.
std::string reason(const DockerClient::Failure& failure) {
    switch (failure.kind) {
        case DockerClient::Failure::Kind::notRunning: return "Docker isn't running";
        case DockerClient::Failure::Kind::timedOut: return "docker didn't answer in time";
        case DockerClient::Failure::Kind::failed: break;
    }
    return failure.message;
}

}  // namespace

DockerRule::DockerRule(FindDocker findDocker_, VMArguments vmArguments_, Environment environment_,
                       IsThisMacsHome isThisMacsHome_)
    : findDocker(std::move(findDocker_)),
      vmArguments(std::move(vmArguments_)),
      environment(std::move(environment_)),
      isThisMacsHome(std::move(isThisMacsHome_)) {
    // The default arguments cover a caller that passes nothing; these lines cover one that passes
    // an empty function in order to reach a later parameter. The members are public and can be
    // emptied afterwards, so candidates tests them again before calling.
    if (!findDocker) findDocker = defaultFindDocker;
    if (!vmArguments) vmArguments = DockerDisk::runningVMArguments;
    if (!isThisMacsHome) isThisMacsHome = defaultIsThisMacsHome;
}

// Three of these folders depend on the home being scanned, while the one inside the application
// bundle is the same for every home.
std::vector<std::string> DockerRule::toolDirectories(const std::filesystem::path& home) {
    return {(home / ".docker/bin").string(), "/Applications/Docker.app/Contents/Resources/bin",
            (home / ".orbstack/bin").string(), (home / ".rd/bin").string()};
}

std::optional<std::filesystem::path> DockerRule::defaultFindDocker(const std::filesystem::path& home) {
    return Executables::find("docker", toolDirectories(home));
}

bool DockerRule::defaultIsThisMacsHome(const std::filesystem::path& home) { return AccountHome::is(home); }

// Splits the contexts into current and others, sorts the others, then walks the joined list and
// keeps the first context seen for each socket. Contexts without a local socket path are dropped,
// so engines on another computer never get past this point.
std::vector<DockerRule::Engine> DockerRule::localEngines(const std::vector<DockerContext>& contexts) {
    std::vector<DockerContext> ordered;
    std::vector<DockerContext> others;
    for (const auto& context : contexts) (context.isCurrent ? ordered : others).push_back(context);
    std::stable_sort(others.begin(), others.end(), [](const DockerContext& a, const DockerContext& b) {
        // The flags are 0 or 1, so "default" compares greater than every other name and goes last.
        // Names are compared in normalized form so that two spellings of the same accented letter
        // sort alike.
        const int ka = a.name == "default", kb = b.name == "default";
        if (ka != kb) return ka < kb;
        return Text::nfc(a.name) < Text::nfc(b.name);
    });
    ordered.insert(ordered.end(), others.begin(), others.end());
    std::vector<Engine> engines;
    std::set<std::string> sockets;
    for (const auto& context : ordered) {
        auto path = context.socketPath();
        if (!path) continue;
        std::error_code error;
        // Resolving links makes two contexts that reach one socket by different paths compare
        // equal. It fails when the socket file doesn't exist, for instance while an engine is
        // stopped. The current context is then kept under its unresolved path, so the user still
        // hears about that engine; another context is dropped.
        auto real = std::filesystem::canonical(*path, error);
        std::string socket;
        if (!error)
            socket = real.string();
        else if (context.isCurrent)
            socket = *path;
        else
            continue;
        // The current context comes first, so when it shares a socket with "default", its name is
        // the one used in commands and "default" is skipped. Without this check the same images
        // would be listed and counted twice.
        if (!sockets.insert(socket).second) continue;
        engines.push_back({context, socket});
    }
    return engines;
}

// Builds the entries of one engine from its report alone and runs nothing. The order is build
// cache, unused images as they appear in the report, one entry for untagged images, one for images
// in use, and one for volumes. The names must already have been merged into usage, because
// protection depends on them.
std::vector<CleanupItem> DockerRule::items(const DockerUsage& usage, const ScanContext&,
                                           const std::optional<Engine>& engine, bool labelled,
                                           bool unusedNamesKnown) {
    std::vector<CleanupItem> out;
    // The context is written into each command so that it acts on the engine that was measured,
    // even if the user's current context is a different one. The name is quoted because it ends up
    // in a shell.
    const std::string prefix = engine ? "docker --context " + shellWord(engine->context.name) : "docker";
    const std::string suffix = engine && labelled ? " \u00b7 " + engine->name() : "";
    const std::string place = engine ? "Inside " + engine->name() : "Inside Docker's disk image";
    const std::string sizeNote = "Size as Docker reports it.";

    // Build cache.
    int64_t total = 0, reclaimable = 0;
    // Points into usage.buildCache, which stays unchanged for the whole call. It is set only from
    // a record that has a lastUsed date, which is why the comparison below can read that date
    // without checking it.
    const DockerUsage::BuildRecord* latest = nullptr;
    for (const auto& record : usage.buildCache) {
        const std::string type = Text::asciiLowercased(record.type);
        // Records in use, shared, or of type internal or frontend count towards neither the number
        // of entries nor the size.
        if (record.inUse || record.shared || type == "internal" || type == "frontend") continue;
        ++reclaimable;
        // A record of unknown size still counts as an entry but adds nothing. Sizes of 5, unknown
        // and 7 give 3 entries and a total of 12, so the total can be too low but isn't made up.
        total = Saturating::add(total, record.size.value_or(0));
        if (record.lastUsed && (!latest || *record.lastUsed > *latest->lastUsed)) latest = &record;
    }
    // When no remaining record has a known size above zero there is nothing to promise, and the
    // entry is left out even if reclaimable isn't zero.
    if (total > 0) {
        std::vector<std::string> notes{sizeNote};
        if (latest && !latest->lastUsedSince.empty()) notes.push_back("Last used " + latest->lastUsedSince + ".");
        notes.push_back("Docker has no dry run for this. Without --all, builder prune removes only what Docker calls "
                        "dangling cache, so it can free less than this.");
        out.push_back(item("docker.buildcache", "Docker build cache" + suffix, place, Tier::safe,
                           CleanupAction::runYourself(prefix + " builder prune"),
                           "Saved build steps (" + std::to_string(reclaimable) +
                               " entries). The next build of each image takes longer and may download base layers "
                               "again.",
                           "Docker saves them again as you build.", notes, reported(total), true));
    }

    // Images.
    std::vector<const DockerUsage::Image*> unnamed;
    // Images in use and images of unknown use are counted apart for the notes, but they share
    // usedBytes because both are kept and shown in one entry.
    int64_t used = 0, unknown = 0, usedBytes = 0;
    for (const auto& image : usage.images) {
        // Docker writes a negative count when it did not calculate one: unknown, so the image stays.
        if (!image.containers || *image.containers < 0) {
            ++unknown;
            usedBytes = Saturating::add(usedBytes, image.uniqueSize.value_or(0));
            continue;
        }
        if (*image.containers > 0) {
            ++used;
            usedBytes = Saturating::add(usedBytes, image.uniqueSize.value_or(0));
            continue;
        }
        // Without the full list of names a protected word could go unseen, so no unused image is
        // offered. This comes after the two branches above, so the entry for images in use still
        // appears.
        if (!unusedNamesKnown) continue;
        std::optional<SizeReport> size;
        // An unknown size stays empty here instead of becoming 0, which would read as a measured
        // result.
        if (image.uniqueSize) size = reported(*image.uniqueSize);
        // This has to be tested before the check for missing references. An image that lost its
        // tag can still have a repository such as "db-backup", and would otherwise join the
        // untagged images offered for removal.
        if (auto word = DockerNames::protectedWord(image)) {
            std::string names = Text::joined(image.references, ", ");
            // With no reference left to show, the first repository stands in, giving a title like
            // "db-backup, untagged".
            if (image.references.empty() && !image.repositories.empty()) names = image.repositories[0] + ", untagged";
            out.push_back(item("docker.image.protected", names + suffix,
                               "Docker image " + image.shortID() + " \u00b7 created " + image.createdSince,
                               Tier::protected_, CleanupAction::keep(),
                               "Kept because its name says " + *word +
                                   ". Images named backup, rollback, pin or keep are never suggested.",
                               "", {}, size, false));
        } else if (image.references.empty()) {
            // Collected by pointer into usage.images and turned into a single entry after the
            // loop, since these images have no name to tell them apart.
            unnamed.push_back(&image);
        } else {
            std::vector<std::string> words;
            // Every tag goes into the command. Docker only removes a tag while the image still has
            // others, so naming just one of two tags would free no space. Each tag is quoted
            // separately to remain its own argument.
            for (const auto& tag : image.references) words.push_back(shellWord(tag));
            out.push_back(item("docker.image", Text::joined(image.references, ", ") + suffix,
                               "Docker image " + image.shortID(), Tier::decision,
                               CleanupAction::runYourself(prefix + " image rm " + Text::joined(words, " ")),
                               "An image no container uses, created " + image.createdSince + ".",
                               "Pull it again if it came from a registry, or rebuild it from its Dockerfile if it was "
                               "built on this Mac. Mivane can't tell which.",
                               {sizeNote, "Docker refuses to remove it if a container starts using it before you run "
                                          "this."},
                               size, true));
        }
    }
    // These images can be addressed only by ID, so the short IDs serve both as the location text
    // and as arguments of the command. Unknown sizes add 0 to the sum.
    if (!unnamed.empty()) {
        std::vector<std::string> ids;
        int64_t bytes = 0;
        for (const auto* image : unnamed) {
            ids.push_back(image->shortID());
            bytes = Saturating::add(bytes, image->uniqueSize.value_or(0));
        }
        const std::string n = std::to_string(unnamed.size());
        std::vector<std::string> quoted;
        for (const auto& id : ids) quoted.push_back(shellWord(id));
        out.push_back(item("docker.image.untagged",
                           n + (unnamed.size() == 1 ? " untagged Docker image" : " untagged Docker images") + suffix,
                           "Docker images " + Text::joined(ids, ", "), Tier::decision,
                           CleanupAction::runYourself(prefix + " image rm " + Text::joined(quoted, " ")),
                           "Images without a name that no container uses, usually older builds replaced by a newer one.",
                           "Rebuild them from their Dockerfile. Without a name they can't be pulled again.", {sizeNote},
                           reported(bytes), true));
    }
    if (used + unknown > 0) {
        std::vector<std::string> notes;
        // Counts every container that isn't running, since a stopped one holds on to its image as
        // well. The note tells the user why an image that seems idle isn't offered.
        const auto stopped = std::count_if(usage.containers.begin(), usage.containers.end(),
                                           [](const auto& container) { return !container.running; });
        if (stopped > 0)
            notes.push_back(std::to_string(stopped) + " of " + std::to_string(usage.containers.size()) +
                            " containers are stopped. Their images stay too; remove a container you no longer need "
                            "in Docker, and its image shows up here on the next scan.");
        if (unknown == 1) notes.push_back("Docker didn't say whether 1 image is in use, so it stays.");
        if (unknown > 1)
            notes.push_back("Docker didn't say whether " + std::to_string(unknown) + " images are in use, so they stay.");
        // With 3 images in use and 1 of unknown use, the title speaks of 4 images and the note
        // above accounts for the 1.
        const int64_t n = used + unknown;
        out.push_back(item("docker.image.used",
                           std::to_string(n) + (n == 1 ? " Docker image used by containers" : " Docker images used by containers") +
                               suffix,
                           place, Tier::protected_, CleanupAction::keep(),
                           "An image stays while any container uses it, running or stopped.", "", notes,
                           reported(usedBytes), false));
    }
    if (!usage.volumes.empty()) {
        int64_t bytes = 0, idleBytes = 0, idle = 0;
        for (const auto& volume : usage.volumes) {
            bytes = Saturating::add(bytes, volume.size.value_or(0));
            // An empty link count doesn't equal 0, so a volume whose use is unknown isn't called
            // unused. Its size still goes into the overall sum.
            if (volume.links == 0) {
                ++idle;
                idleBytes = Saturating::add(idleBytes, volume.size.value_or(0));
            }
        }
        std::vector<std::string> notes{sizeNote};
        if (idle > 0)
            notes.push_back(std::to_string(idle) + " aren't used by any container (" + ByteFormat::string(idleBytes) +
                            "). If you think they're leftovers, check them yourself in Docker.");
        const size_t n = usage.volumes.size();
        out.push_back(item("docker.volumes", std::to_string(n) + (n == 1 ? " Docker volume" : " Docker volumes") + suffix,
                           place, Tier::protected_, CleanupAction::keep(),
                           "Volumes hold databases and other data that can't be rebuilt. Mivane never suggests "
                           "removing them.",
                           "", notes, reported(bytes), false));
    }
    return out;
}

// Measures the link itself if the path is one, because lstat doesn't follow it. No entry is made
// when the file has vanished since it was found.
std::optional<CleanupItem> DockerRule::diskItem(const std::filesystem::path& disk, const ScanContext& context) {
    struct stat info {};
    if (::lstat(disk.c_str(), &info) != 0) return std::nullopt;
    SizeReport size;
    // On macOS st_blocks counts units of 512 bytes whatever the block size of the volume, so 2048
    // blocks are 1,048,576 bytes. The image is sparse: st_size is the limit of the virtual disk
    // and can be far larger than the space taken.
    size.allocatedBytes = size.freeableBytes = static_cast<int64_t>(info.st_blocks) * 512;
    size.apparentBytes = info.st_size;
    size.fileCount = 1;
    return item("docker.disk", "Docker's disk image", context.policy.display(disk), Tier::protected_,
                CleanupAction::keep(),
                "Everything Docker stores is in this one file. Mivane never moves it, shrinks it or changes its size "
                "limit.",
                "",
                {"Its virtual disk limit is " + ByteFormat::string(info.st_size) +
                 ", but the file only takes the space Docker uses. Removing images or build cache inside Docker frees "
                 "space in it."},
                size, false);
}

// Adds up the files of one disk, which for a profile can be both basedisk and diffdisk. If a
// single file can't be read the whole entry is dropped, so a partial sum is never shown as the
// full size.
std::optional<CleanupItem> DockerRule::colimaItem(const ColimaDisks::Disk& disk, const ScanContext& context) {
    if (disk.files.empty()) return std::nullopt;
    int64_t allocated = 0, apparent = 0;
    for (const auto& file : disk.files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
        allocated = Saturating::add(allocated, static_cast<int64_t>(info.st_blocks) * 512);
        apparent = Saturating::add(apparent, info.st_size);
    }
    SizeReport size;
    size.allocatedBytes = size.freeableBytes = allocated;
    size.apparentBytes = apparent;
    size.fileCount = static_cast<int64_t>(disk.files.size());
    std::vector<std::string> notes;
    // The note appears when the full size is more than about a tenth above the space taken. With
    // 100 allocated, 110 gives no note and 111 does. The saturating sum keeps a huge value from
    // wrapping round and passing the test.
    if (Saturating::add(allocated, allocated / 10) < apparent)
        notes.push_back("Its full size is " + ByteFormat::string(apparent) + ", but it only takes the space in use.");
    // The folder is shown rather than a file, since one entry can stand for two files lying side
    // by side.
    return item("colima.disk", disk.title, context.policy.display(disk.files.front().parent_path()), Tier::protected_,
                CleanupAction::keep(),
                disk.isDataDisk ? "A disk Colima's virtual machine uses for container data. Mivane never moves it, "
                                  "shrinks it or changes its size."
                                : "Colima's virtual machine keeps its system in it. Mivane never moves it, shrinks it or "
                                  "changes its size.",
                "", notes, size, false);
}

// Offers the command that hands space back, provided the image is a raw file and takes up at least
// minimumBytes. The amount it would free can't be known beforehand, so the entry carries no size.
std::optional<CleanupItem> DockerRule::reclaimItem(const std::filesystem::path& disk, const Engine& engine,
                                                   const ScanContext& context, int64_t minimumBytes) {
    struct stat info {};
    if (::lstat(disk.c_str(), &info) != 0) return std::nullopt;
    if (Text::asciiLowercased(Paths::extension(disk.native())) != "raw") return std::nullopt;
    // Compares the space really taken, not the virtual limit. For a minimum of 1,000,000,000
    // bytes, 1,953,125 blocks are just enough and one block fewer is not.
    if (static_cast<int64_t>(info.st_blocks) * 512 < minimumBytes) return std::nullopt;
    CleanupItem made = item(
        "docker.reclaim", "Give Docker's unused space back", context.policy.display(disk), Tier::decision,
        CleanupAction::runYourself("docker --context " + shellWord(engine.context.name) + " " + reclaimImageCommand),
        "Nothing inside Docker is deleted. Its disk image grows as it works, and this asks it to hand back to macOS "
        "the space it has already freed.",
        "The disk image grows again as Docker needs it.",
        {"It can free little or nothing, if Docker has nothing freed to hand back. Remove images or build cache first "
         "and it can free more. macOS may take a few minutes to show the space.",
         "The command starts a privileged container of Docker Desktop's own; Mivane never runs it for you."},
        std::nullopt, true);
    return made;
}

// Every early return hands back the output built so far, so the disk entries survive a missing
// docker command or a failed context list. Steps that ask Docker come after those that only look
// at files.
RuleOutput DockerRule::candidates(const ScanContext& context) const {
    RuleOutput output;
    const bool home = isThisMacsHome && isThisMacsHome(context.home);
    // Running processes and environment variables describe the user of this Mac. For any other
    // home folder they would point at disks that don't belong to it, so an empty list and an empty
    // environment are passed and just the default folders are searched.
    const auto disk = DockerDisk::find(context.home, home && vmArguments ? vmArguments() : std::vector<std::vector<std::string>>{});
    if (disk)
        if (auto made = diskItem(*disk, context)) output.items.push_back(std::move(*made));
    const auto colima = ColimaDisks::find(context.home, home ? environment : Environment{});
    for (const auto& found : colima)
        if (auto made = colimaItem(found, context)) output.items.push_back(std::move(*made));
    // The two warnings below are given only if a disk was found. A user with no trace of Docker
    // isn't told that it couldn't be checked.
    const bool anyDisk = disk || !colima.empty();
    if (!home) {
        if (anyDisk)
            output.warnings.push_back("Docker's engines weren't asked about images and build cache: they're this Mac's, "
                                      "and this scan is of another folder than your home.");
        return output;
    }
    const auto docker = findDocker ? findDocker(context.home) : std::nullopt;
    if (!docker) {
        if (anyDisk)
            output.warnings.push_back(
                "The docker command wasn't found, so the images and build cache inside weren't checked.");
        return output;
    }
    // The time limit is at least 60 seconds: a scan set to 30 uses 60 here, and one set to 120
    // keeps 120.
    DockerClient client{*docker, context.runner, std::max(60.0, context.commandTimeout), std::nullopt};
    auto contexts = client.contexts();
    if (auto* failure = std::get_if<DockerClient::Failure>(&contexts)) {
        output.warnings.push_back("Couldn't tell which Docker engines are set up (" + reason(*failure) +
                                  "), so Docker wasn't checked.");
        return output;
    }
    const auto& list = std::get<std::vector<DockerContext>>(contexts);
    for (const auto& found : list) {
        if (!found.isCurrent) continue;
        // A current context without a local socket is reported, and the loop stops at the first
        // current context either way. The other contexts are still tried below, so local engines
        // are measured even when Docker is set to a remote one.
        if (!found.socketPath())
            output.warnings.push_back("Docker is set to use another computer (" + found.endpoint +
                                      "), so its images weren't checked. Removing them wouldn't free space on this Mac.");
        break;
    }
    const auto engines = localEngines(list);
    // Names are added to titles when they tell the user something. Docker Desktop as the sole
    // engine gets no label, while a sole OrbStack does, and so do all engines when there are two
    // or more.
    const bool labelled = !engines.empty() && !(engines.size() == 1 && engines[0].name() == "Docker Desktop");
    if (disk) {
        for (const auto& engine : engines) {
            // The command uses Docker Desktop's own image, so it is tied to the first engine of
            // that name and offered once. Finding a disk file isn't enough; a context for that
            // engine must exist too.
            if (engine.name() != "Docker Desktop") continue;
            if (auto made = reclaimItem(*disk, engine, context, reclaimMinimumBytes)) output.items.push_back(std::move(*made));
            break;
        }
    }
    for (const auto& engine : engines) {
        // Each engine gets its own copy of the client, so the context set for one doesn't carry
        // over to the next.
        DockerClient bound = client;
        bound.context = engine.context.name;
        auto usage = bound.usage();
        if (auto* failure = std::get_if<DockerClient::Failure>(&usage)) {
            if (failure->kind == DockerClient::Failure::Kind::notRunning)
                output.warnings.push_back(engine.name() +
                                          " isn't running, so its images and build cache weren't checked. Mivane "
                                          "doesn't start it; open it and scan again.");
            else
                output.warnings.push_back("Couldn't read " + engine.name() + "'s disk use (" + reason(*failure) + ").");
            // An engine that can't be read costs only its own entries; the loop goes on with the
            // next one.
            continue;
        }
        DockerUsage report = std::get<DockerUsage>(usage);
        // Only images docker counts at 0 containers are unused; a negative count means "not calculated".
        std::vector<std::string> unusedIDs;
        for (const auto& image : report.images)
            if (image.containers && *image.containers == 0) unusedIDs.push_back(image.id);
        bool namesKnown = true;
        // Names are fetched for unused images alone, as the others are kept whatever they are
        // called. This must happen before items runs, because a name found here can turn an image
        // from removable into protected.
        auto names = bound.names(unusedIDs);
        if (auto* failure = std::get_if<DockerClient::Failure>(&names)) {
            output.warnings.push_back("Couldn't read every name of " + engine.name() + "'s unused images (" +
                                      reason(*failure) + "), so none of them are suggested.");
            // The report is still used after this failure: build cache, images in use and volumes
            // don't depend on the names.
            namesKnown = false;
        } else {
            report.add(std::get<std::map<std::string, DockerUsage::Names>>(names));
        }
        for (auto& made : items(report, context, engine, labelled, namesKnown)) output.items.push_back(std::move(made));
        if (engine.name() == "OrbStack")
            output.warnings.push_back("Mivane doesn't measure OrbStack's own disk image. Removing images or build cache "
                                      "in OrbStack frees space inside it.");
    }
    return output;
}

}  // namespace tesset
