#pragma once
#include "core/foundation/iso_date.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// One engine's disk use as `docker system df -v --format "{{json .}}"` reports it.
struct DockerUsage {
    struct Image {
        std::string id;
        std::vector<std::string> references = {};    // repository:tag
        std::vector<std::string> repositories = {};
        std::optional<int64_t> containers = {};      // absent when docker did not say
        std::optional<int64_t> size = {};
        std::optional<int64_t> uniqueSize = {};
        std::string createdSince = {};

        std::string shortID() const;
        bool operator==(const Image&) const = default;
    };
    struct BuildRecord {
        std::string id;
        std::string type;
        bool inUse = false;
        bool shared = false;
        std::optional<int64_t> size;
        std::optional<Date> lastUsed;
        std::string lastUsedSince;
        bool operator==(const BuildRecord&) const = default;
    };
    struct Volume {
        std::string name;
        std::optional<int64_t> links;
        std::optional<int64_t> size;
        bool operator==(const Volume&) const = default;
    };
    struct Container {
        std::string name;
        bool running = false;
        bool operator==(const Container&) const = default;
    };
    struct Names {
        std::vector<std::string> tags;
        std::vector<std::string> repositories;
        bool operator==(const Names&) const = default;
    };
    struct ParseError : std::runtime_error {
        explicit ParseError(const std::string& message) : std::runtime_error(message) {}
    };

    std::vector<Image> images;
    std::vector<BuildRecord> buildCache;
    std::vector<Volume> volumes;
    std::vector<Container> containers;

    // Throws ParseError with a sentence when the document is not docker's disk use.
    static DockerUsage parse(std::string_view bytes);
    // Readers of one JSON value (null when absent).
    static std::optional<std::string> text(const nlohmann::json* value);
    static std::optional<int64_t> count(const nlohmann::json* value);
    static bool flag(const nlohmann::json* value);
    // "ghcr.io/team/app" of "ghcr.io/team/app:1" or "ghcr.io/team/app@sha256:…".
    static std::string repository(const std::string& reference);
    // Adds the names `docker image inspect` gave to the images with those ids.
    void add(const std::map<std::string, Names>& names);

    bool operator==(const DockerUsage&) const = default;
};

namespace DockerSize {
// "1.5GB", "3.2MiB", "12 B": bytes, rounded half away from zero; absent for anything else, a
// negative number, or more than a 64-bit count holds.
std::optional<int64_t> bytes(const std::optional<std::string>& text);
}  // namespace DockerSize

namespace DockerDate {
// "2024-05-01 10:20:30.123456789 +0200 CEST"; absent without a numeric offset.
std::optional<Date> parse(const std::optional<std::string>& text);
}  // namespace DockerDate

namespace DockerNames {
const std::vector<std::string>& protectedWords();
// "backup", "rollback", "pin" or "keep" when a word of the name says so.
std::optional<std::string> protectedWord(std::string_view name);
std::optional<std::string> protectedWord(const DockerUsage::Image& image);
}  // namespace DockerNames

}  // namespace tesset
