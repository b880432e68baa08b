// The verdict rules, decided once in the request layer: each kind of image
// gets its verdict, detail, exit class, count of unchecked pixels and listed
// blocks, the same in memory, from its file read whole and from its file read
// band by band.
#include "request/detect_verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "cli/mini_json.h"
#include "engine/keyed/key_file.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/outcome_json.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

keyed::SecretKey TestKey(std::uint8_t seed) {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 29 + seed);
    }
    return keyed::SecretKey(bytes);
}

const keyed::SecretKey kKey = TestKey(3);
const keyed::SecretKey kOtherKey = TestKey(4);

// Textured pixels, watermarked in memory (with key when not null).
cv::Mat Marked(int rows, int cols, int channels, const keyed::SecretKey* key = nullptr) {
    cv::Mat image = test::TexturedImage(rows, cols, channels, 21);
    const EmbedOutcome embedded = EmbedInMemory(image, "ok", key);  // fits 7 x 9 pixels
    EXPECT_TRUE(embedded.ok) << embedded.fault.detail();
    return image;
}

cv::Mat Flipped(cv::Mat image, const cv::Rect& area, int bits) {
    cv::Mat part = image(area);
    cv::bitwise_xor(part, cv::Scalar::all(bits), part);
    return image;
}

struct VerdictRow {
    const char* name;
    std::function<cv::Mat()> image;
    const keyed::SecretKey* key;  // checked with this key; null: the default scheme
    Verdict verdict;
    ExitClass exit;
    std::string detail;
    long long unprotected;
    std::size_t altered;
    bool listed;         // the altered blocks are listed (the JSON's list; null when not)
    const char* reason;  // the JSON's verdict_reason; null when none
};

const char kNoWatermark[] =
    "no watermark found: the image was never watermarked, or all of it was replaced";
const char kNoFullBlock[] = "the image has no full 8x8 block, so no change to it can be found";

const VerdictRow kRows[] = {
    {"Clean", [] { return Marked(48, 64, 3); }, nullptr, Verdict::Authentic, ExitClass::Ok, "", 0,
     0, true, nullptr},
    {"OneBlockAltered",
     [] {
         return Flipped(Marked(48, 64, 3), {17, 9, 3, 3}, 0xff);
     },
     nullptr, Verdict::Altered, ExitClass::Findings, "1 block altered", 0, 1, true, "blocks_fail"},
    {"TwoBlocksAltered",
     [] {
         return Flipped(Marked(48, 64, 1), {20, 20, 8, 3}, 0xff);
     },
     nullptr, Verdict::Altered, ExitClass::Findings, "2 blocks altered", 0, 2, true, "blocks_fail"},
    {"NeverWatermarked", [] { return test::TexturedImage(48, 64, 3, 8); }, nullptr,
     Verdict::NoWatermark, ExitClass::Findings, kNoWatermark, 0, 0, false, "never_watermarked"},
    // The first block row, where the message lies, rewritten: its blocks fail
    // and the message is gone with them.
    {"AlteredWhereTheMessageLies",
     [] {
         return Flipped(Marked(48, 64, 1), {0, 0, 64, 3}, 0xff);
     },
     nullptr, Verdict::Altered, ExitClass::Findings, "8 blocks altered; no message found", 0, 8,
     true, "blocks_fail"},
    // Black blocks pass their code, which is zero, but hold no message.
    {"BlocksPassNoMessage", [] { return cv::Mat(32, 40, CV_8UC1, cv::Scalar(0)); }, nullptr,
     Verdict::Altered, ExitClass::Findings, "no message found: the message was altered", 0, 0, true,
     "message_altered"},
    {"KeyedWithoutTheKey", [] { return Marked(48, 64, 3, &kKey); }, nullptr, Verdict::NeedsKey,
     ExitClass::Findings, "the image carries a keyed watermark; check it with its key", 0, 0, false,
     "keyed_watermark"},
    // 3 columns and 5 rows outside the 8 x 6 full blocks.
    {"Strips", [] { return Marked(53, 67, 3); }, nullptr, Verdict::Authentic, ExitClass::Ok, "",
     67 * 53 - 64 * 48, 0, true, nullptr},
    // No full block: whatever happened to the pixels, nothing was checked.
    {"NoFullBlock",
     [] {
         return Flipped(Marked(9, 7, 1), {0, 0, 7, 9}, 0xfc);
     },
     nullptr, Verdict::Unprotected, ExitClass::Findings, kNoFullBlock, 7 * 9, 0, true,
     "no_full_block"},
    {"NoFullBlockNeverWatermarked", [] { return test::TexturedImage(9, 7, 1, 8); }, nullptr,
     Verdict::NoWatermark, ExitClass::Findings, kNoWatermark, 7 * 9, 0, false, "never_watermarked"},
    {"KeyedWithTheKey", [] { return Marked(48, 64, 3, &kKey); }, &kKey, Verdict::Authentic,
     ExitClass::Ok, "", 0, 0, true, nullptr},
    {"KeyedWithAnotherKey", [] { return Marked(48, 64, 3, &kKey); }, &kOtherKey,
     Verdict::NoWatermarkForKey, ExitClass::Findings, "no keyed watermark for this key", 64 * 48, 0,
     false, "no_watermark_for_key"},
    // 3 rows and 5 columns cut off the top left: the grid starts at (5, 3),
    // and what lies above and left of it is not checked.
    {"KeyedCroppedTopLeft",
     [] { return cv::Mat(Marked(48, 64, 3, &kKey)(cv::Rect(5, 3, 59, 45)).clone()); }, &kKey,
     Verdict::ResizedOrCropped, ExitClass::Findings, "size differs from the signed size",
     5 * 59 + 3 * 40, 0, true, "size_differs"},
};

class DetectVerdictTest : public testing::TestWithParam<VerdictRow> {
  protected:
    TempDir dir_;
};

void ExpectRow(const VerdictRow& row, const DetectOutcome& outcome) {
    EXPECT_EQ(outcome.scheme, row.key != nullptr ? SchemeKind::Keyed : SchemeKind::Default);
    EXPECT_EQ(outcome.verdict, row.verdict) << VerdictName(outcome.verdict);
    EXPECT_EQ(outcome.exit, row.exit);
    EXPECT_EQ(outcome.exit, ExitClassOf(row.verdict));
    EXPECT_EQ(outcome.verdictDetail, row.detail);
    EXPECT_EQ(outcome.unprotectedPixels, row.unprotected);
    EXPECT_EQ(outcome.altered.size(), row.altered);
    EXPECT_EQ(outcome.blocksListed, row.listed);
    test::Json json;
    ASSERT_TRUE(test::JsonReader::Parse(DetectJson(outcome).str(), &json));
    EXPECT_EQ(json["altered_blocks"].kind,
              row.listed ? test::Json::Kind::Array : test::Json::Kind::Null);
    EXPECT_EQ(json["altered_blocks"].items.size(), row.altered);
    if (row.reason == nullptr) {
        EXPECT_EQ(json["verdict_reason"].kind, test::Json::Kind::Null);
    } else {
        EXPECT_EQ(json["verdict_reason"].text, row.reason);
    }
    EXPECT_EQ(outcome.error, ErrorCode::None);
}

TEST_P(DetectVerdictTest, SameVerdictInMemoryAndFromTheFile) {
    const VerdictRow& row = GetParam();
    const cv::Mat image = row.image();
    {
        SCOPED_TRACE("in memory");
        cv::Mat copy = image.clone();
        ExpectRow(row, DetectInMemory(copy, row.key));
    }
    const std::string path = dir_.file("image.bmp");
    test::WriteBmp(path, image);
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "file, band by band" : "file, whole");
        DetectRequest request;
        request.image = path;
        request.key = row.key;
        request.previews = false;
        request.streaming = streaming;
        const DetectOutcome outcome = Detect(request);
        ExpectRow(row, outcome);
        EXPECT_EQ(outcome.imageWidth, image.cols);
        EXPECT_EQ(outcome.imageHeight, image.rows);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DetectVerdictTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<VerdictRow>& info) {
                             return std::string(info.param.name);
                         });

// An image that was never examined has no verdict and no count of pixels:
// nothing is claimed about it, and the error says why.
TEST(DetectVerdictErrorTest, AnImageNotExaminedHasNoVerdict) {
    TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir.file("text.bmp"), "not an image"));
    const struct {
        const char* name;
        ErrorCode error;
    } cases[] = {{"absent.bmp", ErrorCode::CannotOpen}, {"text.bmp", ErrorCode::NotAnImage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetectRequest request;
        request.image = dir.file(c.name);
        request.previews = false;
        const DetectOutcome outcome = Detect(request);
        EXPECT_EQ(outcome.verdict, Verdict::NotChecked);
        EXPECT_EQ(VerdictName(outcome.verdict), nullptr);
        EXPECT_EQ(outcome.exit, ExitClass::Error);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.unprotectedPixels, -1);
        EXPECT_TRUE(outcome.verdictDetail.empty());
        EXPECT_NE(outcome.fault.detail().find(c.name), std::string::npos) << outcome.fault.detail();
    }
}

// Each reason by the JSON name a reader keys on: one name per reason, none
// for an authentic or unchecked image.
TEST(DetectVerdictReasonNames, EachReasonHasItsOwnName) {
    const struct {
        VerdictReason reason;
        const char* name;
    } cases[] = {
        {VerdictReason::None, nullptr},
        {VerdictReason::BlocksFail, "blocks_fail"},
        {VerdictReason::BlocksFromAnotherImage, "blocks_from_another_image"},
        {VerdictReason::ChannelsDiffer, "channels_differ"},
        {VerdictReason::ShiftedGrid, "shifted_grid"},
        {VerdictReason::PastSignedImage, "past_signed_image"},
        {VerdictReason::DisplayChanged, "display_changed"},
        {VerdictReason::MessageNotAuthentic, "message_not_authentic"},
        {VerdictReason::SizeDiffers, "size_differs"},
        {VerdictReason::NoHeaderCopy, "no_header_copy"},
        {VerdictReason::PresentButDamaged, "present_but_damaged"},
        {VerdictReason::NoWatermarkForKey, "no_watermark_for_key"},
        {VerdictReason::LossyReencode, "lossy_reencode"},
        {VerdictReason::UnsignedFourthByte, "unsigned_fourth_byte"},
        {VerdictReason::AlphaAddedToVersion1, "alpha_added_to_version_1"},
        {VerdictReason::MessageAltered, "message_altered"},
        {VerdictReason::NoFullBlock, "no_full_block"},
        {VerdictReason::NeverWatermarked, "never_watermarked"},
        {VerdictReason::KeyedWatermark, "keyed_watermark"},
    };
    for (const auto& c : cases) {
        const char* name = VerdictReasonName(c.reason);
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            EXPECT_STREQ(name, c.name);
        }
    }
}

}  // namespace
}  // namespace lumisign
