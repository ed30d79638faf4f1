/*
 * Runs docker's listing commands and turns each result into a typed answer or a Failure.
 * contexts(), usage() and names() take the same path: run() adds the chosen context and the
 * environment, failure() explains a run that didn't succeed, and only the output of a successful
 * run is parsed. Output that can't be parsed becomes a Failure as well, so a caller has just the
 * two cases to handle.
 */
#include "core/devrules/docker_client.h"

#include "core/foundation/display_texts.h"
#include "core/foundation/json_io.h"
#include "core/foundation/text.h"

#include <nlohmann/json.hpp>

#include <set>

namespace tesset {

const Environment& DockerClient::environment() {
    static const Environment values{{"DOCKER_CLI_HINTS", "false"}};
    return values;
}

ProcessResult DockerClient::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all;
    // "--context" is an option of docker itself, so it has to stand before the subcommand.
    if (context) all = {"--context", *context};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // A missing runner is reported as a failed launch, so the callers handle it through failure()
    // without a check of their own.
    if (!runner) {
        ProcessResult missing;
        missing.launchFailed = true;
        return missing;
    }
    return runner->run(executable, all, std::nullopt, environment(), timeout);
}

// Goes from the clearest sign to the vaguest: timeout, failed launch, a known phrase, docker's own
// error text and, last, the exit status. Call it only for a result that didn't succeed, as it
// returns a Failure for any input.
DockerClient::Failure DockerClient::failure(const ProcessResult& result) {
    if (result.timedOut) return Failure::timedOut();
    if (result.launchFailed) return Failure::failed("docker couldn't be started.");
    const std::string error = Text::trimmed(result.errorOutput());
    // Lowercased for the search only, because the phrases below are in lower case. The message
    // shown is made from the text as docker wrote it.
    const std::string lower = Text::lowercased(error);
    for (const char* sign : {"cannot connect to the docker daemon", "is the docker daemon running", "error during connect"})
        if (lower.find(sign) != std::string::npos) return Failure::notRunning();
    if (!error.empty()) return Failure::failed(DisplayTexts::shown(error));
    // Must come before the last line, which would otherwise report a cut-off answer as "exited
    // with status 0".
    if (!result.outputComplete && result.status == 0) return Failure::failed("docker's answer was cut off.");
    return Failure::failed("docker exited with status " + std::to_string(result.status) + ".");
}

DockerClient::Answer<std::vector<DockerContext>> DockerClient::contexts() const {
    const ProcessResult result = run({"context", "ls", "--format", "{{json .}}"});
    if (!result.succeeded()) return failure(result);
    auto list = DockerContext::parse(result.output());
    if (!list) return Failure::failed("Docker's list of engines wasn't in the expected format.");
    return *list;
}

DockerClient::Answer<DockerUsage> DockerClient::usage() const {
    const ProcessResult result = run({"system", "df", "-v", "--format", "{{json .}}"});
    if (!result.succeeded()) return failure(result);
    // The parser reports bad input by throwing; it is caught here so that callers see a Failure
    // like any other.
    try {
        return DockerUsage::parse(result.stdoutBytes);
    } catch (const DockerUsage::ParseError& error) {
        return Failure::failed(error.what());
    }
}

DockerClient::Answer<std::map<std::string, DockerUsage::Names>> DockerClient::names(
    const std::vector<std::string>& ids) const {
    std::map<std::string, DockerUsage::Names> found;
    // docker image inspect needs at least one image, so an empty request is answered without
    // running it.
    if (ids.empty()) return found;
    // "--" keeps an id that begins with "-" from being read as an option.
    std::vector<std::string> arguments{"image", "inspect", "--format",
                                       "{{.Id}}\t{{json .RepoTags}}\t{{json .RepoDigests}}", "--"};
    arguments.insert(arguments.end(), ids.begin(), ids.end());
    const ProcessResult result = run(arguments);
    if (!result.succeeded()) return failure(result);
    const Failure badFormat = Failure::failed("docker image inspect wasn't in the expected format.");
    auto list = [](std::string_view field) -> std::optional<std::vector<std::string>> {
        // An image without tags or digests may have "null" in that field. That means an empty
        // list, not a format error.
        if (field == "null") return std::vector<std::string>{};
        auto value = JsonIO::decode(field);
        if (!value || !value->is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& item : *value) {
            if (!item.is_string()) return std::nullopt;
            out.push_back(item.get<std::string>());
        }
        return out;
    };
    const std::string text = result.output();
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        if (line.empty()) continue;
        // Each line holds the id, the tags and the digests. JSON writes a tab inside a string as
        // an escape, so a raw tab can only be a separator, and any count but three means the
        // format is different.
        std::vector<std::string_view> fields;
        std::string_view remaining = line;
        while (true) {
            const auto tab = remaining.find('\t');
            fields.push_back(remaining.substr(0, tab));
            if (tab == std::string_view::npos) break;
            remaining.remove_prefix(tab + 1);
        }
        if (fields.size() != 3) return badFormat;
        auto tags = list(fields[1]);
        auto digests = list(fields[2]);
        if (!tags || !digests) return badFormat;
        DockerUsage::Names names{*tags, {}};
        // Tags and digests both add to the repositories, so an image with a digest but no tag
        // still gets one. Repeats are not removed here.
        for (const auto* source : {&*tags, &*digests})
            for (const auto& reference : *source) names.repositories.push_back(DockerUsage::repository(reference));
        found[std::string(fields[0])] = std::move(names);
    }
    // Ids are compared as text with what docker prints for .Id, so they must be requested in that
    // full form; a shortened id would count as left out. The set merely saves checking repeated
    // ids twice.
    for (const std::string& id : std::set<std::string>(ids.begin(), ids.end()))
        if (!found.contains(id)) return Failure::failed("docker image inspect left out some images.");
    return found;
}

}  // namespace tesset
