#pragma once
#include "core/devrules/docker_context.h"
#include "core/devrules/docker_usage.h"
#include "core/foundation/command_running.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesset {

// Runs the docker command-line tool for the Docker rule; every command only reads.
struct DockerClient {
    // Why a docker run gave no usable answer.
    struct Failure {
        enum class Kind { failed, notRunning, timedOut };
        Kind kind = Kind::failed;
        std::string message;  // failed only

        static Failure failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static Failure notRunning() { return {Kind::notRunning, {}}; }
        static Failure timedOut() { return {Kind::timedOut, {}}; }
        bool operator==(const Failure&) const = default;
    };
    template <typename T>
    using Answer = std::variant<T, Failure>;

    std::filesystem::path executable;
    std::shared_ptr<const CommandRunning> runner;
    double timeout = 60;
    std::optional<std::string> context;

    static const Environment& environment();

    ProcessResult run(const std::vector<std::string>& arguments) const;
    Answer<std::vector<DockerContext>> contexts() const;
    Answer<DockerUsage> usage() const;
    // The names of each image; fails when docker leaves out any requested id.
    Answer<std::map<std::string, DockerUsage::Names>> names(const std::vector<std::string>& ids) const;
    static Failure failure(const ProcessResult& result);
};

}  // namespace tesset
