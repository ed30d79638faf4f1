/*
 * Decides from a command line whether a Docker client is doing heavy work. heavyWork reduces the
 * arguments to their leading plain words, puts back the group name that a standalone plugin
 * program leaves out, and checks the result against the fixed sets above it.
 */
#include "core/scan/docker_activity.h"

#include "core/foundation/paths.h"

namespace tesset::DockerActivity {

const std::set<std::string>& processNames() {
    static const std::set<std::string> names{"docker", "docker-buildx", "docker-compose"};
    return names;
}

const std::set<std::string>& heavyCommands() {
    static const std::set<std::string> names{"build",  "bake",   "pull",   "push",   "load",
                                             "save",   "import", "export", "commit", "prune"};
    return names;
}

const std::set<std::string>& groups() {
    static const std::set<std::string> names{"image", "container", "buildx", "builder", "compose", "system", "volume"};
    return names;
}

const std::set<std::string>& optionsWithValues() {
    static const std::set<std::string> names{
        "-c",         "--context",      "-H",       "--host",      "--config",  "-l",
        "--log-level", "--tlscacert",   "--tlscert", "--tlskey",   "-f",        "--file",
        "-p",         "--project-name", "--project-directory",     "--env-file", "--profile",
        "--ansi",     "--progress",     "--parallel", "--builder"};
    return names;
}

std::optional<std::string> heavyWork(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    std::vector<std::string> words;
    bool skipNext = false;
    // Starts at 1 to skip the program path. At most the first two words decide the answer, so
    // reading can stop early.
    for (size_t i = 1; i < arguments.size() && words.size() < 3; ++i) {
        const std::string& argument = arguments[i];
        if (skipNext) {
            skipNext = false;
        } else if (argument.empty() || argument.front() != '-') {
            words.push_back(argument);
        } else if (argument.find('=') == std::string::npos) {
            // An option written as "--context=prod" carries its own value. In "docker --context
            // prod build ." the word "prod" has to be skipped, or it would be taken for the
            // command instead of "build".
            skipNext = optionsWithValues().count(argument) > 0;
        }
    }
    const std::string tool = Paths::lastComponent(arguments.front());
    auto prefixWith = [&](const std::string& group) {
        // "docker-compose pull" becomes "compose pull"; a group name that is already there isn't
        // doubled.
        if (words.empty() || words.front() != group) words.insert(words.begin(), group);
    };
    if (tool == "docker-buildx") prefixWith("buildx");
    if (tool == "docker-compose") prefixWith("compose");
    if (words.empty()) return std::nullopt;
    if (heavyCommands().count(words[0])) return "docker " + words[0];
    // A group alone isn't heavy: "docker image pull" is reported, "docker image ls" isn't.
    if (groups().count(words[0]) && words.size() > 1 && heavyCommands().count(words[1])) {
        return "docker " + words[0] + " " + words[1];
    }
    return std::nullopt;
}

}  // namespace tesset::DockerActivity
