/*
 * Reads a question with fixed word rules instead of a language model. The constructor caps the
 * text, splits it into words and records in placeWords which positions name a place; the const
 * methods then answer from those two fields. placeWords holds indexes into words, so changing
 * words afterwards would make it point at the wrong ones. Phrase lookups go through find(), and
 * kinds skip the place positions so that one word is not read as both. The stated... methods
 * return a value, while the mentions... methods cast a wider net and also accept vague wording.
 */
#include "core/kinds/question_reading.h"

#include "core/finders/old_item.h"
#include "core/foundation/text.h"
#include "core/foundation/text_characters.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tesset {

namespace {

using Words = std::vector<std::string>;

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII digits with at most one "." between digits: never "inf", "nan", exponents or hexadecimal,
// so every count is finite.
std::optional<double> decimal(std::string_view word) {
    if (word.empty() || !isAsciiDigit(word.front()) || !isAsciiDigit(word.back())) return std::nullopt;
    int dots = 0;
    for (const char c : word) {
        if (c == '.') ++dots;
        else if (!isAsciiDigit(c)) return std::nullopt;
    }
    if (dots > 1) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    // A very long run of digits can exceed the range of double; from_chars then reports an error
    // and the word is not a number.
    if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number in the digits 0 to 9 that fits.
std::optional<int64_t> wholeNumber(std::string_view word) {
    // Eighteen digits stay below 10^18, which fits in int64_t, so the loop cannot overflow.
    if (word.empty() || word.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (const char c : word) {
        if (!isAsciiDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isOneOf(const std::string& word, std::initializer_list<const char*> list) {
    for (const char* w : list)
        if (word == w) return true;
    return false;
}

// Bytes per unit in powers of 1000, not 1024. Keys are lower case because the words are
// lower-cased before lookup.
const std::map<std::string, double>& units() {
    static const std::map<std::string, double> map{
        {"kb", 1e3},        {"k", 1e3},         {"mb", 1e6},   {"m", 1e6},    {"meg", 1e6},      {"megs", 1e6},
        {"megabyte", 1e6},  {"megabytes", 1e6}, {"gb", 1e9},   {"g", 1e9},    {"gig", 1e9},      {"gigs", 1e9},
        {"gigabyte", 1e9},  {"gigabytes", 1e9}, {"tb", 1e12},  {"terabyte", 1e12},
    };
    return map;
}

// Months per unit. A day is 12 / 365.25, about 0.033, so "90 days" comes to 2.96 and rounds to 3
// in statedMonths().
const std::map<std::string, double>& timeUnits() {
    static const std::map<std::string, double> map = [] {
        std::map<std::string, double> m;
        for (const char* w : {"day", "days"}) m[w] = 12 / 365.25;
        for (const char* w : {"week", "weeks", "wk", "wks"}) m[w] = 12 / 52.18;
        for (const char* w : {"month", "months", "mo", "mos"}) m[w] = 1;
        for (const char* w : {"year", "years", "yr", "yrs"}) m[w] = 12;
        for (const char* w : {"decade", "decades"}) m[w] = 120;
        return m;
    }();
    return map;
}

// "a" and "an" count as 1, so "a year" is an explicit amount to statedMonths(), unlike a bare
// "years".
const std::map<std::string, double>& numberWords() {
    static const std::map<std::string, double> map{
        {"a", 1},     {"an", 1},      {"one", 1},     {"two", 2},       {"three", 3},  {"four", 4},
        {"five", 5},  {"six", 6},     {"seven", 7},   {"eight", 8},     {"nine", 9},   {"ten", 10},
        {"eleven", 11}, {"twelve", 12}, {"eighteen", 18}, {"couple", 2}, {"few", 3},    {"several", 3},
    };
    return map;
}

std::optional<double> numberWord(const std::string& word) {
    const auto found = numberWords().find(word);
    if (found == numberWords().end()) return std::nullopt;
    return found->second;
}

std::optional<double> unitBytes(const std::string& word) {
    const auto found = units().find(word);
    if (found == units().end()) return std::nullopt;
    return found->second;
}

// Rule for a number with a unit glued to it: the start before the first letter reads as a number.
std::optional<double> gluedSize(const std::string& word) {
    // A number glued to a unit is a short word; a long one is never read a character at a time.
    if (word.size() > 64) return std::nullopt;
    const auto chars = Text::characters(word);
    size_t firstLetter = 0;
    while (firstLetter < chars.size() && !Text::isLetter(chars[firstLetter])) ++firstLetter;
    if (firstLetter == 0 || firstLetter == chars.size()) return std::nullopt;
    std::string start, rest;
    // "1.5gb" splits into "1.5" and "gb", giving 1.5 * 1e9. The second part must be a unit as a
    // whole, so "20gb2" is refused.
    for (size_t i = 0; i < chars.size(); ++i) (i < firstLetter ? start : rest) += chars[i];
    const auto number = decimal(start);
    const auto unit = unitBytes(rest);
    if (!number || !unit) return std::nullopt;
    return *number * *unit;
}

const Words folderWords{"folder", "folders", "dir", "directory"};
const Words articles{"my", "the", "your"};
const Words prepositions{"in", "from", "on", "off", "inside", "under", "within"};

bool in(const Words& list, const std::string& word) { return std::find(list.begin(), list.end(), word) != list.end(); }

Words split(std::string_view phrase) { return Text::pieces(phrase, ' '); }

}  // namespace

// words must be filled before the body runs, since accepted() searches it. In "files in downloads"
// position 2 goes into placeWords.
QuestionReading::QuestionReading(std::string_view question) : words(splitWords(readPart(question))) {
    for (const auto& row : places())
        for (const auto& phrase : row.phrases)
            for (const auto& [first, last] : accepted(row, phrase))
                for (int i = first; i <= last; ++i) placeWords.insert(i);
}

// The result is a view into `question`, so the caller's text must outlive it. A capped text
// without a blank has no word boundary to fall back to and is kept up to the cap.
std::string_view QuestionReading::readPart(std::string_view question) {
    const auto prefix = Text::characterPrefix(question, maximumCharacters);
    if (prefix.bytes >= question.size()) return question;
    // A word the cap cuts in two is left out rather than read as another word.
    const std::string_view part = question.substr(0, prefix.bytes);
    const size_t blank = part.find_last_of(" \t\n");
    return blank == std::string_view::npos ? part : part.substr(0, blank);
}

// Counting stops one character past the cap, which is enough to tell that the question is too
// long. The number in the sentence is written out by hand and must follow maximumCharacters if
// that changes.
std::optional<std::string> QuestionReading::lengthNotice(std::string_view question) {
    if (Text::characterPrefix(question, maximumCharacters + 1).characters <= maximumCharacters) return std::nullopt;
    return "The question is longer than 1,000 characters, so only its start was read.";
}

// Walks the text by character rather than by byte, so accented letters stay in their word.
// Anything other than a letter, a number, an apostrophe or a dot between two numbers ends the
// word: "dot-files" becomes "dot" and "files", and "can't" becomes "cant", the form
// asksWhatStays() looks for.
std::vector<std::string> QuestionReading::splitWords(std::string_view text) {
    const auto chars = Text::characters(Text::lowercased(text));
    Words out;
    std::string current;
    const auto end = [&] {
        if (!current.empty()) out.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next word
        // starts.
        current.clear();
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (Text::isLetter(c) || Text::isNumber(c)) {
            current += c;
        } else if (c == ".") {
            if (i > 0 && i + 1 < chars.size() && Text::isNumber(chars[i - 1]) && Text::isNumber(chars[i + 1]))
                current += c;
            else
                end();
        } else if (c == "'" || c == "\xE2\x80\x99") {
            // '19 is 2019 and '98 is 1998; the apostrophe itself never ends a word.
            const auto digit = [&](size_t k) {
                return k < chars.size() && chars[k].size() == 1 && isAsciiDigit(chars[k][0]);
            };
            // Exactly two digits must follow and no word may be under way, so "'2019" is left as
            // it stands.
            if (current.empty() && digit(i + 1) && digit(i + 2) &&
                (i + 3 >= chars.size() || !Text::isNumber(chars[i + 3]))) {
                const int n = (chars[i + 1][0] - '0') * 10 + (chars[i + 2][0] - '0');
                // Just the century is written here; the loop then appends the two digits itself.
                // '49 becomes 2049 and '50 becomes 1950.
                current = n < 50 ? "20" : "19";
            }
        } else {
            end();
        }
    }
    end();
    return out;
}

// Compares characters, not bytes, so an accented letter counts as one edit. Equal texts also pass.
bool QuestionReading::nearly(std::string_view aText, std::string_view bText) {
    const auto a = Text::characters(aText), b = Text::characters(bText);
    const size_t la = a.size(), lb = b.size();
    if ((la > lb ? la - lb : lb - la) > 1) return false;
    if (la == lb) {
        std::vector<size_t> differ;
        for (size_t i = 0; i < la; ++i)
            if (a[i] != b[i]) differ.push_back(i);
        if (differ.size() <= 1) return true;
        // "moive" and "movie" differ at positions 2 and 3 with the letters crossed over, which
        // counts as one swap.
        return differ.size() == 2 && differ[1] == differ[0] + 1 && a[differ[0]] == b[differ[1]] &&
               a[differ[1]] == b[differ[0]];
    }
    const auto& longer = la > lb ? a : b;
    const auto& shorter = la > lb ? b : a;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i]) ++i;
    // Past the common start, the longer text must match the shorter one shifted by one. For "vido"
    // and "video" the start is "vid", then "o" meets "o" after skipping "e". If the extra
    // character is the last one, nothing is left to compare and the texts pass.
    for (size_t j = i; j < shorter.size(); ++j)
        if (shorter[j] != longer[j + 1]) return false;
    return true;
}

// Slides the phrase over the words and returns every position where each of its words matches,
// overlapping matches included. `exact` turns off the near spellings but not the "*" endings. A
// start is refused if any of its words is in `skipping`.
std::vector<QuestionReading::Match> QuestionReading::find(std::string_view phrase, const std::vector<std::string>& in,
                                                          const std::set<int>& skipping, bool exact) {
    const Words parts = split(phrase);
    std::vector<Match> out;
    if (parts.empty() || in.size() < parts.size()) return out;
    // Near matches are at most one character longer than the phrase's word: a word is counted no
    // further than that, so a long word costs no more than a short one.
    const auto wordLength = [](const std::string& w, size_t atMost) {
        return Text::characterPrefix(w, atMost + 1).characters;
    };
    const auto matches = [&](const std::string& p, const std::string& w) {
        const bool star = !p.empty() && p.back() == '*';
        if (star) {
            const std::string r = p.substr(0, p.size() - 1);
            if (Text::startsWith(w, r)) return true;
            if (exact) return false;
            const size_t rLength = Text::characterCount(r), wLength = wordLength(w, rLength + 2);
            // The minimum lengths keep short words from turning into each other by one edit. The
            // form with "s" catches misspelled plurals: "vidoes" is not near "video", but it is
            // one swap away from "videos".
            return wLength >= 6 && rLength >= 5 && wLength <= rLength + 2 && (nearly(w, r) || nearly(w, r + "s"));
        }
        if (w == p) return true;
        if (exact) return false;
        const size_t pLength = Text::characterCount(p), wLength = wordLength(w, pLength + 1);
        // Both words need six characters, so "moveis" can stand for "movies" while a five-letter
        // word such as "music" must be spelled right.
        return wLength >= 6 && pLength >= 6 && wLength <= pLength + 1 && nearly(w, p);
    };
    const int m = static_cast<int>(parts.size());
    for (int s = 0; s + m <= static_cast<int>(in.size()); ++s) {
        bool all = true;
        for (int k = 0; k < m && all; ++k) all = !skipping.contains(s + k) && matches(parts[k], in[s + k]);
        if (all) out.emplace_back(s, s + m - 1);
    }
    return out;
}

bool QuestionReading::has(const std::vector<std::string>& phrases, const std::set<int>& skipping, bool exact) const {
    for (const auto& phrase : phrases)
        if (!find(phrase, words, skipping, exact).empty()) return true;
    return false;
}

// Filters the matches of a phrase by the words around them when the row needs context. "documents
// folder", "in documents" and "in my documents" pass, while a plain "old documents" does not and
// stays free to be read as a kind.
std::vector<QuestionReading::Match> QuestionReading::accepted(const PlaceRow& row, const std::string& phrase) const {
    std::vector<Match> out;
    for (const auto& match : find(phrase, words, {}, false)) {
        const auto [first, last] = match;
        // Positions outside the question read as an empty word, which is in none of the context
        // lists, so matches at either end need no special case.
        const auto at = [&](int i) { return i >= 0 && i < static_cast<int>(words.size()) ? words[i] : std::string(); };
        const bool ok = !row.needsContext || in(folderWords, at(last + 1)) || (first >= 1 && in(prepositions, at(first - 1))) ||
                        (first >= 2 && in(articles, at(first - 1)) && in(prepositions, at(first - 2)));
        if (ok) out.push_back(match);
    }
    return out;
}

bool QuestionReading::supports(OldPlace place) const {
    for (const auto& row : places()) {
        if (row.place != place) continue;
        for (const auto& phrase : row.phrases)
            if (!accepted(row, phrase).empty()) return true;
    }
    return false;
}

// The place mentioned first in the question wins, not the first in the table: "from usb to
// downloads" gives drives. The strict comparison leaves ties with the earlier row.
std::optional<OldPlace> QuestionReading::namedPlace() const {
    std::optional<OldPlace> best;
    int bestFirst = 0;
    for (const auto& row : places())
        for (const auto& phrase : row.phrases)
            for (const auto& [first, last] : accepted(row, phrase))
                if (!best || first < bestFirst) {
                    best = row.place;
                    bestFirst = first;
                }
    return best;
}

// Tells whether the words back a kind suggested from elsewhere, so it accepts the weaker hints
// too. Words already read as a place are skipped: "in my documents" does not back the document
// kind.
bool QuestionReading::supports(PathKind kind) const {
    Words phrases;
    for (const auto& [k, list] : kindPhrases())
        if (k == kind) phrases.insert(phrases.end(), list.begin(), list.end());
    if (const auto found = kindSupport().find(kind); found != kindSupport().end())
        phrases.insert(phrases.end(), found->second.begin(), found->second.end());
    return has(phrases, placeWords, false);
}

// Each match takes its words out of play for the phrases after it. In "docker images" the two-word
// "docker image*" takes both words for developerTool, so "images" no longer counts as media. The
// result has no duplicates and follows the order of PathKind, not that of the question.
std::vector<PathKind> QuestionReading::namedKinds() const {
    std::vector<std::pair<PathKind, std::string>> pairs;
    for (const auto& [kind, list] : kindPhrases())
        for (const auto& phrase : list) pairs.emplace_back(kind, phrase);
    // Longer phrases claim their words first.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return split(a.second).size() > split(b.second).size(); });
    std::set<int> taken = placeWords;
    std::set<PathKind> found;
    for (const auto& [kind, phrase] : pairs) {
        for (const auto& [first, last] : find(phrase, words, taken, false)) {
            for (int i = first; i <= last; ++i) taken.insert(i);
            found.insert(kind);
        }
    }
    return {found.begin(), found.end()};
}

// Returns at the first pair of neighbouring words that fits. "before 2020" gives 2019, as the
// named year itself is excluded, while "since 2019" gives 2019. A year after any other word, as in
// "photos 2019", is passed over.
std::optional<int64_t> QuestionReading::statedYear(int64_t thisYear) const {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string& next = words[i + 1];
        const auto number = wholeNumber(next);
        if (number && *number >= 1900 && *number <= 2100) {
            if (isOneOf(w, {"before", "until", "pre"})) return *number - 1;
            if (isOneOf(w, {"since", "from", "in", "during", "opened", "used", "touched", "modified", "edited", "played",
                            "watched"}))
                return *number;
            continue;
        }
        if (w == "last" && next == "year") return thisYear - 1;
    }
    return std::nullopt;
}

// More lenient than statedYear(): a year that stands anywhere as a word is allowed as well.
// "before 2020" therefore allows both 2019 and 2020.
bool QuestionReading::allowsYear(int64_t year, int64_t thisYear) const {
    if (statedYear(thisYear) == year) return true;
    for (const auto& w : words)
        if (wholeNumber(w) == year) return true;
    return false;
}

// Looks for a time unit and reads the amount from the words before it. The first explicit amount
// of at least three months wins; a unit without an amount, as in "for years", counts as one unit
// and is used only if no explicit amount turns up.
std::optional<int> QuestionReading::statedMonths() const {
    std::optional<int> tentative;
    const auto count = [&](const std::string& w) -> std::optional<double> {
        if (auto d = decimal(w)) return d;
        return numberWord(w);
    };
    for (size_t i = 0; i < words.size(); ++i) {
        const auto unit = timeUnits().find(words[i]);
        if (unit == timeUnits().end()) continue;
        const std::string p = i > 0 ? words[i - 1] : std::string();
        // "last year" names a calendar year, which statedYear() handles, rather than a length of
        // time.
        if (isOneOf(p, {"last", "this", "next"})) continue;
        std::optional<double> n = count(p);
        // In "couple of years" the amount stands one word further back.
        if (!n && p == "of" && i >= 2) n = numberWord(words[i - 2]);
        if (p == "half") {
            n = 0.5;
            // "two and a half years" has "two" four words before the unit, giving 2.5 and so 30
            // months.
            if (i >= 4 && words[i - 3] == "and" && words[i - 2] == "a")
                if (const auto whole = count(words[i - 4])) n = *whole + 0.5;
        } else if ((p == "a" || p == "an") && i >= 2 && words[i - 2] == "half") {
            // In "half a year" the "a" has already been counted as 1, so it is replaced here to
            // give 6 months.
            n = 0.5;
        }
        // Worked out in double and brought onto the offered ages before any integer conversion.
        const double months = std::round(n.value_or(1) * unit->second);
        if (months < 3) continue;
        int age = 3;
        // Picks the largest offered age that does not exceed the stated one, with 3 as the floor.
        // Rounding down avoids claiming a longer time than the question did.
        for (const int a : OldFiles::ages())
            if (static_cast<double>(a) <= months) age = std::max(age, a);
        if (n) return age;
        if (!tentative) tentative = age;
    }
    return tentative;
}

bool QuestionReading::mentionsTime() const {
    if (statedMonths()) return true;
    for (const auto& w : words)
        if (const auto n = wholeNumber(w); n && *n >= 1990 && *n <= 2100) return true;
    return has({"since", "ago", "year*", "yr", "yrs", "month*", "week*", "day", "days", "decade*", "older", "untouched",
                "unused", "opened", "touched", "used", "accessed", "forever", "ages", "while", "long", "last"},
               {}, false);
}

// Numbers are tried first and the first one found ends the search; adjectives such as "big" matter
// only when there is none.
std::optional<int64_t> QuestionReading::statedSize() const {
    std::optional<double> bytes;
    for (size_t i = 0; i < words.size() && !bytes; ++i) {
        const std::string& w = words[i];
        const std::string next = i + 1 < words.size() ? words[i + 1] : std::string();
        if (const auto n = decimal(w); n && unitBytes(next)) {
            bytes = *n * *unitBytes(next);
        } else if (const auto glued = gluedSize(w)) {
            bytes = glued;
        } else if (isOneOf(w, {"a", "one", "an"}) && unitBytes(next) && *unitBytes(next) >= 1e6) {
            // "half a gig" is read at "a": the unit is 1e9 and the word before is "half", so the
            // result is 5e8.
            bytes = *unitBytes(next) / (i > 0 && words[i - 1] == "half" ? 2 : 1);
        }
    }
    if (bytes) {
        // Walking from the end yields the largest offered size that fits, which relies on
        // OldFiles::sizes() being in ascending order. Amounts below every offered size get the
        // first one.
        for (auto it = OldFiles::sizes().rbegin(); it != OldFiles::sizes().rend(); ++it)
            if (*bytes >= static_cast<double>(*it)) return *it;
        return OldFiles::sizes().front();
    }
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (isOneOf(w, {"huge", "massive", "enormous", "gigantic", "giant"})) return 1000000000;
        if (isOneOf(w, {"big", "large", "bigger", "larger", "biggest", "largest"}))
            return i > 0 && isOneOf(words[i - 1], {"really", "very", "super"}) ? 1000000000 : 100000000;
    }
    return std::nullopt;
}

bool QuestionReading::isSizeWord(std::string_view word) { return gluedSize(std::string(word)).has_value(); }

bool QuestionReading::mentionsSize() const {
    if (statedSize()) return true;
    for (const auto& w : words)
        if (isSizeWord(w)) return true;
    return has({"big", "bigger", "biggest", "large", "larger", "largest", "huge", "massive", "giant", "enormous", "heavy",
                "over", "above", "more", "than", "kb", "mb", "gb", "tb", "megabyte*", "gigabyte*", "megs", "gigs", "gig",
                "size", "space", "hog*"},
               {}, false);
}

// Besides the fixed phrases, accepts a negation followed by a moving or deleting verb within four
// words: in "what can't be moved", "cant" is at 1 and "moved" at 3.
bool QuestionReading::asksWhatStays() const {
    if (has({"stays", "stay put", "protected", "unmovable", "locked", "never move", "never moves"}, {}, true)) return true;
    const auto n = static_cast<int>(words.size());
    for (int d = 0; d < n; ++d) {
        const std::string& w = words[d];
        bool negation = isOneOf(w, {"cant", "cannot", "wont", "unable"});
        // "never" alone is too common, as in "never opened", so it needs a form of "be" or "get"
        // within the next two words: "never gets deleted" counts.
        if (w == "never")
            for (int k = d + 1; k <= d + 2 && k < n; ++k) negation = negation || isOneOf(words[k], {"be", "get", "gets", "got"});
        if (!negation) continue;
        for (int e = d + 1; e < d + 5 && e < n; ++e)
            if (isOneOf(words[e], {"move", "moved", "moving", "movable", "delete", "deleted", "remove", "removed"}))
                return true;
    }
    return false;
}

// The lookups are exact because near matching would accept "deleted" for "delete", one letter
// apart. "danger*" still takes any ending.
bool QuestionReading::mentionsSafety() const {
    return asksWhatStays() || has(safeWords(), {}, true) || has(checkWords(), {}, true) ||
           has({"delete", "deleting", "remove", "removing", "trash", "risk", "keep", "harmless", "ok", "okay", "fine",
                "danger*"},
               {}, true);
}

}  // namespace tesset
