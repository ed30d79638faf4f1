#include "core/git/ignore_pattern.h"

#include <algorithm>

namespace tesset {

namespace {

using Match = IgnorePattern::Match;

constexpr int matchBudget = 20'000;
// Steps for one folder over all patterns: a file of many patterns each just inside `matchBudget`
// would otherwise cost billions of steps for every folder.
constexpr int folderBudget = 200'000;
// Each run of stars takes a stack frame; a real pattern has a few, and a thread's stack may be small.
constexpr int depthLimit = 64;

// Glob matching as git's ignore files mean it; `pathname`: "*" and "?" stop at "/", and a "**"
// component spans folders. `budget` bounds the backtracking a pattern full of stars could cause,
// `depth` the stack it takes: past them the answer is left to git.
Match wildMatch(std::string_view pattern, size_t p, std::string_view text, size_t t, bool pathname, bool fold,
                int& budget, int depth = 0) {
    if (--budget < 0 || depth > depthLimit) return Match::unsure;
    while (p < pattern.size()) {
        const char c = pattern[p];
        if (c == '[' || c == '\\') return Match::unsure;
        if (c == '?') {
            if (t >= text.size() || (pathname && text[t] == '/')) return Match::no;
            ++p;
            ++t;
            continue;
        }
        if (c == '*') {
            size_t q = p;
            while (q < pattern.size() && pattern[q] == '*') ++q;
            const bool wholeComponent =
                pathname && q - p >= 2 && (p == 0 || pattern[p - 1] == '/') && (q == pattern.size() || pattern[q] == '/');
            if (!pathname || wholeComponent) {
                if (q == pattern.size()) return Match::yes;
                if (wholeComponent) {
                    // "**/": no folder at all, or any number of whole ones.
                    Match m = wildMatch(pattern, q + 1, text, t, pathname, fold, budget, depth + 1);
                    if (m != Match::no) return m;
                    for (size_t s = t; s < text.size(); ++s) {
                        if (text[s] != '/') continue;
                        m = wildMatch(pattern, q + 1, text, s + 1, pathname, fold, budget, depth + 1);
                        if (m != Match::no) return m;
                    }
                    return Match::no;
                }
                for (size_t s = t; s <= text.size(); ++s) {
                    Match m = wildMatch(pattern, q, text, s, pathname, fold, budget, depth + 1);
                    if (m != Match::no) return m;
                }
                return Match::no;
            }
            for (size_t s = t; s <= text.size(); ++s) {
                Match m = wildMatch(pattern, q, text, s, pathname, fold, budget, depth + 1);
                if (m != Match::no) return m;
                if (s < text.size() && text[s] == '/') break;
            }
            return Match::no;
        }
        if (t >= text.size() || IgnorePattern::folded(c, fold) != IgnorePattern::folded(text[t], fold))
            return Match::no;
        ++p;
        ++t;
    }
    return t == text.size() ? Match::yes : Match::no;
}

}  // namespace

std::optional<std::vector<IgnorePattern>> IgnorePattern::parseFile(std::string_view text, const std::string& base) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    std::vector<IgnorePattern> patterns;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#') continue;
        if (line.find_first_of("\\[\r") != std::string::npos) return std::nullopt;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (line.empty()) continue;
        IgnorePattern pattern;
        pattern.base = base;
        if (line[0] == '!') {
            pattern.negative = true;
            line.erase(0, 1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.onlyFolders = true;
            line.pop_back();
        }
        pattern.anyLevel = line.find('/') == std::string::npos;
        if (!line.empty() && line[0] == '/') line.erase(0, 1);
        if (line.empty()) return std::nullopt;
        pattern.text = std::move(line);
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

IgnorePattern::Match IgnorePattern::lastMatch(const std::vector<const IgnorePattern*>& patterns, std::string_view path,
                                              bool fold, bool& negative) {
    const size_t slash = path.rfind('/');
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    int left = folderBudget;
    auto match = [&](std::string_view pattern, std::string_view text, bool pathname) {
        const int given = std::min(matchBudget, left);
        int budget = given;
        const Match m = wildMatch(pattern, 0, text, 0, pathname, fold, budget);
        left -= given - budget;
        return m;
    };
    for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
        const IgnorePattern& pattern = **it;
        Match m;
        if (pattern.anyLevel) {
            m = match(pattern.text, name, false);
        } else {
            std::string_view below = path;
            if (!pattern.base.empty()) {
                if (path.size() <= pattern.base.size() || path[pattern.base.size()] != '/' ||
                    path.compare(0, pattern.base.size(), pattern.base) != 0)
                    continue;
                below.remove_prefix(pattern.base.size() + 1);
            }
            // Like git: the literal start is compared first, and the glob starts after it.
            const size_t literal = std::min(pattern.text.find_first_of("*?"), pattern.text.size());
            if (below.size() < literal) continue;
            bool same = true;
            for (size_t i = 0; i < literal && same; ++i) same = folded(pattern.text[i], fold) == folded(below[i], fold);
            if (!same) continue;
            m = match(std::string_view(pattern.text).substr(literal), below.substr(literal), true);
        }
        if (m == Match::unsure) return m;
        if (m == Match::yes) {
            negative = pattern.negative;
            return m;
        }
    }
    return Match::no;
}

}  // namespace tesset
