#include "core/foundation/base64.h"

#include <gtest/gtest.h>

#include <string>

using namespace tesset;

// OpenSSL's decoder forgives white space around the text and "=" inside it; the strict form refuses
// all of them, also when the length is a multiple of four.
TEST(Base64, RefusesWhatALaxDecoderForgives) {
    for (const char* bad : {" Zm9", "Zm9v    ", "\tZm9vYg==", "Zm9vYg=\n", "Zg=a", "Zm9=Yg==", "====", "Z===",
                            "Zm9vYg\r\n"}) {
        EXPECT_EQ(Base64::decode(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(Base64::decode(std::string("Zm9v\0\0\0\0", 8)), std::nullopt);
    EXPECT_EQ(Base64::decode("Zm9vYg=="), "foob");
    EXPECT_EQ(Base64::decode("Zm9vYmE="), "fooba");
}

// Long input goes through the library in parts; the parts join without a seam.
TEST(Base64, RoundTripsLongBinaryInput) {
    std::string bytes((size_t{3} << 20) + 5, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    const std::string text = Base64::encode(bytes);
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(text.substr(text.size() - 4, 4).back(), '=');
    EXPECT_EQ(Base64::decode(text), bytes);
}
