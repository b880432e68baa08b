// The preview's picture built from rows as they go by.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/core.hpp>

#include "image/preview_picture.h"

namespace lumisign {
namespace {

TEST(PreviewFactor, TheSmallestWholeFactorThatFitsTheScreen) {
    struct Case {
        int width, height, factor;
    } const cases[] = {
        {1, 1, 1},     {1920, 1080, 1}, {1921, 1080, 2},  {1920, 1081, 2},  {3840, 2160, 2},
        {3841, 10, 3}, {10, 4321, 5},   {12000, 8000, 8}, {65000, 100, 34},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreviewFactor(c.width, c.height), c.factor) << c.width << "x" << c.height;
    }
}

// Each picture pixel, the rounded mean of the square it covers, clipped at
// the image's right and bottom edges.
cv::Mat Means(const cv::Mat& image, int factor) {
    cv::Mat out((image.rows + factor - 1) / factor, (image.cols + factor - 1) / factor,
                image.type());
    for (int y = 0; y < out.rows; ++y) {
        for (int x = 0; x < out.cols; ++x) {
            const cv::Rect square = cv::Rect(x * factor, y * factor, factor, factor) &
                                    cv::Rect(0, 0, image.cols, image.rows);
            for (int c = 0; c < image.channels(); ++c) {
                long sum = 0;
                for (int r = square.y; r < square.br().y; ++r) {
                    for (int k = square.x; k < square.br().x; ++k) {
                        sum += image.ptr<unsigned char>(r)[k * image.channels() + c];
                    }
                }
                const long count = square.area();
                out.ptr<unsigned char>(y)[x * image.channels() + c] =
                    static_cast<unsigned char>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

// Bands of any height, the edges' part squares included, give the means.
TEST(PreviewPicture, IsTheMeanOfEachSquareWhateverTheBands) {
    for (const int channels : {1, 3}) {
        for (const int bandRows : {1, 7, 16, 2163}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, bands of " << bandRows);
            cv::Mat image(2163, 3843, CV_8UC(channels));
            cv::randu(image, 0, 256);
            PreviewPicture picture(image.cols, image.rows, channels);
            ASSERT_EQ(picture.factor(), 3);
            for (int top = 0; top < image.rows; top += bandRows) {
                EXPECT_FALSE(picture.complete());
                picture.Add(image.rowRange(top, std::min(image.rows, top + bandRows)));
            }
            EXPECT_TRUE(picture.complete());
            ASSERT_EQ(picture.picture().size(), cv::Size(1281, 721));
            EXPECT_EQ(cv::norm(picture.picture(), Means(image, 3), cv::NORM_INF), 0.0);
        }
    }
}

TEST(PreviewPicture, AnImageThatFitsIsShownPixelForPixel) {
    cv::Mat image(40, 64, CV_8UC3);
    cv::randu(image, 0, 256);
    PreviewPicture picture(image.cols, image.rows, 3);
    picture.Add(image.rowRange(0, 17));
    picture.Add(image.rowRange(17, 40));
    ASSERT_TRUE(picture.complete());
    EXPECT_EQ(cv::norm(picture.picture(), image, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace lumisign
