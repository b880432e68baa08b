// detect --map draws the map band by band from the picture as it is: the
// picture's own grey dimmed outside the altered blocks, in both schemes,
// and the whole area a failing keyed tag covers at the image's far edges.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kWhite(255, 255, 255);

// The map's picture: the grey of the file's own pixels, halved and lifted.
unsigned char Dimmed(const cv::Mat& grey, int x, int y) {
    return cv::saturate_cast<unsigned char>(grey.at<unsigned char>(y, x) * 0.5 + 32.0);
}

// A photo (not noise: its colours make the luma round trip of a painted
// image differ from the file by a level here and there): every pixel
// outside the altered blocks is the file's own grey, dimmed.
TEST(CliMapBands, OutsideTheAlteredBlocksTheMapIsThePictureAsItIs) {
    TempDir dir;
    const std::string marked = dir.file("marked.png");
    ASSERT_EQ(RunCli({"embed", std::string(LUMISIGN_CORPUS_DIR) + "/photos/fruits.png", marked,
                      "--text", "x"})
                  .status,
              0);
    cv::Mat image = cv::imread(marked, cv::IMREAD_COLOR);
    const cv::Rect patch(96, 96, 48, 48);
    cv::Mat area = image(patch);
    cv::bitwise_xor(area, cv::Scalar::all(0x80), area);
    ASSERT_TRUE(cv::imwrite(dir.file("t.png"), image));
    const CliRun run = RunCli({"detect", dir.file("t.png"), "--map", dir.file("m.png")});
    ASSERT_EQ(run.status, 1) << run.err;
    const cv::Mat map = cv::imread(dir.file("m.png"), cv::IMREAD_COLOR);
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    ASSERT_EQ(map.size(), image.size());
    int marked_pixels = 0;
    for (int y = 0; y < map.rows; ++y) {
        for (int x = 0; x < map.cols; ++x) {
            const cv::Vec3b got = map.at<cv::Vec3b>(y, x);
            if (got == kRed || got == kWhite) {
                ASSERT_TRUE(patch.contains(cv::Point(x, y))) << x << "," << y;
                ++marked_pixels;
                continue;
            }
            const unsigned char level = Dimmed(grey, x, y);
            ASSERT_EQ(got, cv::Vec3b(level, level, level)) << x << "," << y;
        }
    }
    EXPECT_GT(marked_pixels, 48 * 48 / 2);
}

// A keyed image whose size is no multiple of 8: the last block's tag covers
// the strip beside it, and the map paints that strip of a failing tag too
// (the picture there painted white, dimmed), not only the block.
TEST(CliMapBands, AFailingKeyedEdgeTagPaintsItsWholeArea) {
    TempDir dir;
    const std::string key = dir.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const std::string source = MakeTexturedImage(dir.file("s.bmp"), 3, 77, 61);
    const std::string marked = dir.file("marked.png");
    ASSERT_EQ(RunCli({"embed", source, marked, "--text", "x", "--key", key}).status, 0);
    cv::Mat image = cv::imread(marked, cv::IMREAD_COLOR);
    cv::Mat corner = image(cv::Rect(76, 60, 1, 1));  // the corner pixel
    cv::bitwise_xor(corner, cv::Scalar::all(0x80), corner);
    ASSERT_TRUE(cv::imwrite(dir.file("t.png"), image));
    const CliRun run =
        RunCli({"detect", dir.file("t.png"), "--key", key, "--map", dir.file("m.png"), "--json"});
    ASSERT_EQ(run.status, 1) << run.err;
    const Json report = ParseReport(run.out);
    ASSERT_EQ(report["altered_blocks"].items.size(), 1u) << run.out;
    const cv::Mat map = cv::imread(dir.file("m.png"), cv::IMREAD_COLOR);
    // The corner block (row 6, column 8: pixels 64..71, 48..55) is red in
    // its white border; its tag's area runs on to the image's edges.
    EXPECT_EQ(map.at<cv::Vec3b>(51, 67), kRed);
    EXPECT_EQ(map.at<cv::Vec3b>(48, 64), kWhite);
    const cv::Vec3b painted(160, 160, 160);  // white, dimmed
    for (const cv::Point strip : {cv::Point(76, 60), cv::Point(72, 50), cv::Point(66, 58)}) {
        EXPECT_EQ(map.at<cv::Vec3b>(strip), painted) << strip;
    }
    // Beside it, the picture.
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    const unsigned char level = Dimmed(grey, 60, 58);
    EXPECT_EQ(map.at<cv::Vec3b>(58, 60), cv::Vec3b(level, level, level));
}

}  // namespace
}  // namespace lumisign::test
