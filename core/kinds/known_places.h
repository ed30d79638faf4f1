#pragma once
#include "core/kinds/path_parts.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// What the known-place knowledge says about a path, and which rule said it.
struct RuleMatch {
    // How sure a rule is: a broad area whose contents vary, the item's own file type, or a rule
    // naming exactly this kind of place.
    enum class Strength : int64_t { area = 0, fileType = 1, specific = 2 };

    PathKind kind = PathKind::cache;
    Strength strength = Strength::specific;
    std::string rule;

    KindSource source() const { return strength == Strength::fileType ? KindSource::fileType : KindSource::rules; }

    bool operator==(const RuleMatch&) const = default;
};

std::optional<RuleMatch::Strength> parseStrength(int64_t raw);

// What many places on a Mac hold, known without looking at the disk. Tables are built once, on
// first use, partly from the lists the cleanup rules, the protection policy and the space analyzer
// own, so they all agree.
namespace KnownPlaces {

struct PlaceRule {
    std::string written;               // as the table writes it
    std::vector<std::string> pattern;  // NFC, lower-cased, split at "/"; elements may hold "*"
    PathKind kind = PathKind::cache;
    std::string rule;
    RuleMatch::Strength strength = RuleMatch::Strength::specific;

    bool operator==(const PlaceRule&) const = default;
};

struct Pattern {
    enum class Base { home, drive, system };
    Base base = Base::home;
    std::string pattern;
    PathKind kind = PathKind::cache;
    std::string rule;
    RuleMatch::Strength strength = RuleMatch::Strength::specific;

    bool operator==(const Pattern&) const = default;
};

// Relative to the home folder, to the top of an attached drive, and to the startup disk's root.
const std::vector<PlaceRule>& homeRules();
const std::vector<PlaceRule>& driveRules();
const std::vector<PlaceRule>& systemRules();
// Every rule with its table: home, then drive, then system rows.
std::vector<Pattern> patterns();

const std::set<PathKind>& placeIndependentKinds();
const std::map<std::string, std::optional<PathKind>>& protectedAreaKinds();
const std::map<std::string, std::optional<std::pair<PathKind, RuleMatch::Strength>>>& structuralKinds();
const std::set<std::string>& buildFolderNames();
const std::map<std::string, PathKind>& extensionKinds();
const std::set<std::string>& machineExtensions();
const std::set<std::string>& machineFileExtensions();
const std::set<std::string>& vagueExtensions();
std::set<std::string> installerExtensions();

std::string ruleID(std::string_view forBuildFolder);

// Whether one lower-case path component matches one pattern element ("*" stands for any text).
bool glob(std::string_view pattern, std::string_view name);

std::optional<RuleMatch> placeMatch(const PathParts& parts);
std::optional<RuleMatch> packageMatch(const PathParts& parts);
std::optional<RuleMatch> fileTypeMatch(const PathParts& parts);
std::optional<RuleMatch> artifactMatch(const PathParts& parts);
// The four opinions combined in their order of precedence.
std::optional<RuleMatch> match(const PathParts& parts);
std::optional<RuleMatch> match(const PathSample& sample, std::string_view home);

// The kind a file's name alone gives; cached per extension pair.
std::optional<PathKind> kind(std::string_view ofFileNamed);
// The kind the type table gives a lower-case extension; cached per extension, vague ones refused.
std::optional<PathKind> typeKind(const std::string& ext);

}  // namespace KnownPlaces

}  // namespace tesset
