#pragma once
#include "core/security/signer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tesset {

// One application examined by the app checks.
struct CheckedApp {
    std::filesystem::path url;
    Signer signer;
    std::optional<bool> notarizationTicket;  // Developer ID apps only
    bool operator==(const CheckedApp&) const = default;
};

// An application with at least one reason in plain words.
struct AppFinding {
    std::filesystem::path url;
    Signer signer;
    std::vector<std::string> reasons;
    std::string id() const { return url.string(); }
    bool operator==(const AppFinding&) const = default;
};

}  // namespace tesset
