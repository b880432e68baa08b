// The typed reason goes with every keyed verdict: front ends choose their
// words by it, so each way to a verdict must name its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/keyed/keyed_conclusion.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_places.h"
#include "keyed/keyed_fixture.h"
#include "support/pipeline_fixture.h"

namespace lumisign::keyed {
namespace {

using test::Bytes;
using test::KeyFromSeed;

const std::string kMessage = "Filed from the north desk.";

struct Scene {
    cv::Mat image;  // signed, to be edited
    cv::Mat other;  // another signing under the same key, same size
    SecretKey key;
    ImageId id{};
    std::vector<DisplayItem> display;
};

struct ReasonCase {
    const char* name;
    std::function<void(Scene&)> edit;
    Verdict verdict;
    VerdictReason reason;
};

const ReasonCase kCases[] = {
    {"Untouched", [](Scene&) {}, Verdict::kAuthentic, VerdictReason::None},
    {"OneBlockPainted",
     [](Scene& s) { s.image(cv::Rect(40, 48, 8, 8)).setTo(cv::Scalar::all(200)); },
     Verdict::kAltered, VerdictReason::BlocksFail},
    {"Collage",
     [](Scene& s) {
         const int cut = 8 * (s.image.cols / 8 * 2 / 3);
         const cv::Rect right(cut, 0, s.image.cols - cut, s.image.rows);
         s.other(right).copyTo(s.image(right));
     },
     Verdict::kAltered, VerdictReason::BlocksFromAnotherImage},
    {"Cropped",
     [](Scene& s) {
         s.image = s.image(cv::Rect(16, 8, s.image.cols - 40, s.image.rows - 24)).clone();
     },
     Verdict::kResizedOrCropped, VerdictReason::SizeDiffers},
    {"Shifted",
     [](Scene& s) {
         const cv::Mat by = (cv::Mat_<double>(2, 3) << 1, 0, 3, 0, 1, 0);
         cv::warpAffine(s.image, s.image, by, s.image.size(), cv::INTER_NEAREST,
                        cv::BORDER_REPLICATE);
     },
     Verdict::kAltered, VerdictReason::ShiftedGrid},
    {"Padded",
     [](Scene& s) { cv::copyMakeBorder(s.image, s.image, 0, 16, 0, 16, cv::BORDER_REPLICATE); },
     Verdict::kAltered, VerdictReason::PastSignedImage},
    {"HeaderTakenAway", [](Scene& s) { test::DestroyPartCarriers(s.image, s.key, s.id, 0); },
     Verdict::kAltered, VerdictReason::NoHeaderCopy},
    {"DisplayItemAdded",
     [](Scene& s) {
         DisplayItem gamma;
         gamma.format = ImageKind::Png;
         gamma.label = "gAMA";
         gamma.value = {0, 0, 0xb1, 0x8f};
         gamma.name = "gAMA chunk";
         s.display.push_back(gamma);
     },
     Verdict::kAltered, VerdictReason::DisplayChanged},
    {"OtherKey", [](Scene& s) { s.key = KeyFromSeed(99); }, Verdict::kNoWatermarkForKey,
     VerdictReason::NoWatermarkForKey},
};

class KeyedReason : public ::testing::TestWithParam<std::tuple<ReasonCase, int>> {};

TEST_P(KeyedReason, EachWayToAVerdictNamesItsReason) {
    const ReasonCase& c = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    Scene scene;
    scene.key = KeyFromSeed(12);
    const cv::Mat picture = lumisign::test::TexturedImage(203, 267, channels, 5);
    const KeyedEmbedResult signedImage = KeyedEmbed(picture, Bytes(kMessage), scene.key);
    ASSERT_EQ(signedImage.status, KeyedStatus::kOk) << signedImage.detail;
    const KeyedEmbedResult other = KeyedEmbed(lumisign::test::TexturedImage(203, 267, channels, 6),
                                              Bytes(kMessage), scene.key);
    ASSERT_EQ(other.status, KeyedStatus::kOk) << other.detail;
    scene.image = signedImage.image.clone();
    scene.other = other.image;
    scene.id = signedImage.image_id;
    c.edit(scene);
    const KeyedReport report = KeyedVerify(scene.image, scene.key, scene.display);
    ASSERT_EQ(report.status, KeyedStatus::kOk) << report.detail;
    EXPECT_EQ(report.verdict, c.verdict) << report.detail;
    EXPECT_EQ(report.reason, c.reason) << report.detail;
    // The detail goes with the reason: a reason's fixed words, or for the
    // others words of their own (none for authentic).
    if (const char* fixed = FixedDetail(report.reason); fixed != nullptr) {
        EXPECT_EQ(report.detail, fixed);
    } else {
        EXPECT_EQ(report.detail.empty(), report.reason == VerdictReason::None) << report.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeyedReason,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(1, 3)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "Grey" : "Colour");
                         });

}  // namespace
}  // namespace lumisign::keyed
