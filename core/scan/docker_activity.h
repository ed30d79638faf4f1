#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether a Docker client's command line does heavy work (building, pulling, pruning, ...).
namespace tesset::DockerActivity {

const std::set<std::string>& processNames();
const std::set<std::string>& heavyCommands();
const std::set<std::string>& groups();
const std::set<std::string>& optionsWithValues();

// A short description such as "docker build" or "docker compose pull"; absent for light work.
// `arguments` is the whole command line, program path first.
std::optional<std::string> heavyWork(const std::vector<std::string>& arguments);

}  // namespace tesset::DockerActivity
