#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One docker context as `docker context ls` lists it.
struct DockerContext {
    std::string name;
    std::string endpoint;
    bool isCurrent = false;

    // The contexts of `docker context ls --format "{{json .}}"`; absent when any line is unreadable.
    static std::optional<std::vector<DockerContext>> parse(std::string_view text);
    // The absolute path after "unix://", or absent.
    std::optional<std::string> socketPath() const;
    // The engine's name as people know it ("Docker Desktop", "OrbStack", "Colima (work)", ...).
    std::string engineName(const std::optional<std::string>& resolved) const;

    bool operator==(const DockerContext&) const = default;
};

}  // namespace tesset
