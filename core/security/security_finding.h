#pragma once
#include "core/security/concern.h"
#include "core/security/security_report.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tesset {

// One item of a review that deserves attention.
struct SecurityFinding {
    std::variant<StartupItem, CronJob, ListeningProgram, AppFinding, SystemExtension, SafariExtension, BrowserExtension> item;

    // "startup|<plist>", "cron|<job id>", "listening|<pid>", "app|<path>", "system|<category>|<bundle>",
    // "safari|<path>", "browser|<browser>|<profile>|<identifier>".
    std::string id() const;
    // For display, through the display filter.
    std::string name() const;
    bool operator==(const SecurityFinding&) const = default;
};

struct RankedFinding {
    SecurityFinding finding;
    Concern concern;
    bool operator==(const RankedFinding&) const = default;
};

}  // namespace tesset
