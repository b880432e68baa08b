/*
 * Exercises GetYChannel, which splits an image into a matrix of brightness values and a YCrCb
 * image, and MergeImage, which puts such a pair together again. Images are built in memory, so no
 * test reads a file. Where a test needs both functions the split runs first, because the merge
 * takes the matrix and the image that the split produced. For a colour image the merge writes into
 * that second image, so tests that compare it afterwards save what they need beforehand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "image/holders.h"
#include "image/image_fixtures.h"

namespace lumisign::test {
namespace {

// The seed fixes the sequence, so a failure comes back with the same pixels. The lambda holds the
// generator by reference and advances it by one step a sample; the remainder keeps samples within
// 0 to 255.
IplImage* RandomColours(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    return MakeImage(width, height, 3, [&](int, int, int) { return int(random() % 256); });
}

TEST(GetYChannel, HandsOutTheYBytesAndLeavesTheSourceAlone) {
    ImageHolder source(RandomColours(7, 5, 1));
    ImageHolder before(cvCloneImage(source.get()));
    MatrixHolder luma;
    ImageHolder ycrcb;
    EXPECT_EQ(GetYChannel(source.slot(), luma.slot(), ycrcb.slot()), 0);
    ASSERT_TRUE(luma.usable());
    ASSERT_NE(ycrcb.get(), nullptr);
    // The comparison covers the whole buffer, row padding included. That works because
    // cvCloneImage copies the buffer as one block, padding too.
    EXPECT_EQ(std::memcmp(source.get()->imageData, before.get()->imageData,
                          static_cast<size_t>(source.get()->imageSize)),
              0);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 7; ++j) {
            EXPECT_EQ(luma.get()->data[i][j], Pixel(ycrcb.get(), i, j)[0]);
        }
    }
    // (0, 0, 255) has Y = 0.299 * 255 = 76.2.
    Pixel(source.get(), 0, 0)[0] = 0;
    Pixel(source.get(), 0, 0)[1] = 0;
    // Channels are stored blue, green, red, so 255 at index 2 makes pure red. Had the split taken
    // the order as red, green, blue, Y would be 0.114 * 255, about 29.
    Pixel(source.get(), 0, 0)[2] = 255;
    MatrixHolder red;
    ImageHolder redYcrcb;
    GetYChannel(source.slot(), red.slot(), redYcrcb.slot());
    ASSERT_TRUE(red.usable());
    EXPECT_EQ(red.get()->data[0][0], 76);
}

TEST(MergeImage, UnchangedLumaGivesColoursWithinOneLevel) {
    ImageHolder source(RandomColours(16, 9, 2));
    MatrixHolder luma;
    ImageHolder ycrcb;
    GetYChannel(source.slot(), luma.slot(), ycrcb.slot());
    ImageHolder merged;
    EXPECT_EQ(MergeImage(luma.slot(), ycrcb.slot(), merged.slot()), 0);
    ASSERT_NE(merged.get(), nullptr);
    ASSERT_EQ(merged.get()->nChannels, 3);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 16; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Going to YCrCb and back rounds to whole levels both ways, so exact equality
                // would be too strict even with the matrix unchanged.
                EXPECT_LE(std::abs(Pixel(merged.get(), i, j)[k] - Pixel(source.get(), i, j)[k]), 1)
                    << "pixel " << i << "," << j << " channel " << k;
            }
        }
    }
}

TEST(MergeImage, WritesTheMatrixIntoTheYBytesOfTheCallersImage) {
    ImageHolder source(RandomColours(6, 4, 3));
    MatrixHolder luma;
    ImageHolder ycrcb;
    GetYChannel(source.slot(), luma.slot(), ycrcb.slot());
    ASSERT_TRUE(luma.usable());
    // Cloned before the merge, since the merge changes ycrcb itself and the old chroma bytes could
    // not be compared later.
    ImageHolder chroma(cvCloneImage(ycrcb.get()));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 6; ++j) {
            // The largest value is 40 * 3 + 5 = 125, which fits a byte, and no two pixels share a
            // value, so swapped rows and columns would show.
            luma.get()->data[i][j] = static_cast<unsigned char>(40 * i + j);
        }
    }
    ImageHolder merged;
    MergeImage(luma.slot(), ycrcb.slot(), merged.slot());
    ASSERT_NE(merged.get(), nullptr);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 6; ++j) {
            EXPECT_EQ(Pixel(ycrcb.get(), i, j)[0], 40 * i + j);
            EXPECT_EQ(Pixel(ycrcb.get(), i, j)[1], Pixel(chroma.get(), i, j)[1]);
            EXPECT_EQ(Pixel(ycrcb.get(), i, j)[2], Pixel(chroma.get(), i, j)[2]);
        }
    }
}

TEST(GetYChannel, GreyImageGivesItsPixelsAndAnExactCopy) {
    ImageHolder source(MakeImage(5, 3, 1, [](int i, int j, int) { return 17 * i + 3 * j; }));
    MatrixHolder luma;
    ImageHolder copy;
    GetYChannel(source.slot(), luma.slot(), copy.slot());
    ASSERT_TRUE(luma.usable());
    ASSERT_NE(copy.get(), nullptr);
    ASSERT_EQ(copy.get()->nChannels, 1);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(luma.get()->data[i][j], 17 * i + 3 * j);
            EXPECT_EQ(*Pixel(copy.get(), i, j), 17 * i + 3 * j);
        }
    }
    // Changed after the split, so 250 can reach the merged image only through the matrix. The copy
    // keeps 17 * 1 + 3 * 2 = 23, unlike the colour case, where the caller's image takes the new
    // values.
    luma.get()->data[1][2] = 250;
    ImageHolder merged;
    MergeImage(luma.slot(), copy.slot(), merged.slot());
    ASSERT_NE(merged.get(), nullptr);
    EXPECT_EQ(merged.get()->nChannels, 1);
    EXPECT_EQ(*Pixel(merged.get(), 1, 2), 250);
    EXPECT_EQ(*Pixel(copy.get(), 1, 2), 17 + 6) << "the copy must stay unchanged";
}

TEST(MergeImage, FourChannelImageCreatesNothing) {
    ImageHolder four(MakeImage(3, 2, 4, [](int, int, int k) { return k; }));
    MatrixHolder luma;
    CreateBMAT(luma.slot(), 2, 3);
    // A marker address that is compared and not dereferenced. It shows that the output pointer is
    // left alone, which the return value 0 does not tell.
    IplImage* sentinel = reinterpret_cast<IplImage*>(0x1234);
    IplImage* out = sentinel;
    EXPECT_EQ(MergeImage(luma.slot(), four.slot(), &out), 0);
    EXPECT_EQ(out, sentinel);
}

TEST(MergeImage, SmallerMatrixStaysInsideItsBytes) {
    ImageHolder source(RandomColours(8, 8, 4));
    MatrixHolder small;
    CreateBMAT(small.slot(), 4, 4);
    ImageHolder ycrcb;
    MatrixHolder luma;
    GetYChannel(source.slot(), luma.slot(), ycrcb.slot());
    // Row 6, column 6 lies outside the 4 x 4 matrix, so the merge must leave this byte as the
    // split made it.
    const unsigned char untouched = Pixel(ycrcb.get(), 6, 6)[0];
    ImageHolder merged;
    MergeImage(small.slot(), ycrcb.slot(), merged.slot());
    ASSERT_NE(merged.get(), nullptr);
    // Nothing fills the small matrix after CreateBMAT, so this check relies on new elements being
    // zero.
    EXPECT_EQ(Pixel(ycrcb.get(), 0, 0)[0], 0);
    EXPECT_EQ(Pixel(ycrcb.get(), 6, 6)[0], untouched);
}

}  // namespace
}  // namespace lumisign::test
