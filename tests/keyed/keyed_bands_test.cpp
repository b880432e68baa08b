// The keyed check reads an image band by band, and its bands may end
// anywhere: whatever the band sizes, it reports what it reports on the image
// as one band, and it reads an image at its signed size once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/band_checking.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_checking.h"
#include "engine/keyed/keyed_scheme.h"
#include "keyed/chopped_samples.h"
#include "keyed/keyed_fixture.h"

namespace lumisign::keyed {
namespace {

using test::ChoppedSamples;
using test::KeyFromSeed;

// The static local is built on the first call and then shared, so signing and checking in these
// tests use the same key.
const SecretKey& Key() {
    static const SecretKey key = KeyFromSeed(77);
    return key;
}

// Uniform noise over the full sample range: the upper bound 256 is exclusive, so samples run from
// 0 to 255. The seed fixes the picture, which keeps a failure repeatable.
cv::Mat Picture(int rows, int cols, int channels, int seed) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

struct BandCase {
    const char* name;
    int channels;
    // Given as x, y, width, height, so the uncropped image is Rect(0, 0, 197, 203). A painted case
    // needs a crop that reaches at least column 60 and row 42.
    cv::Rect crop;  // of the signed 203 x 197 image
    bool paint;     // three blocks painted after the crop
    int passes;     // reads of the image the check needs
};

class KeyedBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(KeyedBands, AnyBandSizesGiveTheOneBandReport) {
    const BandCase& c = GetParam();
    const KeyedEmbedResult signedImage =
        KeyedEmbed(Picture(203, 197, c.channels, 5), test::Bytes("in bands"), Key());
    ASSERT_EQ(signedImage.status, KeyedStatus::kOk) << signedImage.detail;
    cv::Mat image = signedImage.image(c.crop).clone();
    if (c.paint) {
        image(cv::Rect(40, 30, 20, 12)).setTo(cv::Scalar::all(3));
    }
    const KeyedReport whole = KeyedVerify(image, Key());
    ASSERT_EQ(whole.status, KeyedStatus::kOk);
    // Without this, two reports that both found no watermark would agree and the comparison below
    // would prove little.
    ASSERT_NE(whole.verdict, Verdict::kNoWatermarkForKey);
    // Single rows, then two mixed cycles. The last one sums to 45 rows, so each round moves its
    // band ends by 5 against the 8-row blocks.
    for (const std::vector<int>& sizes :
         {std::vector<int>{1}, std::vector<int>{3, 13, 8}, std::vector<int>{20, 7, 2, 16}}) {
        SCOPED_TRACE(::testing::PrintToString(sizes));
        // Built afresh for each list, so passes counts this check alone.
        ChoppedSamples bands(image, sizes);
        Fault fault;
        const KeyedReport report = KeyedVerifyBands(&bands, Key(), &fault);
        EXPECT_EQ(report.status, KeyedStatus::kOk) << fault.detail();
        EXPECT_EQ(report.verdict, whole.verdict);
        EXPECT_EQ(report.detail, whole.detail);
        EXPECT_EQ(report.failed, whole.failed);
        EXPECT_EQ(report.unverified_pixels, whole.unverified_pixels);
        EXPECT_EQ(report.message, whole.message);
        EXPECT_EQ(report.grid_y, whole.grid_y);
        EXPECT_EQ(report.grid_x, whole.grid_x);
        EXPECT_EQ(bands.passes, c.passes);
    }
}

// A crop starting at column 3, row 5 has its first whole signed block at column 5, row 3; the crop
// from (0, 0) keeps the grid in place but still takes a second pass because its size differs.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyedBands,
    ::testing::Values(BandCase{"SignedSizeGrey", 1, cv::Rect(0, 0, 197, 203), false, 1},
                      BandCase{"SignedSizePaintedRgba", 4, cv::Rect(0, 0, 197, 203), true, 1},
                      BandCase{"CroppedColour", 3, cv::Rect(3, 5, 190, 190), false, 2},
                      BandCase{"CroppedPaintedGrey", 1, cv::Rect(7, 1, 180, 199), true, 2},
                      BandCase{"BottomRightCropRgba", 4, cv::Rect(0, 0, 150, 121), true, 2}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

// A failed second read is a named failure, never a verdict.
TEST(KeyedBands, AReadThatFailsIsNoVerdict) {
    const KeyedEmbedResult signedImage =
        KeyedEmbed(Picture(203, 197, 3, 9), test::Bytes("in bands"), Key());
    ASSERT_EQ(signedImage.status, KeyedStatus::kOk);
    // The crop is what makes the check read twice; at the signed size one pass is enough and the
    // failure below would never be reached.
    const cv::Mat cropped = signedImage.image(cv::Rect(3, 5, 190, 190)).clone();
    class FailingSecondPass : public ChoppedSamples {
      public:
        using ChoppedSamples::ChoppedSamples;
        bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
            // The first pass goes through the base class, which raises passes to 1. A failing call
            // leaves the count alone, so any later call would fail as well.
            if (passes == 1) {
                fault->Record("the file went away");
                return false;
            }
            return ChoppedSamples::Pass(take, fault);
        }
    };
    FailingSecondPass bands(cropped, {16});
    Fault fault;
    const KeyedReport report = KeyedVerifyBands(&bands, Key(), &fault);
    EXPECT_EQ(report.status, KeyedStatus::kUnreadable);
    // The recorded text comes back with a line end added.
    EXPECT_EQ(fault.detail(), "the file went away\n");
}

// A version 1 image whose check fails to read it again gives the read's own
// code at the check seam, as a version 2 one does: no verdict, and not a
// generic "not an image" for a file that said why.
TEST(KeyedBands, AVersion1ReadThatFailsGivesItsCode) {
    const KeyedEmbedResult v1 =
        KeyedEmbedV1(Picture(67, 77, 3, 5), test::Bytes("version one"), Key());
    ASSERT_EQ(v1.status, KeyedStatus::kOk) << v1.detail;
    ChoppedSamples whole(v1.image, {16});
    KeyedReport found;
    KeyedChecking checking(Key(), &found, "v1.bmp");
    DetectReport report;
    ASSERT_EQ(CheckImage(&whole, &checking, &report), kDetectOk) << report.fault.detail();
    ASSERT_EQ(found.verdict, Verdict::kAuthentic);

    // The same image, its last read failing on a sample no 8-bit image has.
    class FailingLastPass : public ChoppedSamples {
      public:
        FailingLastPass(const cv::Mat& image, int last)
            : ChoppedSamples(image, {16}), last_(last) {}
        bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
            if (passes + 1 == last_) {
                ++passes;
                failure_ = kWideSamples;
                fault->Record("a sample wider than 8 bits");
                return false;
            }
            return ChoppedSamples::Pass(take, fault);
        }

      private:
        int last_;
    };
    FailingLastPass failing(v1.image, whole.passes);
    KeyedReport unread;
    KeyedChecking again(Key(), &unread, "v1.bmp");
    DetectReport failed;
    EXPECT_EQ(CheckImage(&failing, &again, &failed), kWideSamples) << failed.fault.detail();
    EXPECT_EQ(failing.passes, whole.passes);
}

}  // namespace
}  // namespace lumisign::keyed
