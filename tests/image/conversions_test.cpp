/*
 * Checks the conversions between IplImage and BMAT in both directions. Image rows are padded to
 * widthStep while matrix rows are packed, so widths 5 and 3 are used, where the two layouts
 * differ. Each converter creates its destination through the slot of an empty holder.
 */
#include <gtest/gtest.h>

#include "image/holders.h"
#include "image/image_fixtures.h"

namespace lumisign::test {
namespace {

struct GreyCase {
    int blue, green, red, grey;
};

TEST(Ipl2Bmat, WeightsColourPixelsWithTheDoubleFormula) {
    // The greys fit weights of 0.2989 red, 0.587 green and 0.114 blue. The ties are 5.978 + 3.522
    // = 9.5, expected as 10, and 5.978 + 82.18 + 0.342 = 88.5, expected as 88. A red weight of
    // 0.299 would turn the latter into 89.
    const GreyCase cases[] = {
        {255, 255, 255, 255}, {0, 0, 255, 76}, {0, 255, 0, 150}, {255, 0, 0, 29},
        {128, 128, 128, 128}, {0, 6, 20, 10},  {3, 140, 20, 88},  // the two ties
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "BGR " << c.blue << "," << c.green << "," << c.red);
        ImageHolder image(MakeImage(1, 1, 3, [&](int, int, int k) {
            return k == 0 ? c.blue : k == 1 ? c.green : c.red;
        }));
        MatrixHolder mat;
        EXPECT_EQ(IPL2BMAT(image.slot(), mat.slot()), 0);
        ASSERT_TRUE(mat.usable());
        EXPECT_EQ(mat.get()->data[0][0], c.grey);
    }
}

TEST(Ipl2Bmat, CopiesGreyRowsWithoutTheirAlignmentBytes) {
    ImageHolder image(MakeImage(5, 3, 1, [](int i, int j, int) { return 10 * i + j; }));
    ASSERT_EQ(image.get()->widthStep, 8);
    for (int i = 0; i < 3; ++i) {  // alignment bytes that must not leak into the matrix
        for (int j = 5; j < 8; ++j) {
            // Pixels reach at most 24, so 99 can only come from alignment. A flat copy that
            // ignored widthStep would put it at row 1, column 0, where 10 belongs.
            image.get()->imageData[i * 8 + j] = 99;
        }
    }
    MatrixHolder mat;
    IPL2BMAT(image.slot(), mat.slot());
    ASSERT_TRUE(mat.usable());
    ASSERT_EQ(mat.get()->rows, 3);
    ASSERT_EQ(mat.get()->cols, 5);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(mat.get()->data[i][j], 10 * i + j) << "row " << i << " column " << j;
        }
    }
}

TEST(Bmat2Ipl, MakesAnAlignedGreyImageOfTheMatrix) {
    MatrixHolder mat;
    CreateBMAT(mat.slot(), 2, 3);
    ASSERT_TRUE(mat.usable());
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            mat.get()->data[i][j] = static_cast<unsigned char>(1 + 3 * i + j);
        }
    }
    ImageHolder image;
    EXPECT_EQ(BMAT2IPL(mat.slot(), image.slot()), 0);
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(image.get()->width, 3);
    EXPECT_EQ(image.get()->height, 2);
    EXPECT_EQ(image.get()->nChannels, 1);
    EXPECT_EQ(image.get()->depth, IPL_DEPTH_8U);
    // Three grey bytes are rounded up to the next multiple of 4, so image rows are 4 bytes apart
    // while matrix rows are 3.
    EXPECT_EQ(image.get()->widthStep, 4);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(*Pixel(image.get(), i, j), 1 + 3 * i + j) << "row " << i << " column " << j;
        }
    }
}

TEST(Bmat2Ipl, CopiesNothingFromAMatrixWithoutRows) {
    // The record lives on the stack, so it must not be given to a MatrixHolder or DeleteBMAT.
    BMAT empty{4, 4, nullptr};  // what a failed CreateBMAT leaves
    BMAT* holder = &empty;
    ImageHolder image;
    EXPECT_EQ(BMAT2IPL(&holder, image.slot()), 0);
    ASSERT_NE(image.get(), nullptr);
    // The image still gets the size stated in the record; its pixel values are left unchecked.
    EXPECT_EQ(image.get()->width, 4);
}

}  // namespace
}  // namespace lumisign::test
