// The display rule of a version 2 signature: the display items of the file
// an image is signed into are covered by its message tag, in the form its
// header copies name, and a checked file's items must be exactly those, in
// their order, or the image is altered with a detail that names them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_display.h"
#include "keyed/keyed_fixture.h"
#include "support/pipeline_fixture.h"

namespace lumisign::keyed {
namespace {

const SecretKey& Key() {
    static const SecretKey key = test::KeyFromSeed(31);
    return key;
}

DisplayItem Item(const char* label, const std::string& value) {
    DisplayItem item;
    item.format = ImageKind::Png;
    item.label = label;
    item.value.assign(value.begin(), value.end());
    item.name = std::string(label) + " chunk";
    return item;
}

const DisplayItem kGamma = Item("gAMA", std::string("\0\0\xb1\x8f", 4));
const DisplayItem kOtherGamma = Item("gAMA", std::string("\0\0\xc3\x50", 4));
const DisplayItem kProfile = Item("iCCP", std::string("camera\0\0profile", 15));

// A colour picture of 64 x 96 pixels signed as the file holding display
// would be; its message lies in block row 0.
cv::Mat Signed(const std::vector<DisplayItem>& display) {
    cv::Mat image = lumisign::test::TexturedImage(64, 96, 3, 12);
    const std::unique_ptr<ImageBands> bands = WholeBands(image);
    EmbedReport report;
    EXPECT_EQ(SignImageBands(bands.get(), nullptr, "harbour", Key(), "the picture", false, &report,
                             nullptr, display),
              kEmbedOk)
        << report.fault.detail();
    return image;
}

enum class Cut { kNone, kBottom, kTop };  // kTop takes the message's blocks away

struct DisplayCase {
    const char* name;
    std::vector<DisplayItem> signedWith;
    std::vector<DisplayItem> checked;
    Cut cut;
    Verdict verdict;
    const char* detail;
};

const DisplayCase kCases[] = {
    {"NoneEither", {}, {}, Cut::kNone, Verdict::kAuthentic, ""},
    {"AddedToAnImageSignedWithout",
     {},
     {kGamma},
     Cut::kNone,
     Verdict::kAltered,
     "the file's gAMA chunk was not signed"},
    {"TwoAdded",
     {},
     {kProfile, kGamma},
     Cut::kNone,
     Verdict::kAltered,
     "the file's iCCP chunk and gAMA chunk were not signed"},
    {"AsSigned", {kGamma}, {kGamma}, Cut::kNone, Verdict::kAuthentic, ""},
    {"AllTakenAway",
     {kGamma},
     {},
     Cut::kNone,
     Verdict::kAltered,
     "the file lacks the display metadata it was signed with"},
    {"Changed",
     {kGamma},
     {kOtherGamma},
     Cut::kNone,
     Verdict::kAltered,
     "the file's display metadata (gAMA chunk) is not what was signed"},
    {"OneMore",
     {kGamma},
     {kProfile, kGamma},
     Cut::kNone,
     Verdict::kAltered,
     "the file's display metadata (iCCP chunk and gAMA chunk) is not what was signed"},
    {"OneLess",
     {kProfile, kGamma},
     {kGamma},
     Cut::kNone,
     Verdict::kAltered,
     "the file's display metadata (gAMA chunk) is not what was signed"},
    {"OtherOrder",
     {kProfile, kGamma},
     {kGamma, kProfile},
     Cut::kNone,
     Verdict::kAltered,
     "the file's display metadata (gAMA chunk and iCCP chunk) is not what was signed"},
    // A crop that keeps the message still has its tag to tell.
    {"CropAsSigned",
     {kGamma},
     {kGamma},
     Cut::kBottom,
     Verdict::kResizedOrCropped,
     "size differs from the signed size"},
    {"CropChanged",
     {kGamma},
     {kOtherGamma},
     Cut::kBottom,
     Verdict::kAltered,
     "the file's display metadata (gAMA chunk) is not what was signed"},
    // Without the message, what the header copies say still tells.
    {"CropWithoutMessageAdded",
     {},
     {kGamma},
     Cut::kTop,
     Verdict::kAltered,
     "the file's gAMA chunk was not signed"},
    {"CropWithoutMessageTakenAway",
     {kGamma},
     {},
     Cut::kTop,
     Verdict::kAltered,
     "the file lacks the display metadata it was signed with"},
    {"CropWithoutMessageChanged",
     {kGamma},
     {kOtherGamma},
     Cut::kTop,
     Verdict::kResizedOrCropped,
     "size differs from the signed size"},
};

class KeyedDisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(KeyedDisplayTest, TheFilesItemsMustBeTheSignedOnes) {
    const DisplayCase& c = GetParam();
    cv::Mat image = Signed(c.signedWith);
    if (c.cut == Cut::kBottom) {
        image = image.rowRange(0, image.rows - 8).clone();
    } else if (c.cut == Cut::kTop) {
        image = image.rowRange(8, image.rows).clone();
    }
    const KeyedReport report = KeyedVerify(image, Key(), c.checked);
    EXPECT_EQ(report.verdict, c.verdict) << report.detail;
    EXPECT_EQ(report.detail, c.detail);
    EXPECT_EQ(report.failed_count, 0u);
    // The blocks hold either way: only the file's other bytes changed.
    if (c.cut != Cut::kTop) {
        EXPECT_EQ(report.message, test::Bytes("harbour"));
    }
}

INSTANTIATE_TEST_SUITE_P(Items, KeyedDisplayTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DisplayCase>& info) {
                             return std::string(info.param.name);
                         });

// Version 1 signed no display item: a file that holds one is not the one signed.
TEST(KeyedDisplay, AVersion1ImageWithAnItemIsAltered) {
    const KeyedEmbedResult v1 = KeyedEmbedV1(lumisign::test::TexturedImage(67, 77, 3, 5),
                                             test::Bytes("version one"), Key());
    ASSERT_EQ(v1.status, KeyedStatus::kOk) << v1.detail;
    EXPECT_EQ(KeyedVerify(v1.image, Key()).verdict, Verdict::kAuthentic);
    const KeyedReport report = KeyedVerify(v1.image, Key(), {kGamma});
    EXPECT_EQ(report.verdict, Verdict::kAltered);
    EXPECT_EQ(report.detail, "the file's gAMA chunk was not signed");
    // A crop keeps its blocks' verdict, and an item still makes it altered.
    const cv::Mat cropped = v1.image.rowRange(0, v1.image.rows - 8).clone();
    EXPECT_EQ(KeyedVerify(cropped, Key()).verdict, Verdict::kResizedOrCropped);
    const KeyedReport croppedReport = KeyedVerify(cropped, Key(), {kGamma});
    EXPECT_EQ(croppedReport.verdict, Verdict::kAltered);
    EXPECT_EQ(croppedReport.detail, "the file's gAMA chunk was not signed");
}

// The digest that an independent verifier computes from the document.
TEST(KeyedDisplay, TheDigestIsBlake2bOverTheDomainAndEachLabelLengthAndValue) {
    const std::string bytes = std::string("lumisign/keyed/v2/display") + "iCCP" +
                              std::string("\x0f\0\0\0", 4) + "camera" + std::string("\0\0", 2) +
                              "profile" + "gAMA" + std::string("\x04\0\0\0", 4) +
                              std::string("\0\0\xb1\x8f", 4);
    v2::DisplayDigest expected{};
    ASSERT_EQ(crypto_generichash(expected.data(), expected.size(),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 nullptr, 0),
              0);
    EXPECT_EQ(v2::DigestOf({kProfile, kGamma}), expected);
    EXPECT_NE(v2::DigestOf({kGamma, kProfile}), expected);
}

}  // namespace
}  // namespace lumisign::keyed
