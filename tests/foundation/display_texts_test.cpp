#include "core/foundation/calendar.h"
#include "core/foundation/display_texts.h"

#include <gtest/gtest.h>

using namespace tesset;

TEST(DisplayTexts, RelativePhrasesNameTheLargestWholeUnit) {
    const Calendar utc = Calendar::utc();
    const Date now = utc.date(2026, 12, 16, 12);
    struct Case {
        Date date;
        const char* text;
    } cases[] = {
        {now, "now"},
        {now - std::chrono::seconds(45), "45 seconds ago"},
        {utc.date(2026, 12, 15, 12), "yesterday"},
        {utc.date(2026, 12, 15, 13), "23 hours ago"},
        {utc.date(2026, 12, 2, 12), "2 weeks ago"},
        // A month is whole only when the day and time reach the earlier one.
        {utc.date(2026, 11, 16, 12, 0, 1), "4 weeks ago"},
        {utc.date(2026, 9, 16, 12), "3 months ago"},
        {utc.date(2025, 11, 12), "last year"},
        {utc.date(2024, 12, 16, 12), "2 years ago"},
        {utc.date(2026, 12, 18, 12), "in 2 days"},
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayTexts::relative(c.date, now), c.text) << IsoDate::format(c.date);
}

TEST(DisplayTexts, LongDatesAndGroupedNumbers) {
    const Calendar berlin = Calendar::named("Europe/Berlin");
    EXPECT_EQ(DisplayTexts::longDate(Calendar::utc().date(2025, 3, 2, 23, 30), berlin), "March 3, 2025");
    EXPECT_EQ(DisplayTexts::grouped(0), "0");
    EXPECT_EQ(DisplayTexts::grouped(999), "999");
    EXPECT_EQ(DisplayTexts::grouped(2000), "2,000");
    EXPECT_EQ(DisplayTexts::grouped(-1234567), "-1,234,567");
    EXPECT_EQ(DisplayTexts::grouped(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST(DisplayTexts, OutsideTextIsShownWithItsControlsEscaped) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"Caches \u00b7 R\u00e9sum\u00e9 \U0001F600", "Caches \u00b7 R\u00e9sum\u00e9 \U0001F600"},
        {"back\\slash", "back\\slash"},
        {"pkg\x1b]0;PWNED\x07\x1b[31m", "pkg\\x1b]0;PWNED\\x07\\x1b[31m"},
        {"a\tb\nc\rd\x7f", "a\\x09b\\x0ac\\x0dd\\x7f"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"csi\u009b2J next\u0085line \u00a0kept", "csi\\u009b2J next\\u0085line \u00a0kept"},
        {"raw \x9b byte", "raw \uFFFD byte"},
        // Text that would read reversed or in another order, or break its line, on screen.
        {"bidi\u202Egpj.exe", "bidi\\u202egpj.exe"},
        {"\u202A\u202B\u202C\u202D", "\\u202a\\u202b\\u202c\\u202d"},
        {"iso\u2066late\u2067d\u2068x\u2069", "iso\\u2066late\\u2067d\\u2068x\\u2069"},
        {"line\u2028para\u2029end", "line\\u2028para\\u2029end"},
        {"\u200E\u200F\u061C", "\\u200e\\u200f\\u061c"},
        // What draws nothing, so that two names that look alike are not: zero-width characters, word
        // joiners, soft hyphen, the Mongolian vowel separator, byte order marks, tags, fillers.
        {"com.apple\u200B.mdworker", "com.apple\\u200b.mdworker"},
        {"\u200B\u200C\u200D|\u2060\u2061\u2062\u2063\u2064|\u2065\u206A\u206F",
         "\\u200b\\u200c\\u200d|\\u2060\\u2061\\u2062\\u2063\\u2064|\\u2065\\u206a\\u206f"},
        {"soft\u00ADhyphen\u180Eand\uFEFFbom\u034F\u3164", "soft\\u00adhyphen\\u180eand\\ufeffbom\\u034f\\u3164"},
        {"flag\U000E0067\U000E0062\U000E007F", "flag\\U000e0067\\U000e0062\\U000e007f"},
        // Their neighbours pass: dashes, spaces that show, the ellipsis, variation selectors.
        {"\u2027\u202F\u2014\u2026\u00A0\u2764\uFE0F\u180A", "\u2027\u202F\u2014\u2026\u00A0\u2764\uFE0F\u180A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayTexts::shown(c.text), c.shown) << c.text;
        EXPECT_EQ(DisplayTexts::shown(c.shown), c.shown) << "again: " << c.text;
    }
}

TEST(DisplayTexts, AShownNameIsCutWithAnEllipsis) {
    const size_t most = DisplayTexts::nameLength;
    const std::string e = "\u00e9";
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {std::string(most, 'a'), std::string(most, 'a')},
        {std::string(most + 1, 'a'), std::string(most - 1, 'a') + "\u2026"},
        {std::string(4 << 20, 'a'), std::string(most - 1, 'a') + "\u2026"},
        // Characters, not bytes; an escape counts as what it shows.
        {[&] { std::string t; for (size_t i = 0; i < most; ++i) t += e; return t; }(),
         [&] { std::string t; for (size_t i = 0; i < most; ++i) t += e; return t; }()},
        {std::string(most - 3, 'a') + "\x1b\x1b", std::string(most - 3, 'a') + "\\x\u2026"},
        {"short\u202E", "short\\u202e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayTexts::shownName(c.text), c.shown) << c.text.substr(0, 40);
        EXPECT_EQ(DisplayTexts::shownName(c.shown), c.shown) << "again: " << c.text.substr(0, 40);
    }
    // Plain shown text has no length: a path stays whole.
    EXPECT_EQ(DisplayTexts::shown(std::string(5000, 'p')), std::string(5000, 'p'));

    // However it is set, filtered text holds the shown form.
    ShownName name("x\u202E");
    EXPECT_EQ(name, "x\\u202e");
    name = std::string("y\n");
    EXPECT_EQ(name, "y\\x0a");
    name += "\u200B";
    EXPECT_EQ(name, "y\\x0a\\u200b");
    ShownText text;
    text = std::string(1000, 't') + "\x07";
    EXPECT_EQ(text, std::string(1000, 't') + "\\x07");
}

// A tool that wrote hundreds of lines of errors: its first line that says something, and how many more.
TEST(DisplayTexts, AToolsErrorOutputIsItsFirstLineAndACount) {
    std::string many = "\n  cp: cannot open 'a/0': Permission denied\n";
    for (int line = 1; line < 242; ++line) many += "cp: cannot open 'a/" + std::to_string(line) + "': Permission denied\n";
    EXPECT_EQ(DisplayTexts::toolError(many), "cp: cannot open 'a/0': Permission denied (and 241 more lines)");
    EXPECT_EQ(DisplayTexts::toolError("one\ntwo\n"), "one (and 1 more line)");
    EXPECT_EQ(DisplayTexts::toolError("only\n"), "only");
    EXPECT_EQ(DisplayTexts::toolError(""), "");
    EXPECT_EQ(DisplayTexts::toolError("bell\x07 rang"), "bell\\x07 rang");
    EXPECT_EQ(DisplayTexts::toolError(std::string(1000, 'x')), std::string(300, 'x') + "\u2026");
}
