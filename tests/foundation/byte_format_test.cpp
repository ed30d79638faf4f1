/*
 * Checks byte counts written as text in decimal units, across rounding, unit changes, negative
 * values and both ends of the 64-bit range, and the split of that text into number and unit.
 */
#include "core/foundation/byte_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace tesset;

TEST(ByteFormat, DecimalFileStyle) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // Rounding comes before the choice of unit: 999,950,000 is 999.95 MB, which rounds to 1000 and
    // so becomes "1 GB". Trailing zeros are dropped, so 1.005 GB rounds to 1.00 and reads "1 GB".
    const Case cases[] = {
        {0, "0 KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {2500, "2 KB"},  // half to even
        {999499, "999 KB"},
        {999500, "1 MB"},  // rounds up into the next unit
        {1000000, "1 MB"},
        {1450000, "1.4 MB"},
        {1500000, "1.5 MB"},
        {999950000, "1 GB"},
        {1005000000, "1 GB"},
        {1234567890, "1.23 GB"},
        {1200000000, "1.2 GB"},
        {20000000000, "20 GB"},
        {1000000000000, "1 TB"},
        {std::numeric_limits<int64_t>::max(), "9.22 EB"},
        {-1, "-1 byte"},
        {-1500000, "-1.5 MB"},
        {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteFormat::string(c.bytes), c.text) << c.bytes;
}

TEST(ByteFormat, PartsSplitAtTheLastSpace) {
    EXPECT_EQ(ByteFormat::parts(0), (ByteFormat::Parts{"0", "KB"}));
    EXPECT_EQ(ByteFormat::parts(1500000), (ByteFormat::Parts{"1.5", "MB"}));
    EXPECT_EQ(ByteFormat::parts(1), (ByteFormat::Parts{"1", "byte"}));
}
