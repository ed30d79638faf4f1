#pragma once
#include <string>
#include <vector>

namespace tesset {

// The verdict on anything that starts a program.
struct Assessment {
    enum class Kind { trusted, developerTool, worthALook, notChecked };

    Kind kind = Kind::trusted;
    std::string text;                  // trusted: who vouches; developerTool: the tool; notChecked: why
    std::vector<std::string> reasons;  // worthALook: complete sentences

    static Assessment trusted(std::string who) { return {Kind::trusted, std::move(who), {}}; }
    static Assessment developerTool(std::string tool) { return {Kind::developerTool, std::move(tool), {}}; }
    static Assessment worthALook(std::vector<std::string> reasons) { return {Kind::worthALook, {}, std::move(reasons)}; }
    static Assessment notChecked(std::string why) { return {Kind::notChecked, std::move(why), {}}; }

    // Only a worthALook with at least one reason.
    bool isWorthALook() const { return kind == Kind::worthALook && !reasons.empty(); }

    bool operator==(const Assessment&) const = default;
};

}  // namespace tesset
