#pragma once
#include "widget/free_space.h"

#include <string>
#include <variant>
#include <vector>

namespace tesset {

// Opens the containing application: the system does it because `openAppWhenRun` is set.
struct OpenMivaneControlIntent {
    static constexpr const char* title = "Open Mivane";
    static constexpr bool openAppWhenRun = true;
    struct Result {
        bool operator==(const Result&) const = default;
    };
    Result perform() const { return {}; }
};

struct ControlConfiguration {
    std::string kind;
    std::string label;
    std::string systemImage;
    std::string displayName;
    std::string description;
    bool operator==(const ControlConfiguration&) const = default;
};

struct OpenMivaneControl {
    static std::string kind();
    ControlConfiguration body() const;
};

// The widget system's version; this build runs on no macOS, so the program's is 0.0.0.
struct WidgetSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const WidgetSystemVersion&) const = default;
};

// What the extension offers: the free-space widget, then the control from macOS 26 on.
struct MivaneWidgets {
    using Offer = std::variant<WidgetConfiguration, ControlConfiguration>;
    std::vector<Offer> body(const WidgetSystemVersion& system) const;
};

}  // namespace tesset
