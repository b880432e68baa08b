/*
 * Checks watermark detection end to end: pictures are embedded by the real pipeline, partly
 * altered on disk, and read back by DetectWatermark. Watermarked makes the marked file and Detect
 * runs the detection with a report and a large zeroed buffer, so that a test can compare the text,
 * the altered blocks and the tamper map. Preview recorders last for one scope, and tests that
 * check titles create theirs after the embedding. The remaining tests cover the failure codes, the
 * exact buffer size and the overload that fills a string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/diag.h"
#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "support/capture_stdout.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::PreviewRecorder;
using test::TempDir;

// Embeds bits into a textured image of the given shape and returns the output path.
std::string Watermarked(const TempDir& dir, int rows, int cols, int channels,
                        const std::string& bits) {
    // The names are fixed, so a second call with the same folder replaces the first marked file.
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("marked.bmp");
    test::WriteBmp(in, test::TexturedImage(rows, cols, channels, 21));
    // Takes the previews of the embedding and ends with this function, so they don't show up in
    // the recorder of the calling test.
    PreviewRecorder quiet;
    EXPECT_EQ(EmbedWatermark(in.c_str(), out.c_str(), bits.c_str()), kEmbedOk);
    return out;
}

struct Detected {
    int result;
    std::string bits;
    DetectReport report;
};

// The buffer starts as zeros, so a detection that writes nothing gives an empty text rather than
// stray characters. The default capacity is 1048576.
Detected Detect(const std::string& path, std::size_t capacity = 1 << 20) {
    Detected d;
    std::vector<char> buffer(capacity, 0);
    // Has to be set before the call, as it asks the pipeline to fill the map in the report.
    d.report.keepMap = true;
    d.result = DetectWatermark(path.c_str(), buffer.data(), buffer.size(), &d.report);
    d.bits = buffer.data();
    return d;
}

struct RoundTripCase {
    const char* name;
    int rows;
    int cols;
    int channels;
    std::size_t bits;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, UntouchedImageGivesTheMessageAndNoAlteredBlock) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const std::string bits = test::RandomBits(c.bits, 17);
    const std::string marked = Watermarked(dir, c.rows, c.cols, c.channels, bits);

    PreviewRecorder previews;
    const Detected d = Detect(marked);
    EXPECT_EQ(d.result, kDetectOk);
    EXPECT_EQ(d.bits, bits);
    EXPECT_TRUE(d.report.altered.empty());
    // Just whole blocks of 8 x 8 count. The 37 x 45 case has 4 x 5 blocks and leaves 5 rows and 5
    // columns over; the 50 x 7 case has 6 x 0, so no block at all, and must still carry its
    // message.
    EXPECT_EQ(d.report.blockRows, c.rows / 8);
    EXPECT_EQ(d.report.blockCols, c.cols / 8);
    EXPECT_EQ(previews.titles(), std::vector<std::string>{"watermarked image"});
}

// GreyFull uses all 256 pixels, 223 for the message and 33 for the marker. ColourOddShape comes
// close, with 1233 of 1247 in use.
INSTANTIATE_TEST_SUITE_P(Shapes, RoundTripTest,
                         ::testing::Values(RoundTripCase{"Grey", 64, 48, 1, 200},
                                           RoundTripCase{"GreyOddShape", 37, 45, 1, 300},
                                           RoundTripCase{"GreyNarrow", 50, 7, 1, 100},
                                           RoundTripCase{"Colour", 48, 64, 3, 400},
                                           RoundTripCase{"ColourOddShape", 29, 43, 3, 1200},
                                           RoundTripCase{"GreyFull", 16, 16, 1, 256 - 33}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DetectWatermarkTest, EchoesTheMessageFollowedByTwoLineEnds) {
    TempDir dir;
    const std::string marked = Watermarked(dir, 16, 16, 1, "0100000101000010");
    PreviewRecorder previews;
    // Starts after the embedding, so the captured text comes from detection alone.
    test::CaptureStream capture(DiagStream());
    const Detected d = Detect(marked);
    EXPECT_EQ(capture.Finish(), "0100000101000010\n\n");
    EXPECT_EQ(d.result, kDetectOk);
}

// Flipping bit 7 in three columns of one block changes three parity positions;
// in two columns only two, which is below the threshold.
struct TamperCase {
    const char* name;
    int channels;
    std::vector<int> columns;
    bool painted;
};

class TamperTest : public ::testing::TestWithParam<TamperCase> {};

// Damages one block of a marked picture, saves it again and detects. The message has to survive in
// both outcomes; the case decides whether the block counts as altered.
TEST_P(TamperTest, OnlyTheAlteredBlockIsReportedAndPainted) {
    const TamperCase& c = GetParam();
    TempDir dir;
    const std::string bits = test::RandomBits(40, 23);
    const std::string marked = Watermarked(dir, 40, 48, c.channels, bits);
    cv::Mat image = test::ReadAsStored(marked);
    // Block (2, 3) covers rows 16 to 23 and columns 24 to 31, and the changes fall in row 21. The
    // 40 message bits and the marker take pixels 0 to 72, which end in row 1 of the 48 columns, so
    // the damage can't reach them.
    const int by = 2, bx = 3;
    for (int col : c.columns) {
        uchar* pixel = image.ptr<uchar>(8 * by + 5) + (8 * bx + col) * c.channels;
        if (c.channels == 1) {
            pixel[0] ^= 0x80;
        } else {
            // Change luma by 128: grey out the pixel's colour at a far level.
            const uchar v = pixel[0] < 128 ? 250 : 5;
            // Equal channels make the luma equal to v itself. The new level is chosen on the other
            // side of the middle from the first channel: 100 becomes 250, 200 becomes 5.
            pixel[0] = pixel[1] = pixel[2] = v;
        }
    }
    test::WriteBmp(marked, image);

    PreviewRecorder previews;
    const Detected d = Detect(marked);
    EXPECT_EQ(d.result, kDetectOk);
    EXPECT_EQ(d.bits, bits) << "the message lies in block row 0, away from the tampering";
    if (c.painted) {
        ASSERT_EQ(d.report.altered.size(), 1U);
        EXPECT_EQ(d.report.altered[0].row, by);
        EXPECT_EQ(d.report.altered[0].col, bx);
        // The values can be checked directly for grey alone, where the map has one channel: all 64
        // pixels of the block are 255.
        if (c.channels == 1) {
            const cv::Mat block = d.report.map(cv::Rect(8 * bx, 8 * by, 8, 8));
            EXPECT_EQ(cv::countNonZero(block != 255), 0);
        }
    } else {
        EXPECT_TRUE(d.report.altered.empty());
    }
}

// Three columns reach the threshold for grey and colour, two stay below it. Columns 0 and 7
// include both edges of the block.
INSTANTIATE_TEST_SUITE_P(Columns, TamperTest,
                         ::testing::Values(TamperCase{"GreyThreeColumns", 1, {0, 3, 7}, true},
                                           TamperCase{"GreyTwoColumns", 1, {1, 6}, false},
                                           TamperCase{"ColourThreeColumns", 3, {2, 4, 5}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DetectWatermarkTest, MessageBitsInsidePaintedBlocksReadAsOnes) {
    TempDir dir;
    // Row 0 holds the 64 message bits, then the marker, away from the painted block.
    const std::string bits(64, '0');
    // With 128 columns the message takes pixels 0 to 63 of row 0 and the marker 64 to 96. The
    // marker therefore lies in blocks 8 to 12 and stays readable when block 1 is painted.
    const std::string marked = Watermarked(dir, 32, 128, 1, bits);
    cv::Mat image = test::ReadAsStored(marked);
    for (int col : {0, 2, 4}) {
        // Columns 8, 10 and 12 of row 3, three parity positions in one block, enough for it to be
        // painted.
        image.at<uchar>(3, 8 + col) ^= 0x80;  // block (0, 1)
    }
    test::WriteBmp(marked, image);
    PreviewRecorder previews;
    const Detected d = Detect(marked);
    ASSERT_EQ(d.result, kDetectOk);
    std::string expected = bits;
    // Block (0, 1) covers columns 8 to 15. Painting sets its pixels to 255 before the message is
    // read, so these eight zeros come back as ones while the other 56 are unchanged.
    expected.replace(8, 8, "11111111");
    EXPECT_EQ(d.bits, expected);
}

TEST(DetectWatermarkTest, ResultCodes) {
    TempDir dir;
    test::WriteBmp(dir.file("black.bmp"), cv::Mat::zeros(24, 24, CV_8UC1));
    ASSERT_TRUE(test::WriteFileBytes(dir.file("text.bmp"), "no image here"));
    // Embedding an empty message succeeds, yet detection reports no marker, since it does not
    // accept one at pixel 0.
    const std::string empty_message = Watermarked(dir, 16, 16, 1, "");

    struct Case {
        const char* name;
        std::string path;
        int expected;
        // The expected number of previews: none when the file does not load, one when the picture
        // was loaded and just the message is missing.
        std::size_t previews;
    } cases[] = {
        {"missing", dir.file("missing.bmp"), kCannotOpen, 0},
        {"not an image", dir.file("text.bmp"), kNotAnImage, 0},
        {"all black: no marker", dir.file("black.bmp"), kNoEndMarker, 1},
        {"empty message: marker at pixel 0", empty_message, kNoEndMarker, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewRecorder previews;
        std::vector<char> buffer(64, '?');
        // Ends the filler as a C string of 63 question marks, so the check below can read it as
        // text.
        buffer.back() = '\0';
        EXPECT_EQ(DetectWatermark(c.path.c_str(), buffer.data(), buffer.size()), c.expected);
        EXPECT_EQ(previews.titles().size(), c.previews);
        EXPECT_EQ(std::string(buffer.data()), std::string(63, '?')) << "buffer written on failure";
    }
}

TEST(DetectWatermarkTest, MessageLongerThanTheBufferIsRefusedNotCut) {
    TempDir dir;
    const std::string bits = test::RandomBits(100, 29);
    const std::string marked = Watermarked(dir, 16, 16, 1, bits);
    PreviewRecorder previews;
    // 100 bits and the terminating zero, the smallest buffer that is accepted.
    std::vector<char> exact(101, 'x');
    EXPECT_EQ(DetectWatermark(marked.c_str(), exact.data(), exact.size()), kDetectOk);
    EXPECT_EQ(std::string(exact.data()), bits);

    std::vector<char> short_by_one(100, 'x');
    EXPECT_EQ(DetectWatermark(marked.c_str(), short_by_one.data(), short_by_one.size()),
              kBufferTooSmall);
    // Compared through iterators because this buffer has no terminating zero; reading it as a C
    // string would run past its end.
    EXPECT_EQ(std::string(short_by_one.begin(), short_by_one.end()), std::string(100, 'x'));
}

}  // namespace
}  // namespace lumisign

namespace lumisign {
namespace {

TEST(DetectWatermarkTest, GrowingBufferTakesAMessageOfAnyLengthTheImageHolds) {
    test::TempDir dir;
    // 89967 bits, the most that 300 x 300 pixels hold beside the marker.
    const std::string bits = test::RandomBits(300 * 300 - 33, 37);
    const std::string marked = Watermarked(dir, 300, 300, 1, bits);
    test::PreviewRecorder previews;
    std::string found = "left over";
    EXPECT_EQ(DetectWatermark(marked.c_str(), &found), kDetectOk);
    EXPECT_EQ(found, bits);
    // The picture is shown once, however often the text needed a larger buffer.
    EXPECT_EQ(previews.titles(), std::vector<std::string>{"watermarked image"});
}

}  // namespace
}  // namespace lumisign
