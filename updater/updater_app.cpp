/*
 * Runs the updater as a text dialogue: callbacks placed in the services redraw a panel on each
 * stage change, and a loop turns lines of input into button presses. The callbacks and the loop
 * share one window record, which holds what was last drawn and whether the run has ended. The
 * callbacks must be set before the services move into the updater.
 */
#include "updater/updater_app.h"

#include "updater/updater_view.h"

#include <algorithm>
#include <memory>

namespace tesset {

bool TessetUpdaterApp::isQuiet(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--background") != arguments.end();
}

int TessetUpdaterApp::run(const std::vector<std::string>& arguments, Updater::Services services,
                          std::istream& input, std::ostream& output) {
    const bool quiet = isQuiet(arguments);
    struct Window {
        bool visible = false;
        bool ended = false;
        std::optional<Updater::Stage> drawn;
        const Updater* updater = nullptr;
    };
    auto window = std::make_shared<Window>();
    window->visible = !quiet;  // quietly, the window appears only when a release is offered
    auto draw = [window, &output] {
        // The updater pointer is still null while the constructor runs, so a callback from there
        // draws nothing. Comparing with the last drawn stage keeps one stage from being printed
        // twice in a row.
        if (!window->visible || !window->updater || window->drawn == window->updater->stage()) return;
        window->drawn = window->updater->stage();
        output << UpdaterView(*window->updater).panel() << std::flush;
    };
    services.observer = [draw](const Updater&) { draw(); };
    services.bringForward = [window, draw] {
        window->visible = true;
        draw();
    };
    services.terminate = [window] { window->ended = true; };

    Updater updater(quiet, std::move(services));
    window->updater = &updater;
    draw();
    updater.check();

    while (!window->ended) {
        const auto buttons = UpdaterView(updater).buttons();
        // A stage without buttons leaves nothing to wait for, so the run ends.
        if (buttons.empty()) break;
        auto pick = [&](UpdaterView::Key key) {
            for (const auto& button : buttons) {
                if (button.key == key) return button;
            }
            return buttons.back();  // "OK" where there is no cancel button
        };
        std::string line;
        // A failed read picks the cancel button, so the end of input can't start an installation.
        UpdaterView::Button pressed = std::getline(input, line) && line.empty()
                                          ? pick(UpdaterView::Key::defaultAction)
                                          : pick(UpdaterView::Key::cancel);
        if (input && !line.empty() && line != "q") continue;  // not a key of this window
        if (pressed.action == UpdaterView::Action::quit) break;
        if (updater.stage().release) updater.install(*updater.stage().release);
    }
    return 0;
}

}  // namespace tesset
