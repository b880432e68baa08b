/*
 * Checks the keyed scheme on real corpus photos, both for a verdict and for visible quality. A
 * photo is signed, written to a BMP and read back, and that reloaded image is the one verified and
 * measured, so a loss in storage would count against the scheme. The default scheme then embeds
 * the same message into the same photo through its file pipeline, and its PSNR is the floor that
 * the keyed result must reach.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"
#include "keyed/keyed_fixture.h"
#include "support/corpus_photos.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign::keyed {
namespace {

// '0'/'1' characters of the bytes, most significant bit first, as the default
// scheme takes its message.
std::string BitString(const std::vector<std::uint8_t>& bytes) {
    std::string bits;
    for (const std::uint8_t byte : bytes) {
        // Counting down from bit 7 puts the high bit first: the byte 5 becomes 00000101, with its
        // leading zeros kept.
        for (int b = 7; b >= 0; --b) {
            bits += ((byte >> b) & 1) ? '1' : '0';
        }
    }
    return bits;
}

class KeyedPhoto : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyedPhoto, UntouchedPhotoIsAuthenticAndLooksNoWorseThanTheDefault) {
    const std::string png = lumisign::test::CorpusPath(std::string("photos/") + GetParam());
    if (png.empty()) {
        // FAIL returns from the test body, so imread below never gets an empty path.
        FAIL() << "test image missing below tests/data";
    }
    const cv::Mat input = cv::imread(png, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(input.empty());
    std::vector<std::uint8_t> message(500);
    // The step 37 is odd, so the bytes run through all 256 values before repeating: 11, 48, 85 and
    // so on. Zero bytes are therefore part of the message.
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    const SecretKey key = test::KeyFromSeed(42);
    const KeyedEmbedResult embedded = KeyedEmbed(input, message, key);
    ASSERT_EQ(embedded.status, KeyedStatus::kOk) << embedded.detail;

    // Through a BMP file, as the tool stores it.
    lumisign::test::TempDir dir;
    lumisign::test::WriteBmp(dir.file("keyed.bmp"), embedded.image);
    const cv::Mat reloaded = lumisign::test::ReadAsStored(dir.file("keyed.bmp"));
    const KeyedReport report = KeyedVerify(reloaded, key);
    EXPECT_EQ(report.verdict, Verdict::kAuthentic) << report.detail;
    EXPECT_EQ(report.failed_count, 0u);
    EXPECT_TRUE(report.message_authentic);
    EXPECT_EQ(report.message, message);

    // The default scheme on the same photo and message, through its pipeline.
    lumisign::test::WriteBmp(dir.file("in.bmp"), input);
    lumisign::test::PreviewRecorder previews;
    ASSERT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("default.bmp").c_str(),
                             BitString(message).c_str()),
              kEmbedOk);
    const cv::Mat byDefault = lumisign::test::ReadAsStored(dir.file("default.bmp"));
    const double keyedPsnr = cv::PSNR(input, reloaded);
    const double defaultPsnr = cv::PSNR(input, byDefault);
    // A higher PSNR means closer to the input, and both values are taken against the same unsigned
    // photo.
    EXPECT_GE(keyedPsnr, defaultPsnr) << "keyed " << keyedPsnr << " dB, default " << defaultPsnr;
    RecordProperty("keyed_psnr", std::to_string(keyedPsnr));
    RecordProperty("default_psnr", std::to_string(defaultPsnr));
}

INSTANTIATE_TEST_SUITE_P(Corpus, KeyedPhoto, ::testing::ValuesIn(lumisign::test::kCorpusPhotos),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may not contain a dot, so the file name is cut at its
                             // first one.
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace lumisign::keyed
