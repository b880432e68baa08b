#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "keyed/keyed_fixture.h"

namespace lumisign::keyed {
namespace {

using test::Sha256Hex;
using test::VectorId;
using test::VectorImage;
using test::VectorKey;

struct VectorCase {
    int channels;
    const char* pixelsSha256;
    const char* bmpSha256;
};

class KeyedVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(KeyedVectors, OutputMatchesThePublishedDigests) {
    // sodium_init returns 1 when the library is already initialised and -1 on failure, so repeated
    // calls from several tests in one process still pass.
    ASSERT_GE(sodium_init(), 0);
    const SecretKey key = VectorKey();
    const ImageId id = VectorId();
    const KeyedEmbedResult result =
        KeyedEmbedV1(VectorImage(GetParam().channels), test::Bytes("Lumisign keyed v1"), key, &id);
    ASSERT_EQ(result.status, KeyedStatus::kOk) << result.detail;
    // The hash reads total() * elemSize() bytes in one run from data, which covers exactly the
    // pixels only when no padding separates the rows.
    ASSERT_TRUE(result.image.isContinuous());
    EXPECT_EQ(Sha256Hex(result.image.data, result.image.total() * result.image.elemSize()),
              GetParam().pixelsSha256);
    std::vector<std::uint8_t> bmp;
    ASSERT_TRUE(cv::imencode(".bmp", result.image, bmp));
    EXPECT_EQ(Sha256Hex(bmp.data(), bmp.size()), GetParam().bmpSha256);

    const KeyedReport report = KeyedVerify(result.image, key);
    EXPECT_EQ(report.verdict, Verdict::kAuthentic);
    EXPECT_EQ(report.message, test::Bytes("Lumisign keyed v1"));
    EXPECT_EQ(report.image_id, id);
}

// Test names must be unique within a suite, and this generator calls every channel count except 1
// "Colour", so a further case needs a new name here.
INSTANTIATE_TEST_SUITE_P(
    Published, KeyedVectors,
    ::testing::Values(
        VectorCase{1, "2b47b5ddbc02524990fe3bb3fecc093c8f2c363cbf41002c819f14af8e8ee9d3",
                   "12374c03c3a438bb3d75d5434623fbabdb11ed84687e00fc082c441ac07e4db2"},
        VectorCase{3, "88d6b3b96c56ea5c8e570066d53dc8431383ba6f05d5a0324efed84e9b28a807",
                   "1dfaf64a34b2c60a987ae9328da4bd240ae89588c19746c63a256c2ddf38d42e"}),
    [](const auto& info) { return std::string(info.param.channels == 1 ? "Grey" : "Colour"); });

struct VectorCaseV2 {
    const char* name;
    int channels;
    const char* pixelsSha256;
    // Signed before the identifier code, when it was published.
    const char* openSha256 = nullptr;
    int rows = 67;
    int cols = 83;
};

class KeyedVectorsV2 : public ::testing::TestWithParam<VectorCaseV2> {};

TEST_P(KeyedVectorsV2, OutputMatchesThePublishedDigests) {
    ASSERT_GE(sodium_init(), 0);
    const SecretKey key = VectorKey();
    const ImageId id = VectorId();
    const cv::Mat original = VectorImage(GetParam().channels, GetParam().rows, GetParam().cols);
    const KeyedEmbedResult result =
        KeyedEmbed(original, test::Bytes("Lumisign keyed v2"), key, &id);
    ASSERT_EQ(result.status, KeyedStatus::kOk) << result.detail;
    ASSERT_TRUE(result.image.isContinuous());
    EXPECT_EQ(Sha256Hex(result.image.data, result.image.total() * result.image.elemSize()),
              GetParam().pixelsSha256);
    // Alpha is signed, never changed.
    if (GetParam().channels == 4) {
        cv::Mat before;
        cv::Mat after;
        cv::extractChannel(original, before, 3);
        cv::extractChannel(result.image, after, 3);
        EXPECT_EQ(cv::countNonZero(before != after), 0);
    }

    const KeyedReport report = KeyedVerify(result.image, key);
    EXPECT_EQ(report.verdict, Verdict::kAuthentic) << report.detail;
    EXPECT_EQ(report.version, 2);
    EXPECT_TRUE(report.message_authentic);
    EXPECT_EQ(report.message, test::Bytes("Lumisign keyed v2"));
    EXPECT_EQ(report.image_id, id);

    // The same image as signed before the identifier code: the digest
    // published then, and it still verifies.
    if (GetParam().openSha256 != nullptr) {
        const cv::Mat open = test::WithOpenIdentifier(result.image, key);
        EXPECT_EQ(Sha256Hex(open.data, open.total() * open.elemSize()), GetParam().openSha256);
        const KeyedReport before = KeyedVerify(open, key);
        EXPECT_EQ(before.verdict, Verdict::kAuthentic) << before.detail;
        EXPECT_EQ(before.message, test::Bytes("Lumisign keyed v2"));
        EXPECT_EQ(before.image_id, id);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Published, KeyedVectorsV2,
    ::testing::Values(
        VectorCaseV2{"Grey", 1, "5215d639c116f8a6983d61d27e2be6f4191d78831077ff8a082442e25b2a8f29",
                     "3050b516809474ea1ef373964b52ad0c1a21ee6ce988098aba3489f0c3184128"},
        VectorCaseV2{"Colour", 3,
                     "e7d1b4d05773ac074a6fc3ca4fa9cfc39c53e87d312c41d2ae367bd27bd46382",
                     "a912e613c67676ac2cc9d418a2d847115852b9c86a36848d7262bd9470570c48"},
        VectorCaseV2{"Rgba", 4, "e4de5a5af9b02cb4747b39deed45f836f6747998c1f2c8fd2cd1e5fa8bcbeee1",
                     "bb0f90b221aa537e8472a397c5cd534b06d3c65e0a1f655c746bc41855107a36"},
        // Sizes whose identifier vote, when it read a lattice of windows,
        // had a stride of 2 and of 4 and missed half the places or more.
        VectorCaseV2{"ColourOfStride2", 3,
                     "0ef067b4252ba82508f7037ed9a4d7aa9a33e75ef9835bf1a5d2326b98cb2e8d",
                     "03388ea834c781610db3c82125576f3c69c14d6dcd33878070c0751926361ba7", 2048,
                     2056},
        VectorCaseV2{
            "GreyOfStride4", 1, "2a5f3b3ca0564e97ba63bd3a4c3e7be7378b07ab0554b9cc2ed5c0005fdb0092",
            "412038924c4a3df30b5b69a93d1767ef1e46ad516b12e5822aefbf49b0de5020", 6400, 6144}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumisign::keyed
