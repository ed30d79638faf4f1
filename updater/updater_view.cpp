/*
 * Turns an update stage into a title, body items and buttons, then joins them into one text panel.
 * Each function works from the stage alone and keeps no state. The buttons also steer the
 * program's input loop, which acts on the same list that the panel prints.
 */
#include "updater/updater_view.h"

#include "core/foundation/byte_format.h"
#include "core/foundation/text.h"

namespace tesset {

using Kind = Updater::Stage::Kind;

std::string UpdaterView::title(const Updater::Stage& stage) {
    // Empty when the stage carries no release; the up-to-date title takes its version from the
    // stage's text instead.
    const std::string version = stage.release ? stage.release->version : std::string();
    switch (stage.kind) {
    case Kind::upToDate: return "Mivane " + stage.text + " is up to date";
    case Kind::available: return "Mivane " + version + " is available";
    case Kind::downloading: return "Downloading Mivane " + version + "\u2026";
    case Kind::installing: return "Installing Mivane " + version + "\u2026";
    case Kind::failed: return "The update didn't go ahead";
    case Kind::checking: return "Checking for updates\u2026";
    case Kind::notSetUp: return "Updates";
    }
    // Reached only by a value outside the enumeration. Without a default case, the compiler can
    // warn when a new kind isn't handled.
    return {};
}

std::vector<UpdaterView::Item> UpdaterView::body(const Updater::Stage& stage) {
    using ItemKind = Item::Kind;
    switch (stage.kind) {
    case Kind::checking: return {{ItemKind::spinner, {}, Style::body}};
    case Kind::upToDate: return {{ItemKind::text, "You have the newest version.", Style::secondary}};
    case Kind::available: {
        // An available stage must carry a release, because this dereference doesn't check for one.
        // Stage::available fills it in.
        const UpdateRelease& release = *stage.release;
        // The notes stay raw in the item; panel cleans them when it draws, so another way of
        // drawing them on a terminal must do the same.
        return {{ItemKind::text, release.notes, Style::notes},
                {ItemKind::text,
                 ByteFormat::string(release.length) +
                     ". Checked against Mivane's signature before it's used; your current copy goes to the Trash, "
                     "not away.",
                 Style::size}};
    }
    case Kind::downloading:
    case Kind::installing: return {{ItemKind::progressBar, {}, Style::body}};
    case Kind::failed:
        return {{ItemKind::text, stage.text, Style::warning}, {ItemKind::text, "Nothing was changed.", Style::footnote}};
    case Kind::notSetUp:
        return {{ItemKind::text, "Updates aren't set up for this copy of Mivane.", Style::secondary}};
    }
    return {};
}

std::vector<UpdaterView::Button> UpdaterView::buttons(const Updater::Stage& stage) {
    switch (stage.kind) {
    case Kind::available:
        // Panel keeps this order and prints "[Not Now] q   [Install and Relaunch] Return".
        return {{"Not Now", Key::cancel, Action::quit}, {"Install and Relaunch", Key::defaultAction, Action::install}};
    case Kind::upToDate:
    case Kind::failed:
    // With no cancel key here, the input loop falls back to the last button, so this list can't be
    // empty.
    case Kind::notSetUp: return {{"OK", Key::defaultAction, Action::quit}};
    case Kind::checking:
    case Kind::downloading:
    case Kind::installing: return {};
    }
    return {};
}

std::string UpdaterView::terminalSafe(std::string_view text) {
    // Repair comes first so that the byte checks below can rely on whole sequences: in valid
    // UTF-8, 0xC2 is always a lead byte with one continuation byte after it.
    const std::string valid = Text::repairUTF8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto byte = static_cast<unsigned char>(valid[i]);
        // An escape sequence loses only its first byte: ESC followed by "[31m" becomes U+FFFD
        // followed by "[31m", which a terminal prints as plain text. Carriage return is replaced
        // too, so text can't overwrite the start of its line.
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            out += "\uFFFD";
        } else if (byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
            out += "\uFFFD";  // a C1 control: some terminals read U+009B as the start of a sequence
            // Skips the continuation byte as well; left in, it would be a stray byte and break the
            // UTF-8. The pair C2 9B is replaced whole, while C2 A0, a no-break space, passes
            // through.
            ++i;
        } else {
            out += valid[i];
        }
    }
    return out;
}

std::string UpdaterView::panel(const Updater::Stage& stage) {
    // The title is cleaned too, since it can contain the release's version.
    std::string out = std::string("== ") + windowTitle + " ==\n" + terminalSafe(title(stage)) + "\n";
    for (const Item& item : body(stage)) {
        switch (item.kind) {
        case Item::Kind::spinner: out += "\u2026\n"; break;
        case Item::Kind::progressBar: out += "[\u2026]\n"; break;
        case Item::Kind::text: out += terminalSafe(item.text) + "\n"; break;
        }
    }
    std::string keys;
    for (const Button& button : buttons(stage)) {
        if (!keys.empty()) keys += "   ";
        keys += "[" + button.label + "] " + (button.key == Key::defaultAction ? "Return" : "q");
    }
    if (!keys.empty()) out += keys + "\n";
    return out;
}

}  // namespace tesset
