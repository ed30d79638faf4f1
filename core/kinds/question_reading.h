#pragma once
#include "core/kinds/old_files_filter.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesset {

// A fixed word reader for Old files questions: it grounds an outside model's answer and fills the
// parts of the filter the words state themselves. Everything it knows of English is in its tables.
struct QuestionReading {
    struct PlaceRow {
        OldPlace place;
        std::vector<std::string> phrases;
        bool needsContext = false;
    };
    using Match = std::pair<int, int>;  // first and last word position, both included

    std::vector<std::string> words;
    std::set<int> placeWords;

    // Reads at most the first `maximumCharacters` characters of the question (a word the cap would
    // cut in two is left out).
    explicit QuestionReading(std::string_view question);

    static constexpr size_t maximumCharacters = 1000;
    // The part of a question that is read.
    static std::string_view readPart(std::string_view question);
    // A sentence for a question longer than `maximumCharacters`; absent for any other.
    static std::optional<std::string> lengthNotice(std::string_view question);

    static const std::vector<PlaceRow>& places();
    static const std::vector<std::pair<PathKind, std::vector<std::string>>>& kindPhrases();
    static const std::map<PathKind, std::vector<std::string>>& kindSupport();

    // The question's words: lower-cased letters and numbers, "1.5" kept whole, apostrophes dropped.
    static std::vector<std::string> splitWords(std::string_view text);
    // At most one edit apart: one character added, left out or changed, or two neighbours swapped.
    static bool nearly(std::string_view a, std::string_view b);
    static std::vector<Match> find(std::string_view phrase, const std::vector<std::string>& in,
                                   const std::set<int>& skipping, bool exact);
    bool has(const std::vector<std::string>& phrases, const std::set<int>& skipping, bool exact) const;

    bool supports(OldPlace place) const;
    std::optional<OldPlace> namedPlace() const;
    bool supports(PathKind kind) const;
    std::vector<PathKind> namedKinds() const;

    // The year the items must not have been used after.
    std::optional<int64_t> statedYear(int64_t thisYear) const;
    bool allowsYear(int64_t year, int64_t thisYear) const;
    // An age in months, brought onto Old files' ages.
    std::optional<int> statedMonths() const;
    bool mentionsTime() const;
    // A size in bytes, brought onto Old files' sizes.
    std::optional<int64_t> statedSize() const;
    // A number with a unit glued to it ("20gb").
    static bool isSizeWord(std::string_view word);
    bool mentionsSize() const;
    bool asksWhatStays() const;
    bool mentionsSafety() const;

    static const std::vector<std::string>& safeWords();
    static const std::vector<std::string>& checkWords();

private:
    // Places a match of a row's phrase is accepted at.
    std::vector<Match> accepted(const PlaceRow& row, const std::string& phrase) const;
};

}  // namespace tesset
