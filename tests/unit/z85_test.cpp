/*
 * Checks that Z85 encoding and decoding invert each other and refuse malformed input, then uses
 * the decoder to check the shape of drawn invoke keys.
 */
#include <gtest/gtest.h>

#include "shell/app/app.h"
#include "shell/base/z85.h"

namespace {

TEST(Z85, EncodesTheReferenceExample) {
    // The example frame of ZeroMQ RFC 32.
    const unsigned char bytes[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    std::string_view data(reinterpret_cast<const char*>(bytes), sizeof bytes);
    EXPECT_EQ(shell::z85_encode(data), "HelloWorld");
    EXPECT_EQ(shell::z85_decode("HelloWorld"), std::string(data));
}

TEST(Z85, RefusesLengthsThatAreNotWholeFrames) {
    EXPECT_FALSE(shell::z85_encode("abc"));
    EXPECT_FALSE(shell::z85_decode("abcd"));
    EXPECT_FALSE(shell::z85_decode("abc\"e"));  // '"' is not in the alphabet
    // "%nSc0" decodes to 4294967295, the largest 32-bit value, so one more in the last digit
    // overflows the four-byte group.
    EXPECT_FALSE(shell::z85_decode("%nSc1"));   // above 2^32 - 1
}

TEST(Z85, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(char(i));
    auto encoded = shell::z85_encode(all);
    ASSERT_TRUE(encoded);
    // Each 4 bytes become 5 characters: 256 / 4 * 5 = 320.
    EXPECT_EQ(encoded->size(), 320u);
    EXPECT_EQ(shell::z85_decode(*encoded), all);
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachRun) {
    auto a = shell::draw_invoke_key();
    auto b = shell::draw_invoke_key();
    EXPECT_EQ(a.size(), 20u);
    // Must be an ASSERT, since the next line dereferences the decoded result.
    ASSERT_TRUE(shell::z85_decode(a));
    EXPECT_EQ(shell::z85_decode(a)->size(), 16u);
    EXPECT_NE(a, b);
}

}  // namespace
