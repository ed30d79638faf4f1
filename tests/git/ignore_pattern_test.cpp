#include "core/git/ignore_pattern.h"

#include <gtest/gtest.h>

namespace tesset {
namespace {

using Match = IgnorePattern::Match;

Match lastMatch(const std::string& file, const std::string& path) {
    const auto patterns = IgnorePattern::parseFile(file, "");
    if (!patterns) return Match::unsure;
    std::vector<const IgnorePattern*> all;
    for (const auto& pattern : *patterns) all.push_back(&pattern);
    bool negative = false;
    return IgnorePattern::lastMatch(all, path, false, negative);
}

std::string repeated(std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A pattern of many "**/" or "*x" runs recurses once a run: past a few dozen the answer is left to
// git rather than taking the stack of a thread with little of it.
TEST(IgnorePattern, DeepPatternsAreLeftToGit) {
    EXPECT_EQ(lastMatch(repeated("**/", 4) + "x\n", "a/x"), Match::yes);
    EXPECT_EQ(lastMatch(repeated("*a", 8) + "\n", repeated("a", 8)), Match::yes);
    EXPECT_EQ(lastMatch(repeated("**/", 19'000) + "x\n", "x"), Match::unsure);
    EXPECT_EQ(lastMatch(repeated("*a", 19'000) + "\n", repeated("a", 19'000)), Match::unsure);
}

// Many patterns that each backtrack just short of the per-pattern bound share one bound for the
// folder, so a hostile ignore file can't make each folder cost billions of steps.
TEST(IgnorePattern, ABoundForEachFolder) {
    const std::string costly = "*a*a*a*a*b\n";
    const std::string folder = repeated("a", 18);
    ASSERT_EQ(lastMatch(costly, folder), Match::no);
    EXPECT_EQ(lastMatch(repeated(costly, 10'000), folder), Match::unsure);
}

}  // namespace
}  // namespace tesset
