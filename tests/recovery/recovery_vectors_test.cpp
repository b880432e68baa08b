// The published test vectors of the recovery payload (docs/keyed-format.md):
// the version 2 vector image signed with payload kind 1, and the same image
// restored after a patch of six blocks was painted black.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/restore.h"
#include "keyed/keyed_fixture.h"

namespace lumisign::recovery {
namespace {

using keyed::test::VectorId;
using keyed::test::VectorImage;
using keyed::test::VectorKey;

// Reads the samples as one run of bytes, so the image must be continuous; whole matrices made by
// clone, merge or the size constructor are.
std::string Sha256Hex(const cv::Mat& image) {
    return keyed::test::Sha256Hex(image.data, image.total() * image.elemSize());
}

struct VectorCase {
    int channels;
    const char* signedSha256;
    const char* restoredSha256;
    // Signed before the identifier code, as published then.
    const char* openSignedSha256;
    const char* openRestoredSha256;
};

void CheckVector(const cv::Mat& signedImage, const keyed::SecretKey& key, int channels,
                 const char* signedSha256, const char* restoredSha256);

class RecoveryVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(RecoveryVectors, OutputMatchesThePublishedDigests) {
    ASSERT_GE(sodium_init(), 0);
    const keyed::SecretKey key = VectorKey();
    const keyed::ImageId id = VectorId();
    const int channels = GetParam().channels;
    const cv::Mat image = VectorImage(channels, 67, 83);
    // Colours and alpha apart, as a file's bands hold them.
    const int colours = channels >= 3 ? 3 : 1;
    cv::Mat pixels(image.rows, image.cols, CV_8UC(colours));
    const int pairs[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&image, 1, &pixels, 1, pairs, static_cast<std::size_t>(colours));
    cv::Mat alpha;
    if (channels == 4) {
        cv::extractChannel(image, alpha, 3);
    }
    const std::unique_ptr<ImageBands> bands = WholeBands(pixels, alpha);
    EmbedReport report;
    ASSERT_EQ(SignImageBands(bands.get(), nullptr, "Lumisign keyed v2", key, "the vector", true,
                             &report, &id),
              kEmbedOk)
        << report.fault.detail();
    cv::Mat signedImage = pixels.clone();
    if (channels == 4) {
        cv::Mat both[] = {pixels, alpha};
        cv::merge(both, 2, signedImage);
    }
    // As signed now, and as signed before the identifier code: each its digests.
    const cv::Mat open = keyed::test::WithOpenIdentifier(signedImage, key);
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "signed before the identifier code" : "signed now");
        CheckVector(before ? open : signedImage, key, channels,
                    before ? GetParam().openSignedSha256 : GetParam().signedSha256,
                    before ? GetParam().openRestoredSha256 : GetParam().restoredSha256);
    }
}

void CheckVector(const cv::Mat& signedImage, const keyed::SecretKey& key, int channels,
                 const char* signedSha256, const char* restoredSha256) {
    const int colours = channels >= 3 ? 3 : 1;
    const int pairs[] = {0, 0, 1, 1, 2, 2};
    EXPECT_EQ(Sha256Hex(signedImage), signedSha256);
    const keyed::KeyedReport clean = keyed::KeyedVerify(signedImage, key);
    EXPECT_EQ(clean.verdict, keyed::Verdict::kAuthentic) << clean.detail;
    EXPECT_EQ(clean.payload_kind, 1);

    // Rows 24..39, columns 24..47: six blocks, black in every colour sample.
    cv::Mat altered = signedImage.clone();
    for (int y = 24; y < 40; ++y) {
        for (int x = 24; x < 48; ++x) {
            for (int c = 0; c < colours; ++c) {
                altered.ptr<std::uint8_t>(y)[x * channels + c] = 0;
            }
        }
    }
    const keyed::KeyedReport found = keyed::KeyedVerify(altered, key);
    ASSERT_EQ(found.failed_count, 6u);
    cv::Mat restoredColours(altered.rows, altered.cols, CV_8UC(colours));
    cv::mixChannels(&altered, 1, &restoredColours, 1, pairs, static_cast<std::size_t>(colours));
    RestoreReport out;
    ASSERT_TRUE(RestoreBlocks(restoredColours, key, found, &out));
    // With alpha nothing is rebuilt: the payload holds colours only.
    EXPECT_EQ(out.restored.size(), channels == 4 ? 0u : 6u);
    EXPECT_EQ(out.unrestorable.size(), channels == 4 ? 6u : 0u);
    EXPECT_EQ(Sha256Hex(restoredColours), restoredSha256);
}

INSTANTIATE_TEST_SUITE_P(
    Published, RecoveryVectors,
    ::testing::Values(
        VectorCase{1, "93ccf2f3d7cd025bef7c5a44edaf8f612d4a58e848caab53f44b1c86a9e9dd43",
                   "4c16380c4681f2c56c39027f28af3ab21bb458079317804ca7aec7df17e612e8",
                   "193ee1eaff35582c61d8031490b22b326a069696ad0bc82786965a1fc7880089",
                   "ef3a3447f2d984848b23bd31d93aeb1de38b761d003d8435747b3393f7a0621b"},
        VectorCase{3, "bb8ce648ad17e8bb29139d5912caa96b0d2c0b1cdbae6df9172ae85fb38f8636",
                   "c0d858d1ccfd2ce44bd20d90d5e84ebd83f71eac4d2f670eed30c07a4087628f",
                   "859b385a98df60c4f7e537da7eccd74d40afc8ec321f31338404ff80d2a76870",
                   "ccd5779ff5e256f5bd621365e4dadabc6d815c5a9f13e132a25e89b612790b78"},
        VectorCase{4, "c28e81dec86c1a38e4042b5a386de2e0c13ab2cbe78266af5fe060c3a6d30297",
                   "e1546a1b758bfe52fb417a4e09bd4cff0db528e86ab278065fcfc3528ae9268b",
                   "0f336346dcbd6412ff4cb7432042f51d55e2956102682297c6f734625be8d02f",
                   "60109896cfc7686b17f0cc6e4d6902d2c0d8ca075757fe0163f39d1790be3c8a"}),
    [](const ::testing::TestParamInfo<VectorCase>& info) {
        return std::to_string(info.param.channels);
    });

}  // namespace
}  // namespace lumisign::recovery
