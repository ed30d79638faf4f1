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
        // Their neighbours pass: marks, joiners, dashes and the ellipsis.
        {"\u200E\u200F\u200D\u2027\u202F\u2065\u206A\u2014\u2026", "\u200E\u200F\u200D\u2027\u202F\u2065\u206A\u2014\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DisplayTexts::shown(c.text), c.shown) << c.text;
        EXPECT_EQ(DisplayTexts::shown(c.shown), c.shown) << "again: " << c.text;
    }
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
