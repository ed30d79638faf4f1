/*
 * Reads docker's list of contexts and names the engine behind each one. parse() builds the
 * contexts from one JSON object per line, and engineName() then judges by the context's name and
 * the path of its socket, which it takes from socketPath() unless the caller passes a resolved
 * one.
 */
#include "core/devrules/docker_context.h"

#include "core/foundation/json_io.h"
#include "core/foundation/paths.h"

#include <nlohmann/json.hpp>

namespace tesset {

std::optional<std::vector<DockerContext>> DockerContext::parse(std::string_view text) {
    std::vector<DockerContext> contexts;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        auto value = JsonIO::decode(line);
        if (!value || !value->is_object()) return std::nullopt;
        auto name = value->find("Name");
        if (name == value->end() || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
        auto endpoint = value->find("DockerEndpoint");
        if (endpoint == value->end() || !endpoint->is_string()) return std::nullopt;
        // Unlike the name and endpoint, "Current" may be missing or of another type; the context
        // then just isn't the current one.
        auto current = value->find("Current");
        contexts.push_back({name->get<std::string>(), endpoint->get<std::string>(),
                            current != value->end() && current->is_boolean() && current->get<bool>()});
    }
    return contexts;
}

std::optional<std::string> DockerContext::socketPath() const {
    if (!endpoint.starts_with("unix://")) return std::nullopt;
    std::string rest = endpoint.substr(7);
    if (!rest.starts_with("/")) return std::nullopt;
    return rest;
}

std::string DockerContext::engineName(const std::optional<std::string>& resolved) const {
    // With neither a resolved path nor a local socket the path is empty, and the name alone
    // decides.
    const std::string path = resolved ? *resolved : socketPath().value_or("");
    auto contains = [&](std::string_view part) { return path.find(part) != std::string::npos; };
    if (name == "orbstack" || contains("/.orbstack/")) return "OrbStack";
    // The first match wins, so the default Colima socket must be tested before the general
    // "/.colima/" test, which would put the profile folder's name in brackets. That later test
    // turns a path ending in "/.colima/work/docker.sock" into "Colima (work)".
    if (name == "colima" || path.ends_with("/.colima/default/docker.sock")) return "Colima";
    if (name.starts_with("colima-")) return "Colima (" + name.substr(7) + ")";
    if (contains("/.colima/")) return "Colima (" + Paths::lastComponent(Paths::parent(path)) + ")";
    if (name == "desktop-linux" || path.ends_with("/.docker/run/docker.sock")) return "Docker Desktop";
    if (name == "rancher-desktop" || contains("/.rd/")) return "Rancher Desktop";
    return "Docker (" + name + ")";
}

}  // namespace tesset
