// The widget extension's entry: here it prints what it offers and one timeline.
#include "widget/mivane_widgets.h"

#include <ctime>
#include <iostream>

namespace {

// Formats in UTC, as the closing Z states, to whole seconds: the Unix epoch gives
// 1970-01-01T00:00:00Z. With a four-digit year that is 20 characters and a terminator, well within
// the buffer.
std::string iso(tesset::WidgetDate date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// "none" keeps an absent figure distinct from a real 0.
std::string figure(const std::optional<int64_t>& value) { return value ? std::to_string(*value) : "none"; }

}  // namespace

static void printOffersAndTimeline() {
    using namespace tesset;
    // The default version is 0.0.0, below the control's minimum, so this run lists only the
    // widget. The loop keeps the returned vector alive until it ends.
    for (const auto& offer : MivaneWidgets().body(WidgetSystemVersion{})) {
        if (const auto* widget = std::get_if<WidgetConfiguration>(&offer)) {
            std::cout << "widget " << widget->kind << ": " << widget->displayName << "\n";
        } else if (const auto* control = std::get_if<ControlConfiguration>(&offer)) {
            std::cout << "control " << control->kind << ": " << control->displayName << "\n";
        }
    }
    // The default provider reads the real root volume, so the figures differ between machines and
    // runs.
    const auto timeline = FreeSpaceProvider().timeline(std::chrono::system_clock::now());
    for (const auto& entry : timeline.entries) {
        std::cout << "entry " << iso(entry.date) << " available " << figure(entry.available) << " total "
                  << figure(entry.total) << "\n";
        std::cout << "shows " << FreeSpaceView{entry}.accessibilityLabel() << "\n";
    }
    std::cout << "reload after " << iso(timeline.reloadAfter) << "\n";
}

int main() {
    try {
        printOffersAndTimeline();
        std::cout.flush();
        return 0;
    } catch (const std::exception& error) {
        // Flushing first puts the lines already printed ahead of the error message when both
        // streams go to the same place. Either handler then falls through to exit status 1.
        std::cout.flush();
        std::cerr << "Mivane's widget stopped unexpectedly (" << error.what() << ").\n";
    } catch (...) {
        std::cout.flush();
        std::cerr << "Mivane's widget stopped unexpectedly.\n";
    }
    return 1;
}
