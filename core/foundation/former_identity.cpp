#include "core/foundation/former_identity.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tesset::FormerIdentity {

namespace {

// Boots out each label that launchctl can print in `domain`.
std::vector<std::string> stop(const std::vector<std::string>& labels, const std::string& domain,
                              const CommandRunning& runner) {
    std::vector<std::string> stopped;
    for (const auto& label : labels) {
        const std::string target = domain + "/" + label;
        if (!runner.run(launchctl, {"print", target}, 5).succeeded()) continue;
        if (runner.run(launchctl, {"bootout", target}, 10).succeeded()) stopped.push_back(label);
    }
    return stopped;
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

const std::vector<std::string>& agentLabels() {
    static const std::vector<std::string> labels{TESSET_FORMER_ID_PREFIX ".background", TESSET_FORMER_ID_PREFIX ".agent"};
    return labels;
}

std::vector<std::string> stopFormerAgents(const CommandRunning& runner) {
    return stop(agentLabels(), "gui/" + std::to_string(::getuid()), runner);
}

bool stopFormerHelper(const CommandRunning& runner) {
    return !stop({std::string(helperLabel)}, "system", runner).empty();
}

nlohmann::json preferencesToCarry(const nlohmann::json& old, const nlohmann::json& current) {
    nlohmann::json carried = nlohmann::json::object();
    if (!old.is_object()) return carried;
    for (const auto& [key, value] : old.items()) {
        if (key == "agentRegisteredFrom" || key == "agentRegisteredSignature") continue;
        if (current.is_object() && current.contains(key)) continue;
        if (startsWith(key, "NS") || startsWith(key, "Apple")) continue;
        carried[key] = value;
    }
    return carried;
}

}  // namespace tesset::FormerIdentity
