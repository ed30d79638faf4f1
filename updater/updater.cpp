/*
 * Looks in the feed for a newer build and replaces the main app with it, telling an observer about
 * each new stage. check() takes the address and key from the updater's own bundle and ends either
 * in an offer or in finishCheck(). install() then downloads, unpacks and verifies the release in a
 * private work folder, quits the running copies and swaps the apps. Failures in these steps become
 * a failed stage, and both calls block their thread until done.
 */
#include "updater/updater.h"

#include "core/foundation/decimal_integer.h"
#include "core/foundation/error.h"
#include "core/foundation/process_runner.h"
#include "core/foundation/uuid.h"
#include "core/trash/usual_trash.h"
#include "core/updates/updates.h"
#include "platform/file_operations.h"
#include "platform/main_bundle.h"
#include "platform/property_list.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>

namespace tesset {

namespace fs = std::filesystem;

namespace {

std::string descriptionOf(const std::exception& error) { return error.what(); }
const char* unknownError = "The operation couldn't be completed.";

// The application bundle the updater bundle lies in, two folders up.
fs::path applicationOf(const std::optional<fs::path>& ownBundle) {
    if (!ownBundle) return {};
    // For /A/M.app/Contents/Helpers/U.app the three steps give Helpers, Contents and then M.app.
    // Normalising first keeps dot segments from being counted as folders.
    return ownBundle->lexically_normal().parent_path().parent_path().parent_path();
}

// Removed without following links; a failure leaves the folder behind and is not reported.
void removeWorkFolder(const fs::path& folder) {
    try {
        platform::FileOperations::removeTree(folder);
    } catch (...) {
        // Only a work folder left behind, as said above.
    }
}

}  // namespace

std::string toString(Updater::Stage::Kind kind) {
    using Kind = Updater::Stage::Kind;
    switch (kind) {
    case Kind::upToDate: return "upToDate";
    case Kind::available: return "available";
    case Kind::downloading: return "downloading";
    case Kind::installing: return "installing";
    case Kind::failed: return "failed";
    case Kind::checking: return "checking";
    case Kind::notSetUp: return "notSetUp";
    }
    return "checking";
}

// Members are initialised in the order the class declares them, so services_ must be declared
// before mainApp_, which reads it after the parameter has been moved from.
Updater::Updater(bool quiet, Services services)
    : quiet_(quiet), services_(std::move(services)), mainApp_(applicationOf(services_.ownBundle)) {}

std::string Updater::currentVersion() const {
    auto info = platform::PropertyList::read(mainApp_ / "Contents" / "Info.plist");
    if (!info) return "?";
    return info->string("CFBundleShortVersionString").value_or("?");
}

// A missing file, a missing key and a build that isn't a number all give 0, so the feed is then
// searched from build 0.
int64_t Updater::currentBuild() const {
    auto info = platform::PropertyList::read(mainApp_ / "Contents" / "Info.plist");
    if (!info) return 0;
    auto text = info->string("CFBundleVersion");
    if (!text) return 0;
    return DecimalInteger::parse(*text).value_or(0);
}

void Updater::setStage(Stage stage) {
    // Setting an equal stage is silent. Otherwise the stage is stored before the observer runs, so
    // the observer reads the new one.
    if (stage == stage_) return;
    stage_ = std::move(stage);
    if (services_.observer) services_.observer(*this);
}

void Updater::show() {
    if (services_.bringForward) services_.bringForward();
}

// Ends a check that has nothing to offer: a quiet run terminates, even after a failure, and any
// other run comes to the front to show its result.
void Updater::finishCheck() {
    if (quiet_) {
        if (services_.terminate) services_.terminate();
    } else {
        show();
    }
}

void Updater::check() {
    std::optional<std::string> feedURL;
    std::optional<Ed25519::PublicKey> key;
    if (services_.ownBundle) {
        feedURL = UpdateSettings::feedURL(*services_.ownBundle);
        key = UpdateSettings::publicKey(*services_.ownBundle);
    }
    // Without both nothing leaves the machine.
    if (!feedURL || !key) {
        setStage(Stage::notSetUp());
        finishCheck();
        return;
    }
    setStage(Stage::checking());
    UpdateFeed feed;
    try {
        feed = Updates::fetchFeed(*feedURL, services_.session);
    } catch (const std::exception& error) {
        setStage(Stage::failed("Couldn't check for updates: " + descriptionOf(error)));
        finishCheck();
        return;
    }
    auto release = feed.newest(currentBuild(), services_.system, *key);
    if (!release) {
        setStage(Stage::upToDate(currentVersion()));
        finishCheck();
        return;
    }
    setStage(Stage::available(*release));
    // An offer comes to the front even in a quiet run, so this path must not go through
    // finishCheck().
    show();
}

fs::path Updater::workFolderRoot() const {
    auto it = services_.environment.find("TMPDIR");
    // A relative TMPDIR is ignored, as it would depend on the current folder.
    if (it != services_.environment.end() && !it->second.empty() && fs::path(it->second).is_absolute()) {
        return it->second;
    }
    return "/tmp";
}

void Updater::install(const UpdateRelease& release) {
    std::optional<Ed25519::PublicKey> key;
    if (services_.ownBundle) key = UpdateSettings::publicKey(*services_.ownBundle);
    std::optional<std::string> team;
    // The team is read from the installed app, so the replacement has to be signed by the same
    // team as the copy it replaces.
    if (key && services_.signing) team = Updates::team(mainApp_, *services_.signing);
    if (!key || !team) {
        setStage(Stage::failed(notSignedByTeam));
        return;
    }
    setStage(Stage::downloading(release));

    // A folder of our own: the temporary folder is shared, so an existing one is never reused.
    const fs::path work = workFolderRoot() / ("tesset-update-" + Uuid::random());
    // mkdir fails if the name already exists, even as a link, which keeps the folder ours; 0700
    // keeps other users out.
    if (::mkdir(work.c_str(), 0700) != 0) {
        // Saved at once, because building the message could change errno.
        const int error = errno;
        setStage(Stage::failed("Couldn't make the folder for the download (\"" + work.string() + "\"): " +
                               std::strerror(error) + "."));
        return;
    }
    try {
        const fs::path archive = Updates::download(release, work, *key, services_.session);
        setStage(Stage::installing(release));
        const fs::path app = services_.runner ? Updates::unpack(archive, work / "unpacked", *services_.runner)
                                              : Updates::unpack(archive, work / "unpacked");
        // Checked before anything is quit, so a refused download leaves the running app open and
        // the installed one in place.
        Updates::verifyApp(app, *team, release.build, *services_.signing);
        // Throws when a copy won't end, which skips the swap below.
        quitTesset();
        auto trash = usualTrash(services_.environment);
        Updates::install(app, mainApp_, *trash);
    } catch (const std::exception& error) {
        setStage(Stage::failed(descriptionOf(error)));
        removeWorkFolder(work);
        return;
    } catch (...) {
        setStage(Stage::failed(unknownError));
        removeWorkFolder(work);
        return;
    }

    // With a test Trash folder set, the run ends here: nothing is launched or terminated, and the
    // stage shows the new version.
    if (testTrashFolder(services_.environment)) {
        setStage(Stage::upToDate(release.version));
        removeWorkFolder(work);
        return;
    }
    if (services_.launch) services_.launch(mainApp_);  // a failed relaunch is ignored
    // Removed before the terminate request, which ends the process.
    removeWorkFolder(work);
    if (services_.terminate) services_.terminate();
}

void Updater::quitTesset() {
    if (!services_.running) return;
    auto copies = services_.running->copiesOf(mainApp_);
    if (copies.empty()) return;
    // All copies are asked first and then waited for together, so several copies share one waiting
    // time.
    for (auto& copy : copies) copy->terminate();
    auto allEnded = [&] {
        for (const auto& copy : copies) {
            if (!copy->isTerminated()) return false;
        }
        return true;
    };
    // Waits at most quitPasses times quitPause and stops early once all have ended. Without a
    // sleep service the passes run with no pause between them.
    for (int pass = 0; pass < quitPasses; ++pass) {
        if (allEnded()) break;
        if (services_.sleep) services_.sleep(quitPause);
    }
    // Looks once more, since a copy may have ended during the last pause.
    if (!allEnded()) throw Error(didntQuit);
}

Updater::Services Updater::systemServices() {
    // Static because Services keeps plain pointers to these two, which must outlive this call.
    static const platform::ProcessApplications applications;
    static const ProcessRunner runner;
    Services services;
    services.ownBundle = platform::mainBundlePath();
    services.signing = &platform::systemCodeSigning();
    services.running = &applications;
    services.runner = &runner;
    services.launch = [](const fs::path& app) { return platform::openApplication(app); };
    services.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    services.session = Updates::session();
    // Not macOS: no release names a system this low unless it asks for none.
    services.system = SystemVersion{0, 0, 0};
    services.environment = processEnvironment();
    return services;
}

}  // namespace tesset
