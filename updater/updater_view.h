#pragma once
#include "updater/updater.h"

#include <string>
#include <vector>

namespace tesset {

// The updater's window as a view model: a title, the stage's body and its buttons. Here the window
// is a text panel on the terminal (see `panel`).
class UpdaterView {
public:
    static constexpr const char* windowTitle = "Mivane Updater";

    enum class Style {
        body,       // the default body font
        secondary,  // secondary style
        size,       // system 11.5, secondary, wraps
        warning,    // orange, wraps
        footnote,   // system 12, secondary
        notes,      // selectable, in a scrolling area 140 high
    };
    struct Item {
        enum class Kind { spinner, progressBar, text };
        Kind kind = Kind::text;
        std::string text;
        Style style = Style::body;
        bool operator==(const Item&) const = default;
    };
    enum class Key { cancel, defaultAction };
    enum class Action { quit, install };
    struct Button {
        std::string label;
        Key key = Key::defaultAction;
        Action action = Action::quit;
        bool operator==(const Button&) const = default;
    };

    explicit UpdaterView(const Updater& updater) : updater_(updater) {}

    std::string title() const { return title(updater_.stage()); }
    std::vector<Item> body() const { return body(updater_.stage()); }
    std::vector<Button> buttons() const { return buttons(updater_.stage()); }
    std::string panel() const { return panel(updater_.stage()); }

    static std::string title(const Updater::Stage& stage);
    static std::vector<Item> body(const Updater::Stage& stage);
    static std::vector<Button> buttons(const Updater::Stage& stage);
    // The window drawn as text, ending with a line that says which input presses which button.
    // Outside text (notes, messages) is made safe for a terminal first.
    static std::string panel(const Updater::Stage& stage);

    // Control characters other than line feed and tab replaced by U+FFFD: a terminal obeys escape
    // sequences, and the notes and messages come from outside.
    static std::string terminalSafe(std::string_view text);

private:
    const Updater& updater_;
};

}  // namespace tesset
