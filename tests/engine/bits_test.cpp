#include "engine/baseline/bits.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "lumisign.h"

namespace {

// Higher bits are dropped: 511 gives the bits of 255 and 256 those of 0. 165 is 128 + 32 + 4 + 1.
TEST(ByteToBits, SplitsTheLowEightBitsMostSignificantFirst) {
    struct Case {
        int value;
        int bits[8];
    };
    const Case cases[] = {
        {165, {1, 0, 1, 0, 0, 1, 0, 1}}, {511, {1, 1, 1, 1, 1, 1, 1, 1}},
        {256, {0, 0, 0, 0, 0, 0, 0, 0}}, {1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {128, {1, 0, 0, 0, 0, 0, 0, 0}}, {-1, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        int bits[8];
        ByteToBits(c.value, bits);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(bits[i], c.bits[i]) << "element " << i;
        }
    }
}

TEST(BitsToByte, RebuildsEveryByte) {
    for (int b = 0; b < 256; ++b) {
        int bits[8];
        ByteToBits(b, bits);
        ASSERT_EQ(BitsToByte(bits), b);
    }
}

// A negative exponent returns the base itself, so 5 and -2 give 5. 10^10 wraps to 1410065408.
TEST(Multi, PowersWithItsOwnRulesForSmallExponents) {
    struct Case {
        int base;
        int exponent;
        int expected;
    };
    const Case cases[] = {
        {2, 0, 1},
        {2, 7, 128},
        {3, 1, 3},
        {5, -2, 5},
        {0, 0, 1},
        {-3, 3, -27},
        {2, 31, INT_MIN},
        {2, 32, 0},  // wraps in 32 bits
        {10, 10, static_cast<int>(10000000000LL % 4294967296LL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + "^" + std::to_string(c.exponent));
        EXPECT_EQ(multi(c.base, c.exponent), c.expected);
    }
}

TEST(Findend, CountsCharactersBeforeTheNul) {
    EXPECT_EQ(findend(""), 0);
    EXPECT_EQ(findend("0101"), 4);
    // Split in two because "\011" in one literal would be read as a single octal escape.
    const char embedded[] =
        "01\0"
        "11";
    EXPECT_EQ(findend(embedded), 2);
}

// NaN also gives 0. 1e9 + 0.5 is exact in a double, so it is a true half and goes up.
TEST(Round, HalvesGoUpAndNegativesGiveZero) {
    struct Case {
        double value;
        int expected;
    };
    const Case cases[] = {
        {2.5, 3},
        {2.49, 2},
        {0.49, 0},
        {0.5, 1},
        {-0.5, 0},
        {-7.9, 0},
        {7.0, 7},
        {0.0, 0},
        {1e9 + 0.5, 1000000001},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Round(c.value), c.expected);
    }
}

TEST(RandSequence, GivesCountBitCharacters) {
    for (int count : {0, 1, 7, 1000}) {
        SCOPED_TRACE(count);
        char* text = RandSequence(42, count);
        // A count of 0 must still return a string, an empty one, not null.
        ASSERT_NE(text, nullptr);
        const std::string s(text);
        std::free(text);
        EXPECT_EQ(s.size(), static_cast<size_t>(count));
        EXPECT_EQ(s.find_first_not_of("01"), std::string::npos);
    }
}

TEST(RandSequence, DependsOnTheSeedAlone) {
    char* first = RandSequence(1234, 256);
    // Drawn between the two runs of seed 1234, so state carried from one call to the next would
    // make them differ.
    char* other = RandSequence(99, 256);
    char* again = RandSequence(1234, 256);
    const std::string a(first), b(other), c(again);
    std::free(first);
    std::free(other);
    std::free(again);
    EXPECT_EQ(a, c);
    EXPECT_NE(a, b);
}

TEST(RandSequence, SplitsZerosAndOnesEvenly) {
    char* text = RandSequence(7, 20000);
    ASSERT_NE(text, nullptr);
    int ones = 0;
    for (int i = 0; i < 20000; ++i) {
        ones += text[i] == '1';
    }
    std::free(text);
    // About 10000 ones are expected with a standard deviation near 71, so the limits lie some
    // seven deviations away.
    EXPECT_GT(ones, 9500);
    EXPECT_LT(ones, 10500);
}

}  // namespace
