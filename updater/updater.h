#pragma once
#include "core/foundation/command_running.h"
#include "core/updates/update_feed.h"
#include "platform/code_signing.h"
#include "platform/url_session.h"
#include "platform/workspace.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tesset {

// The updater program's model: reads the feed once, offers a release and, on the user's word,
// downloads, verifies and swaps it for the desktop application. Runs on one thread; only a
// verified copy ever replaces the application, and the old one goes to the Trash.
class Updater {
public:
    struct Stage {
        enum class Kind { upToDate, available, downloading, installing, failed, checking, notSetUp };
        Kind kind = Kind::checking;
        std::string text;                      // upToDate: the version; failed: the sentence
        std::optional<UpdateRelease> release;  // available, downloading, installing

        static Stage upToDate(std::string version) { return {Kind::upToDate, std::move(version), std::nullopt}; }
        static Stage available(UpdateRelease release) { return {Kind::available, {}, std::move(release)}; }
        static Stage downloading(UpdateRelease release) { return {Kind::downloading, {}, std::move(release)}; }
        static Stage installing(UpdateRelease release) { return {Kind::installing, {}, std::move(release)}; }
        static Stage failed(std::string sentence) { return {Kind::failed, std::move(sentence), std::nullopt}; }
        static Stage checking() { return {}; }
        static Stage notSetUp() { return {Kind::notSetUp, {}, std::nullopt}; }

        bool operator==(const Stage&) const = default;
    };

    // What the model works with; the program passes the real ones, tests their own.
    struct Services {
        std::optional<std::filesystem::path> ownBundle;  // absent when not run from a bundle
        const platform::CodeSigning* signing = nullptr;
        const platform::RunningApplications* running = nullptr;
        const CommandRunning* runner = nullptr;                          // unpacking
        std::function<bool(const std::filesystem::path&)> launch;        // relaunch request
        std::function<void(double)> sleep;                               // seconds
        std::function<void()> terminate;                                 // ends the program
        std::function<void()> bringForward;                              // show() on screen
        std::function<void(const Updater&)> observer;                    // hears every stage change
        platform::UrlSession session;
        SystemVersion system;
        Environment environment;  // TMPDIR, TESSET_TEST_TRASH_FOLDER
    };

    static constexpr const char* didntQuit = "Mivane didn't quit, so nothing was changed. Quit it, then try again.";
    static constexpr const char* notSignedByTeam =
        "This copy of Mivane isn't signed by a developer team, so updates can't be checked.";
    static constexpr int quitPasses = 40;
    static constexpr double quitPause = 0.25;

    Updater(bool quiet, Services services);
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    const Stage& stage() const { return stage_; }
    bool quiet() const { return quiet_; }
    const std::filesystem::path& mainApp() const { return mainApp_; }
    std::string currentVersion() const;
    int64_t currentBuild() const;

    void check();
    void install(const UpdateRelease& release);
    // Asks every running copy of the desktop application to quit and waits; throws tesset::Error.
    void quitTesset();
    void show();

    // The system's real services, for the program.
    static Services systemServices();

private:
    void setStage(Stage stage);
    void finishCheck();
    std::filesystem::path workFolderRoot() const;

    bool quiet_;
    Services services_;
    std::filesystem::path mainApp_;
    Stage stage_;
};

std::string toString(Updater::Stage::Kind kind);

}  // namespace tesset
