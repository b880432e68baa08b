// Requests for library callers: previews turned off per request, message
// bytes as they are, and pixels in memory treated exactly as their files.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/keyed/key_file.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

keyed::SecretKey TestKey() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 29 + 3);
    }
    return keyed::SecretKey(bytes);
}

class MemoryRequestTest : public ::testing::Test {
  protected:
    TempDir dir_;
    test::PreviewRecorder previews_;
};

TEST_F(MemoryRequestTest, PreviewsOffAsksForNoPreview) {
    const keyed::SecretKey key = TestKey();
    for (const bool keyedScheme : {false, true}) {
        for (const int channels : {1, 3}) {
            for (const bool previews : {true, false}) {
                SCOPED_TRACE(testing::Message() << "keyed " << keyedScheme << ", channels "
                                                << channels << ", previews " << previews);
                const std::size_t before = previews_.titles().size();
                const std::string input = dir_.file("in.bmp");
                test::WriteBmp(input, test::TexturedImage(64, 96, channels, 5));
                EmbedRequest embed;
                embed.input = input;
                embed.output = dir_.file("out.bmp");
                embed.text = "preview";
                embed.key = keyedScheme ? &key : nullptr;
                embed.previews = previews;
                ASSERT_TRUE(Embed(embed).ok);
                DetectRequest detect;
                detect.image = embed.output;
                detect.map = true;
                detect.key = embed.key;
                detect.previews = previews;
                const DetectOutcome outcome = Detect(detect);
                EXPECT_TRUE(outcome.ok);
                EXPECT_EQ(outcome.scheme, keyedScheme ? SchemeKind::Keyed : SchemeKind::Default);
                EXPECT_EQ(previews_.titles().size() == before, !previews);
            }
        }
    }
}

TEST_F(MemoryRequestTest, BytesTravelWithoutReencoding) {
    const std::string bytes("\xff\x00\xfe plain", 8);  // not UTF-8, and a zero inside
    const std::string input = dir_.file("in.bmp");
    test::WriteBmp(input, test::TexturedImage(32, 48, 3, 2));
    EmbedRequest embed;
    embed.input = input;
    embed.output = dir_.file("out.bmp");
    embed.source = MessageChannel::Bytes;
    embed.text = bytes;
    const EmbedOutcome embedded = Embed(embed);
    ASSERT_TRUE(embedded.ok) << embedded.text;
    EXPECT_EQ(embedded.messageBits, 64);
    DetectRequest detect;
    detect.image = embed.output;
    EXPECT_EQ(Detect(detect).messageBytes, bytes);
}

// The same pixels marked in memory and through a file come out byte for byte
// the same, and a tampered copy reports the same blocks either way.
TEST_F(MemoryRequestTest, PixelsInMemoryMatchTheirFiles) {
    const keyed::SecretKey key = TestKey();
    for (const int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const cv::Mat original = test::TexturedImage(40, 72, channels, 9);
        const std::string input = dir_.file("in.bmp");
        test::WriteBmp(input, original);
        EmbedRequest embed;
        embed.input = input;
        embed.output = dir_.file("out.bmp");
        embed.source = MessageChannel::Bytes;
        embed.text = "same bytes";
        embed.previews = false;
        ASSERT_TRUE(Embed(embed).ok);
        const cv::Mat fromFile = test::ReadAsStored(embed.output);

        cv::Mat inMemory = original.clone();
        const EmbedOutcome embedded = EmbedInMemory(inMemory, "same bytes", nullptr);
        ASSERT_TRUE(embedded.ok) << embedded.fault.detail();
        EXPECT_EQ(embedded.result, kEmbedOk);
        EXPECT_EQ(embedded.imageWidth, 72);
        EXPECT_EQ(cv::norm(inMemory, fromFile, cv::NORM_INF), 0.0);

        inMemory(cv::Rect(17, 9, 3, 3)).setTo(cv::Scalar::all(0));
        test::WriteBmp(embed.output, inMemory);
        DetectRequest detect;
        detect.image = embed.output;
        detect.previews = false;
        const DetectOutcome onFile = Detect(detect);
        cv::Mat copy = inMemory.clone();
        const DetectOutcome inRam = DetectInMemory(copy, nullptr);
        EXPECT_EQ(inRam.result, onFile.result);
        EXPECT_EQ(inRam.verdict, Verdict::Altered);
        EXPECT_EQ(inRam.altered, onFile.altered);
        ASSERT_EQ(inRam.altered.size(), 1u);
        EXPECT_EQ(inRam.altered[0], (BlockPos{1, 2}));
        EXPECT_EQ(inRam.messageBytes, onFile.messageBytes);

        // Keyed: the message comes back authentic, and refusals keep their codes.
        cv::Mat keyedImage = original.clone();
        ASSERT_TRUE(EmbedInMemory(keyedImage, "signed", &key).ok);
        const DetectOutcome keyedOutcome = DetectInMemory(keyedImage, &key);
        EXPECT_EQ(keyedOutcome.verdict, Verdict::Authentic);
        EXPECT_TRUE(keyedOutcome.messageAuthentic);
        EXPECT_EQ(keyedOutcome.messageBytes, "signed");
        cv::Mat small = original(cv::Rect(0, 0, 8, 8)).clone();
        EXPECT_EQ(EmbedInMemory(small, "far too long for one block", &key).result, kMessageTooLong);
        EXPECT_EQ(EmbedInMemory(small, "", nullptr).stage, Stage::Incomplete);
        cv::Mat wide(8, 8, CV_16UC1, cv::Scalar(0));
        EXPECT_EQ(DetectInMemory(wide, nullptr).result, kBadChannels);
    }
    EXPECT_TRUE(previews_.titles().empty()) << "pixels in memory are never previewed";
}

// Detection band by band over a caller's pixels gives DetectInMemory's
// outcome on the same pixels as BGR, in either order and with a fourth
// channel, and leaves the pixels as they were. Some shapes are past a million
// pixels, where the rows are split over two threads; some are altered in
// many bands on both threads' rows, in blocks side by side, and one where
// the message lies.
TEST_F(MemoryRequestTest, DetectionInBandsMatchesTheWholeImage) {
    const struct {
        int rows;
        int cols;
        int channels;
        bool bgr;
        cv::Rect altered;
        int flip;  // the bits flipped there
        bool messageKept;
    } cases[] = {
        {40, 72, 1, true, {17, 9, 3, 3}, 0xFF, true},
        // Bits 7..4 only: the message survives the change but not the painting.
        {40, 72, 1, true, {0, 0, 30, 3}, 0xF0, false},
        {41, 75, 3, true, {17, 9, 3, 3}, 0xFF, true},
        {41, 75, 3, false, {17, 9, 3, 3}, 0xFF, true},
        {33, 64, 4, false, {17, 9, 3, 3}, 0xFF, true},
        {33, 64, 4, true, {17, 9, 3, 3}, 0xFF, true},
        {1030, 1031, 3, false, {17, 9, 3, 3}, 0xFF, true},
        {1030, 1031, 4, true, {500, 16, 40, 1000}, 0xFF, true},
        {1030, 1031, 1, true, {17, 9, 3, 3}, 0xFF, true},
        {1030, 1031, 1, true, {500, 16, 40, 1000}, 0xFF, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.cols << "x" << c.rows << "x" << c.channels << (c.bgr ? " bgr" : " rgb")
                     << " altered at " << c.altered);
        cv::Mat bgr = test::TexturedImage(c.rows, c.cols, c.channels == 1 ? 1 : 3, 11);
        ASSERT_TRUE(EmbedInMemory(bgr, "in bands", nullptr).ok);
        cv::Mat altered = bgr(c.altered);
        cv::bitwise_xor(altered, cv::Scalar::all(c.flip), altered);

        // The caller's layout: the channels reordered, and alpha beside them.
        cv::Mat pixels;
        if (c.channels == 1) {
            pixels = bgr.clone();
        } else {
            cv::Mat ordered;
            cv::cvtColor(bgr, ordered, c.bgr ? cv::COLOR_BGR2BGRA : cv::COLOR_BGR2RGBA);
            if (c.channels == 4) {
                pixels = ordered;
            } else {
                cv::cvtColor(ordered, pixels, cv::COLOR_BGRA2BGR);
            }
        }
        const cv::Mat before = pixels.clone();
        const DetectOutcome banded = DetectPixelsInBands(pixels, c.bgr);
        cv::Mat copy = bgr.clone();
        const DetectOutcome whole = DetectInMemory(copy, nullptr);

        EXPECT_EQ(banded.result, whole.result);
        EXPECT_EQ(banded.messageBytes == "in bands", c.messageKept) << banded.messageBytes;
        EXPECT_EQ(banded.messageBytes, whole.messageBytes);
        EXPECT_EQ(banded.verdict, whole.verdict);
        EXPECT_EQ(banded.blockRows, whole.blockRows);
        EXPECT_EQ(banded.blockCols, whole.blockCols);
        EXPECT_FALSE(banded.altered.empty());
        EXPECT_EQ(banded.altered, whole.altered);
        EXPECT_EQ(cv::norm(pixels, before, cv::NORM_INF), 0.0) << "the pixels were changed";
    }
    const cv::Mat wide(16, 16, CV_16UC1, cv::Scalar(0));
    EXPECT_EQ(DetectPixelsInBands(wide, true).result, kBadChannels);
}

}  // namespace
}  // namespace lumisign
