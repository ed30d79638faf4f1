#pragma once
#include "core/kinds/content_kind.h"
#include "core/kinds/known_places.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tesset {

using KindHypotheses = std::vector<std::pair<PathKind, double>>;

// A firm answer, or failing that a weaker leaning; never both when made by the advisor.
struct KindReading {
    std::optional<KindSuggestion> suggestion;
    std::optional<KindSuggestion> leaning;

    KindReading() = default;
    KindReading(std::optional<KindSuggestion> firm, std::optional<KindSuggestion> weaker = std::nullopt)
        : suggestion(std::move(firm)), leaning(suggestion ? std::nullopt : std::move(weaker)) {}

    bool operator==(const KindReading&) const = default;
};

// Weighs the known-place rules, an optional outside classifier of path tokens and a folder's
// contents. A guess never passes for a rule: an area rule never decides alone.
struct KindAdvisor {
    // Takes the path's tokens joined by blanks; the most likely kind first. Called from any thread.
    using Classify = std::function<KindHypotheses(const std::string& tokens)>;

    struct Opinion {
        std::optional<RuleMatch> rule;
        KindHypotheses hypotheses;
        std::optional<ContentKind> contents;
        std::optional<KindSuggestion> suggestion;
    };

    Classify classify;
    double threshold = defaultThreshold;
    std::string home;

    static constexpr double defaultThreshold = 0.8;
    static const std::set<PathKind>& decisiveTypes();

    KindAdvisor(std::string home, double threshold, Classify classify = nullptr)
        : classify(std::move(classify)), threshold(threshold), home(std::move(home)) {}

    Opinion opinion(const PathSample& sample, const std::optional<ContentKind>& contents = std::nullopt) const;
    std::optional<KindSuggestion> suggest(const PathSample& sample,
                                          const std::optional<ContentKind>& contents = std::nullopt) const;
    KindReading reading(const PathSample& sample, const std::optional<ContentKind>& contents = std::nullopt) const;

    static std::optional<KindSuggestion> combine(const std::optional<RuleMatch>& rule, const KindHypotheses& hypotheses,
                                                 double threshold);
    static std::optional<KindSuggestion> combine(const std::optional<RuleMatch>& rule, const KindHypotheses& hypotheses,
                                                 double threshold, const std::optional<ContentKind>& contents);
    static std::optional<KindSuggestion> leaning(const Opinion& opinion);
    // "63% of its space".
    static std::string shareText(double share);
};

// An outside language model's answer about a path.
struct RawExplanation {
    std::optional<PathKind> kind;
    std::string clue;
    std::string reason;

    bool operator==(const RawExplanation&) const = default;
};

// The verdict on a raw explanation.
struct Explanation {
    struct Agreed {
        KindSuggestion suggestion;
        bool operator==(const Agreed&) const = default;
    };
    struct NotSure {
        std::string why;
        bool operator==(const NotSure&) const = default;
    };
    struct Failed {
        std::string why;
        bool operator==(const Failed&) const = default;
    };
    std::variant<Agreed, NotSure, Failed> value;

    bool operator==(const Explanation&) const = default;
};

namespace ExplanationCheck {

inline constexpr double defaultFloor = 0.7;

// Accepted only when the clue is in the path and the rules or the classifier agree with its kind.
Explanation check(const RawExplanation& raw, const std::string& path, const KindAdvisor::Opinion& opinion, double floor);
bool clueIsInPath(const std::string& clue, const std::string& path);
// The reason's first line as one sentence of at most 158 characters.
std::optional<std::string> sentence(const std::string& reason);

}  // namespace ExplanationCheck

}  // namespace tesset
