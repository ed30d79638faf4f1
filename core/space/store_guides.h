#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// How to make one big store smaller inside the app or setting that owns it.
struct StoreGuide {
    std::string id;
    std::string title;
    std::string holds;
    std::vector<std::string> steps;  // in order; menu paths with " › " between levels
    std::string cost;
    std::string comesBack;
    std::optional<std::string> learnMore;  // a help page

    bool operator==(const StoreGuide&) const = default;
};

namespace StoreGuides {

inline constexpr std::string_view storagePath = "System Settings \u203A General \u203A Storage";
// Opens the Storage pane of System Settings.
inline constexpr std::string_view storageLink = "x-apple.systempreferences:com.apple.settings.Storage";
inline constexpr std::string_view systemDataNote =
    "System Data in Storage settings isn't one place. It's what's left after macOS adds up what it recognises, and it "
    "can hold local snapshots, caches, Apple Intelligence's models and cloud files. Apple gives no way to remove those "
    "models by hand.";
// The fifteen guides, in their fixed order; made once.
const std::vector<StoreGuide>& all();
// The guide with the id; absent when none has it.
const StoreGuide* guide(const std::string& id);

}  // namespace StoreGuides

}  // namespace tesset
