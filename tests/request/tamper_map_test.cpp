// The tool's tamper map drawing: altered blocks stand out on any picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "request/tamper_map.h"

namespace lumisign {
namespace {

struct MapCase {
    const char* name;
    cv::Mat image;
};

// Count of pixels in the area that are the marking red.
int RedPixels(const cv::Mat& map, const cv::Rect& area) {
    int red = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            red += map.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 255) ? 1 : 0;
        }
    }
    return red;
}

class TamperMapTest : public testing::TestWithParam<MapCase> {};

// A pale peach picture, a pure red one, white and black: the altered blocks
// are red inside a white border, and nothing else is.
TEST_P(TamperMapTest, AlteredBlocksAloneAreRedWithABorder) {
    const cv::Mat& image = GetParam().image;
    const std::vector<BlockPos> altered = {{0, 0}, {1, 2}, {1, 3}};
    const cv::Mat map = DrawTamperMap(image, altered);
    ASSERT_EQ(map.type(), CV_8UC3);
    ASSERT_EQ(map.size(), image.size());
    for (int row = 0; row < image.rows / 8; ++row) {
        for (int col = 0; col < image.cols / 8; ++col) {
            const cv::Rect block(col * 8, row * 8, 8, 8);
            const bool marked =
                std::find(altered.begin(), altered.end(), BlockPos{row, col}) != altered.end();
            SCOPED_TRACE(testing::Message() << "block " << row << "," << col);
            if (marked) {
                EXPECT_EQ(RedPixels(map, cv::Rect(block.x + 1, block.y + 1, 6, 6)), 36);
                EXPECT_EQ(map.at<cv::Vec3b>(block.y, block.x), cv::Vec3b(255, 255, 255));
                EXPECT_EQ(map.at<cv::Vec3b>(block.y + 7, block.x + 7), cv::Vec3b(255, 255, 255));
            } else {
                EXPECT_EQ(RedPixels(map, block), 0);
                cv::Mat channels[3];
                cv::split(map(block), channels);
                EXPECT_EQ(cv::countNonZero(channels[0] != channels[2]), 0) << "not grey";
                double hi = 0;
                cv::minMaxLoc(channels[0], nullptr, &hi);
                EXPECT_LT(hi, 200) << "as bright as the border";
            }
        }
    }
    // The strip outside full blocks is picture, never marking.
    EXPECT_EQ(RedPixels(map, cv::Rect(32, 0, image.cols - 32, image.rows)), 0);
}

const MapCase kPictures[] = {
    {"PalePeach", cv::Mat(20, 37, CV_8UC3, cv::Scalar(185, 218, 255))},
    {"PureRed", cv::Mat(20, 37, CV_8UC3, cv::Scalar(0, 0, 255))},
    {"White", cv::Mat(20, 37, CV_8UC1, cv::Scalar(255))},
    {"Black", cv::Mat(20, 37, CV_8UC1, cv::Scalar(0))},
};

INSTANTIATE_TEST_SUITE_P(Pictures, TamperMapTest, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<MapCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign
