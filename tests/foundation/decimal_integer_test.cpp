/*
 * Checks that parse accepts one optional sign and then digits alone, up to INT64_MAX, and gives
 * nullopt for empty, spaced, fractional, hexadecimal or overflowing text.
 */
#include "core/foundation/decimal_integer.h"

#include <gtest/gtest.h>

using tesset::DecimalInteger::parse;

TEST(DecimalIntegerTest, SignThenDigitsOnly) {
    EXPECT_EQ(parse("42"), 42);
    EXPECT_EQ(parse("+42"), 42);
    EXPECT_EQ(parse("-42"), -42);
    EXPECT_EQ(parse("007"), 7);
    EXPECT_EQ(parse("9223372036854775807"), INT64_MAX);
    for (const char* bad : {"", "+", "-", "+-1", "--1", " 1", "1 ", "1.0", "0x10", "9223372036854775808", "1e3"}) {
        EXPECT_EQ(parse(bad), std::nullopt) << bad;
    }
}
