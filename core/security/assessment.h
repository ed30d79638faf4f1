#pragma once
#include "core/foundation/display_texts.h"

#include <string>
#include <vector>

namespace tesset {

// The verdict on anything that starts a program.
struct Assessment {
    enum class Kind { trusted, developerTool, worthALook, notChecked };

    Kind kind = Kind::trusted;
    std::string text;                  // trusted: who vouches; developerTool: the tool; notChecked: why
    std::vector<std::string> reasons;  // worthALook: complete sentences

    // The texts are only shown, and often quote a label, path or name from disk: each goes through
    // the display filter here.
    static Assessment trusted(const std::string& who) { return {Kind::trusted, DisplayTexts::shown(who), {}}; }
    static Assessment developerTool(const std::string& tool) {
        return {Kind::developerTool, DisplayTexts::shown(tool), {}};
    }
    static Assessment worthALook(std::vector<std::string> reasons) {
        for (auto& reason : reasons) reason = DisplayTexts::shown(reason);
        return {Kind::worthALook, {}, std::move(reasons)};
    }
    static Assessment notChecked(const std::string& why) { return {Kind::notChecked, DisplayTexts::shown(why), {}}; }

    // Only a worthALook with at least one reason.
    bool isWorthALook() const { return kind == Kind::worthALook && !reasons.empty(); }

    bool operator==(const Assessment&) const = default;
};

}  // namespace tesset
