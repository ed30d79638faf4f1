#pragma once
#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesset {

// What a path probably holds, in the order kinds are listed to people.
enum class PathKind { cache, buildOutput, installer, archive, appData, log, backup, media, developerTool, document };

const std::vector<PathKind>& allPathKinds();
std::string toString(PathKind kind);
std::optional<PathKind> parsePathKind(std::string_view raw);
// Follows "Probably " or "Might be ".
const std::string& phrase(PathKind kind);
// Names the kind in lists.
const std::string& plural(PathKind kind);
// Follows "Mostly " or "Partly " for a folder judged by what it holds.
const std::string& contentsPhrase(PathKind kind);
// The kind's definition, for whoever has to pick a kind for a path (an outside model).
const std::string& meaning(PathKind kind);

// Who decided a kind.
enum class KindSource { rules, fileType, contents, model, appleIntelligence };

std::string toString(KindSource source);
std::optional<KindSource> parseKindSource(std::string_view raw);
const std::string& title(KindSource source);

// One verdict on a path's kind.
struct KindSuggestion {
    PathKind kind = PathKind::cache;
    KindSource source = KindSource::rules;
    double confidence = 1.0;
    std::optional<std::string> detail;

    std::string sentence() const;
    std::string maybeSentence() const;

    // Keys "kind", "source", "confidence" and "detail" (written only when present).
    nlohmann::json toJSON() const;
    // Throws tesset::Error for a missing kind, source or confidence, or an unknown kind or source.
    static KindSuggestion fromJSON(const nlohmann::json& json);

    bool operator==(const KindSuggestion&) const = default;
};

// The path asked about.
struct PathSample {
    std::string path;
    bool isFolder = false;

    PathSample() = default;
    PathSample(std::string path, bool isFolder) : path(std::move(path)), isFolder(isFolder) {}
    PathSample(const char* path, bool isFolder) : path(path), isFolder(isFolder) {}
    PathSample(const std::filesystem::path& url, bool isFolder) : path(url.string()), isFolder(isFolder) {}

    bool operator==(const PathSample&) const = default;
};

}  // namespace tesset

template <>
struct std::hash<tesset::PathSample> {
    size_t operator()(const tesset::PathSample& sample) const noexcept {
        const size_t h = std::hash<std::string>{}(sample.path);
        return h ^ (std::hash<bool>{}(sample.isFolder) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
