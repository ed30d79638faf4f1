/*
 * Decides what kind of thing a path is by weighing three sources: a known-place rule, a
 * classifier's ranked guesses and a folder's contents. One call gathers them into an opinion and
 * picks a firm suggestion by precedence; when there is none, a second look at the same opinion
 * with lower limits may give a leaning. The explanation check at the end uses such an opinion to
 * accept or refuse a language model's answer, so that answer is never accepted on its own.
 */
#include "core/kinds/kind_advisor.h"

#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"
#include "core/kinds/path_features.h"

#include <cmath>

namespace tesset {

namespace {

KindSuggestion ruleSuggestion(const RuleMatch& rule) { return {rule.kind, rule.source(), 1.0, rule.rule}; }

KindSuggestion modelSuggestion(const std::pair<PathKind, double>& first) {
    return {first.first, KindSource::model, first.second, std::nullopt};
}

KindSuggestion contentsSuggestion(const ContentKind& contents) {
    return {contents.kind, KindSource::contents, contents.share, KindAdvisor::shareText(contents.share)};
}

// An area rule only says what a broad place usually holds; contents of a kind that depends on the
// place may not overrule it.
bool areaRuleBlocks(const std::optional<RuleMatch>& rule, const ContentKind& contents) {
    return rule && rule->strength == RuleMatch::Strength::area &&
           !KnownPlaces::placeIndependentKinds().contains(contents.kind);
}

// Composes and lower-cases the text, then keeps letters and numbers alone, so "Old Logs" and
// "old-logs" both become "oldlogs".
std::string folded(const std::string& text) {
    std::string out;
    for (const auto& c : Text::characters(Text::lowercased(Text::nfc(text))))
        if (Text::isLetter(c) || Text::isNumber(c)) out += c;
    return out;
}

}  // namespace

// These file types outrank the classifier in combine; a rule for another file type gives way to a
// confident guess.
const std::set<PathKind>& KindAdvisor::decisiveTypes() {
    static const std::set<PathKind> kinds{PathKind::installer, PathKind::log, PathKind::backup};
    return kinds;
}

std::string KindAdvisor::shareText(double share) {
    // Halves round up: 0.625 becomes 63%.
    return std::to_string(static_cast<long long>(std::round(share * 100))) + "% of its space";
}

std::optional<KindSuggestion> KindAdvisor::combine(const std::optional<RuleMatch>& rule, const KindHypotheses& hypotheses,
                                                   double threshold) {
    using S = RuleMatch::Strength;
    if (rule && rule->strength == S::specific) return ruleSuggestion(*rule);
    if (rule && rule->strength == S::fileType && decisiveTypes().contains(rule->kind)) return ruleSuggestion(*rule);
    // Reads just the first guess, so the classifier must list the likeliest first. If it agrees
    // with the rule, the rule is reported, with confidence 1.0 instead of the guess's; this is how
    // an area rule can still be the source.
    if (!hypotheses.empty() && hypotheses.front().second >= threshold) {
        if (rule && rule->kind == hypotheses.front().first) return ruleSuggestion(*rule);
        return modelSuggestion(hypotheses.front());
    }
    // An area rule without a confident guess behind it gives no answer; a remaining file-type rule
    // does.
    if (!rule || rule->strength == S::area) return std::nullopt;
    return ruleSuggestion(*rule);
}

std::optional<KindSuggestion> KindAdvisor::combine(const std::optional<RuleMatch>& rule, const KindHypotheses& hypotheses,
                                                   double threshold, const std::optional<ContentKind>& contents) {
    // Tested ahead of contents, so a folder with a specific rule keeps it whatever it holds.
    if (rule && rule->strength == RuleMatch::Strength::specific) return combine(rule, hypotheses, threshold);
    // Unless an area rule blocks them, contents of 0.6 or more outrank confident guesses and even
    // the decisive file types.
    if (contents && contents->share >= ContentKind::decisiveShare && !areaRuleBlocks(rule, *contents))
        return contentsSuggestion(*contents);
    return combine(rule, hypotheses, threshold);
}

std::optional<KindSuggestion> KindAdvisor::leaning(const Opinion& opinion) {
    if (opinion.suggestion) return std::nullopt;
    std::optional<KindSuggestion> model;
    if (!opinion.hypotheses.empty() && opinion.hypotheses.front().second >= 0.5)
        model = modelSuggestion(opinion.hypotheses.front());
    const auto& contents = opinion.contents;
    // The larger number wins and a tie goes to the model: contents at 0.55 beat a guess at 0.5,
    // but contents at 0.5 do not.
    if (contents && contents->share >= ContentKind::leaningShare && (!model || contents->share > model->confidence)) {
        // The same block as for a firm answer, so contents refused there can't return as a
        // leaning.
        if (areaRuleBlocks(opinion.rule, *contents)) return model;
        return contentsSuggestion(*contents);
    }
    return model;
}

KindAdvisor::Opinion KindAdvisor::opinion(const PathSample& sample, const std::optional<ContentKind>& contents) const {
    const PathParts parts(sample, home);
    Opinion o;
    o.rule = KnownPlaces::match(parts);
    // Without a classifier the guesses stay empty, and rules and contents decide.
    if (classify) {
        std::string text;
        for (const auto& t : PathFeatures::tokens(parts)) {
            if (!text.empty()) text += ' ';
            text += t;
        }
        o.hypotheses = classify(text);
    }
    o.contents = contents;
    o.suggestion = combine(o.rule, o.hypotheses, threshold, contents);
    return o;
}

std::optional<KindSuggestion> KindAdvisor::suggest(const PathSample& sample,
                                                   const std::optional<ContentKind>& contents) const {
    return opinion(sample, contents).suggestion;
}

KindReading KindAdvisor::reading(const PathSample& sample, const std::optional<ContentKind>& contents) const {
    const auto o = opinion(sample, contents);
    return KindReading(o.suggestion, leaning(o));
}

namespace ExplanationCheck {

bool clueIsInPath(const std::string& clue, const std::string& path) {
    const std::string c = folded(clue);
    // An empty clue would be found in every path, hence the minimum of two characters after
    // folding.
    return Text::characterCount(c) >= 2 && folded(path).find(c) != std::string::npos;
}

std::optional<std::string> sentence(const std::string& reason) {
    // The first non-empty line; any of Unicode's line breaks ends it.
    std::string line;
    for (const auto& c : Text::characters(reason)) {
        const bool newline = c == "\n" || c == "\r" || c == "\r\n" || c == "\v" || c == "\f" || c == "\xC2\x85" ||
                             c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9";
        if (!newline) {
            line += c;
        } else if (!line.empty()) {
            break;
        }
    }
    std::string text = Text::trimmed(line);
    if (text.empty()) return std::nullopt;
    const auto chars = Text::characters(text);
    // Text of 160 characters passes uncut; at 161 it is cut to 157 plus an ellipsis.
    if (chars.size() > 160) {
        std::string cut;
        for (size_t i = 0; i < 157; ++i) cut += chars[i];
        text = Text::trimmed(cut) + "\xE2\x80\xA6";
    }
    const auto last = Text::characters(text).back();
    if (last != "." && last != "!" && last != "?" && last != "\xE2\x80\xA6") text += ".";
    return text;
}

// A firm suggestion has the last word; guesses are consulted when there is none, and against floor
// rather than the advisor's threshold. With floor 0.7 and threshold 0.8, a guess of 0.75 makes no
// firm suggestion but can still confirm or contradict the answer here.
Explanation check(const RawExplanation& raw, const std::string& path, const KindAdvisor::Opinion& opinion, double floor) {
    if (!raw.kind) return {Explanation::NotSure{"Apple Intelligence isn't sure what it is either."}};
    if (!clueIsInPath(raw.clue, path))
        return {Explanation::NotSure{"Apple Intelligence's answer points to something that isn't in the name or path, "
                                     "so Mivane leaves it out."}};
    const auto agreed = [&] {
        const auto detail = sentence(raw.reason);
        return Explanation{Explanation::Agreed{
            {*raw.kind, KindSource::appleIntelligence, 1.0, detail ? *detail : phrase(*raw.kind)}}};
    };
    const auto disagree = [](KindSource source) {
        return Explanation{Explanation::NotSure{"Apple Intelligence and " + title(source) + " don't agree."}};
    };
    if (opinion.suggestion) return opinion.suggestion->kind == *raw.kind ? agreed() : disagree(opinion.suggestion->source);
    if (!opinion.hypotheses.empty() && opinion.hypotheses.front().second >= floor)
        return opinion.hypotheses.front().first == *raw.kind ? agreed() : disagree(KindSource::model);
    return {Explanation::NotSure{"Mivane's rules and model have nothing to check Apple Intelligence's answer against."}};
}

}  // namespace ExplanationCheck

}  // namespace tesset
