#include "engine/baseline/bit_plane.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/end_marker.h"

namespace {

// Plane p has the mask 1 << (p - 1): clearing plane 2 of 255 gives 253, while setting plane 8 of
// 200 changes nothing because that bit is already set.
TEST(EmbedBitPlane, SetsOneBitOfEachByte) {
    struct Case {
        unsigned char byte;
        const char* bit;
        int plane;
        unsigned char expected;
    };
    const Case cases[] = {
        {255, "0", 1, 254}, {255, "0", 2, 253}, {0, "1", 2, 2},     {0, "1", 1, 1},
        {0, "1", 8, 128},   {200, "1", 8, 200}, {170, "1", 1, 171}, {171, "1", 1, 171},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.byte) + " plane " + std::to_string(c.plane) + " bit " +
                     c.bit);
        // Differs from every expected result, so a byte left unwritten fails.
        unsigned char dst = 0x5A;
        EXPECT_EQ(EmbedBitPlane(&c.byte, c.bit, &dst, 1, c.plane), 0);
        EXPECT_EQ(dst, c.expected);
    }
}

TEST(EmbedBitPlane, ShortBitStringClearsThePlaneBeyondItsEnd) {
    const std::vector<unsigned char> src = {255, 255, 255, 255, 7};
    // Two bytes longer than the length passed, to catch writes past the end.
    std::vector<unsigned char> dst(6, 0xEE);
    EmbedBitPlane(src.data(), "1", dst.data(), 4, 2);
    // Byte 0 keeps bit 1, bytes 1..3 lose it, bytes from index 4 (length) are not touched.
    EXPECT_EQ(dst, (std::vector<unsigned char>{255, 253, 253, 253, 0xEE, 0xEE}));
}

TEST(EmbedBitPlane, EmptyBitStringClearsOnlyThatPlaneInPlace) {
    std::vector<unsigned char> run = {0, 1, 2, 3, 255, 128};
    EmbedBitPlane(run.data(), "", run.data(), static_cast<int>(run.size()), 1);
    EXPECT_EQ(run, (std::vector<unsigned char>{0, 0, 2, 2, 254, 128}));
}

TEST(EmbedBitPlane, IgnoresCharactersBeyondLength) {
    unsigned char run[2] = {0, 0};
    EmbedBitPlane(run, "1111", run, 1, 1);
    EXPECT_EQ(run[0], 1);
    EXPECT_EQ(run[1], 0);
}

// The output needs length + 1 characters, even for length 0.
TEST(ExtractBitPlane, LengthZeroWritesOnlyTheNul) {
    const unsigned char src[1] = {255};
    char out[2] = {'x', 'x'};
    ExtractBitPlane(src, out, 0, 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
}

TEST(ExtractBitPlane, ReadsBackWhatEmbedWroteOnEveryPlane) {
    const std::string bits = "0110100111001010";
    std::vector<unsigned char> run(bits.size());
    for (size_t i = 0; i < run.size(); ++i) {
        run[i] = static_cast<unsigned char>(37 * i + 11);
    }
    for (int plane = 1; plane <= 8; ++plane) {
        SCOPED_TRACE(plane);
        std::vector<unsigned char> out(run.size());
        EmbedBitPlane(run.data(), bits.c_str(), out.data(), static_cast<int>(run.size()), plane);
        std::vector<char> text(bits.size() + 1);
        ExtractBitPlane(out.data(), text.data(), static_cast<int>(out.size()), plane);
        EXPECT_EQ(std::string(text.data()), bits);
        // For plane 3 the mask is 4; the remaining seven bits must equal the source's.
        const unsigned mask = 1u << (plane - 1);
        for (size_t i = 0; i < run.size(); ++i) {
            EXPECT_EQ(out[i] & ~mask, run[i] & ~mask) << "other bits changed at " << i;
        }
    }
}

TEST(MessagePlane, TwoBitsThenMarkerThenZeros) {
    // Starting from all ones proves that the zeros after the marker were written and not just left
    // over.
    std::vector<unsigned char> run(40, 0xFF);
    char* marked = AppendEndMarker("01");
    ASSERT_NE(marked, nullptr);
    EmbedBitPlane(run.data(), marked, run.data(), 40, 2);
    std::free(marked);
    std::vector<char> text(41);
    ExtractBitPlane(run.data(), text.data(), 40, 2);
    // The 40 characters are 2 of message, 32 of marker and 6 of cleared plane.
    EXPECT_EQ(std::string(text.data()), std::string("01") + EndMarker + "000000");
}

}  // namespace
