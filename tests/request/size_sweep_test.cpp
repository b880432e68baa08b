// Every scheme signs and checks its own images at sizes across every class
// that a size-dependent rule makes: the locator vote's lattice (one stride per
// 4,096 windows squared), the run shift of the header's carriers, the grids
// whose old identifier lattice had a stride of 2, 3, 4, 5 and 6, each class's
// edges a block either side, odd sizes, portraits and panoramas. At each, the
// untouched image is authentic with its message, and one painted block is
// reported exactly, and rebuilt where the image carries the recovery payload.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "request/detect_request.h"
#include "request/embed_request.h"

namespace lumisign {
namespace {

enum class Signer { Default, Keyed, Recovery, KeyedV1 };

struct SweepCase {
    const char* name;
    int rows;
    int cols;
    int channels;
    Signer signer;
};

keyed::SecretKey SweepKey() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 53 + 11);
    }
    return keyed::SecretKey(bytes);
}

// Noise: no two blocks alike, made fast enough for a hundred million pixels.
cv::Mat Noise(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::RNG rng(static_cast<std::uint64_t>(rows) * 131 + static_cast<std::uint64_t>(cols));
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// The block painted: inside the grid and off its edges, away from the first
// rows where a short message lies.
BlockPos PaintedBlock(int rows, int cols) {
    return BlockPos{(rows / 8) * 2 / 3, (cols / 8) / 2};
}

class SizeSweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SizeSweepTest, SignsAndChecksItsOwnImageAndFindsOnePaintedBlock) {
    const SweepCase& c = GetParam();
    const keyed::SecretKey key = SweepKey();
    const keyed::SecretKey* keyUsed = c.signer == Signer::Default ? nullptr : &key;
    const std::string message = "sweep " + std::to_string(c.cols) + "x" + std::to_string(c.rows);

    const cv::Mat image = Noise(c.rows, c.cols, c.channels);
    cv::Mat marked;
    if (c.signer == Signer::KeyedV1) {
        const keyed::KeyedEmbedResult v1 = keyed::KeyedEmbedV1(
            image, std::vector<std::uint8_t>(message.begin(), message.end()), key);
        ASSERT_EQ(v1.status, keyed::KeyedStatus::kOk) << v1.detail;
        marked = v1.image;
    } else {
        marked.create(image.size(), image.type());
        const EmbedOutcome embedded =
            EmbedPixelsInBands(image, true, marked, message, keyUsed, ColumnParityScheme(),
                               c.signer == Signer::Recovery);
        ASSERT_TRUE(embedded.ok) << embedded.fault.detail();
    }

    const DetectOutcome untouched = DetectCallerPixels(marked, true, keyUsed);
    EXPECT_EQ(untouched.verdict, Verdict::Authentic) << untouched.verdictDetail;
    EXPECT_EQ(untouched.messageBytes.substr(0, message.size()), message);
    EXPECT_TRUE(untouched.altered.empty());

    const BlockPos block = PaintedBlock(c.rows, c.cols);
    cv::Mat painted = marked.clone();
    cv::Mat area = painted(cv::Rect(block.col * 8, block.row * 8, 8, 8));
    cv::bitwise_not(area, area);
    const DetectOutcome edited = DetectCallerPixels(painted, true, keyUsed);
    EXPECT_EQ(edited.verdict, Verdict::Altered) << edited.verdictDetail;
    ASSERT_EQ(edited.altered.size(), 1u);
    EXPECT_EQ(edited.altered[0], block);
    EXPECT_EQ(edited.messageBytes.substr(0, message.size()), message);

    if (c.signer == Signer::Recovery) {
        cv::Mat restored(painted.size(), painted.type());
        const DetectOutcome rebuilt = RestoreCallerPixels(painted, true, key, restored);
        ASSERT_EQ(rebuilt.restore, RestoreState::kWritten) << rebuilt.verdictDetail;
        if (c.channels == 2 || c.channels == 4) {
            // The payload holds no alpha: the block stays as it was found.
            EXPECT_TRUE(rebuilt.restored.empty());
            ASSERT_EQ(rebuilt.unrestorable.size(), 1u);
            EXPECT_EQ(rebuilt.unrestorable[0], block);
            EXPECT_EQ(cv::norm(restored, painted, cv::NORM_INF), 0.0);
            return;
        }
        ASSERT_EQ(rebuilt.restored.size(), 1u);
        EXPECT_EQ(rebuilt.restored[0], block);
        EXPECT_TRUE(rebuilt.unrestorable.empty());
        // The rebuilt block is near what was signed, the painted one far from it.
        const cv::Rect at(block.col * 8, block.row * 8, 8, 8);
        EXPECT_LT(cv::norm(restored(at), marked(at), cv::NORM_L1),
                  cv::norm(painted(at), marked(at), cv::NORM_L1) / 2);
        // Outside the block nothing moves.
        cv::Mat outside = restored.clone();
        marked(at).copyTo(outside(at));
        EXPECT_EQ(cv::norm(outside, marked, cv::NORM_INF), 0.0);
    }
}

// 4,096 windows are 64 x 64 blocks (512 x 512 pixels); 65,536 are 2048 x 2048
// pixels; the old identifier strides 2..6 began past 4.2, 16.8, 37.7, 67.1
// and 104.9 million pixels.
const SweepCase kCases[] = {
    // The smallest grids and the run shifts 1, 2 and 3.
    {"Tiny16x96Grey", 96, 16, 1, Signer::Keyed},
    {"Run2_67x83Colour", 67, 83, 3, Signer::Keyed},
    {"Run3_64x1024Rgba", 64, 1024, 4, Signer::Keyed},
    {"Odd333x517Colour", 333, 517, 3, Signer::Keyed},
    // The locator lattice at its first edge: 4,096 windows and one block more.
    {"Locator512x512Colour", 512, 512, 3, Signer::Keyed},
    {"Locator512x520Grey", 512, 520, 1, Signer::Keyed},
    // The old identifier lattice's first edge, 65,536 windows.
    {"Id2048x2040Colour", 2040, 2048, 3, Signer::Keyed},
    {"Id2048x2048Colour", 2048, 2048, 3, Signer::Keyed},
    {"Id2048x2056Colour", 2056, 2048, 3, Signer::Keyed},
    // Stride 2 of old: phones, 4K, a portrait and a panorama.
    {"Phone4032x3024Colour", 3024, 4032, 3, Signer::Keyed},
    {"Uhd3840x2160Rgba", 2160, 3840, 4, Signer::Keyed},
    {"Portrait3000x4000Grey", 4000, 3000, 1, Signer::Keyed},
    {"Panorama16000x1000Colour", 1000, 16000, 3, Signer::Keyed},
    {"Stride2Odd2593x1945Colour", 1945, 2593, 3, Signer::Keyed},
    // Its upper edge (4096 x 4096 = 262,144 windows) and one block past it.
    {"Id4096x4096Grey", 4096, 4096, 1, Signer::Keyed},
    {"Id4096x4104Grey", 4104, 4096, 1, Signer::Keyed},
    // Strides 3 to 6 of old, the largest past 110 million pixels, with the
    // edge between strides 3 and 4 (589,824 windows) a block either side.
    {"Stride3_6000x4000Colour", 4000, 6000, 3, Signer::Keyed},
    {"Id6144x6136Grey", 6136, 6144, 1, Signer::Keyed},
    {"Id6144x6152Grey", 6152, 6144, 1, Signer::Keyed},
    {"Stride4_7952x5304Grey", 5304, 7952, 1, Signer::Keyed},
    {"Stride5_9600x8000Grey", 8000, 9600, 1, Signer::Keyed},
    {"Stride6_12800x8640Grey", 8640, 12800, 1, Signer::Keyed},
    // The recovery payload over the same classes.
    {"RecoveryOdd333x517Colour", 333, 517, 3, Signer::Recovery},
    {"Recovery512x520Grey", 512, 520, 1, Signer::Recovery},
    {"Recovery2048x2056Rgba", 2056, 2048, 4, Signer::Recovery},
    {"RecoveryPhone4032x3024Colour", 3024, 4032, 3, Signer::Recovery},
    {"RecoveryPortrait3000x4000Grey", 4000, 3000, 1, Signer::Recovery},
    {"RecoveryStride4_7952x5304Colour", 5304, 7952, 3, Signer::Recovery},
    {"RecoveryStride6_12800x8640Grey", 8640, 12800, 1, Signer::Recovery},
    // Images of version 1, still read.
    {"V1_333x517Colour", 333, 517, 3, Signer::KeyedV1},
    {"V1_2048x2056Grey", 2056, 2048, 1, Signer::KeyedV1},
    {"V1Phone4032x3024Colour", 3024, 4032, 3, Signer::KeyedV1},
    {"V1Stride4_7952x5304Grey", 5304, 7952, 1, Signer::KeyedV1},
    // The default scheme, which has no size classes of its own but its strips.
    {"Default333x517Colour", 333, 517, 3, Signer::Default},
    {"Default4032x3024Colour", 3024, 4032, 3, Signer::Default},
    {"Default3000x4000Grey", 4000, 3000, 1, Signer::Default},
    {"Default12800x8640Grey", 8640, 12800, 1, Signer::Default},
    {"Default1024x768Rgba", 768, 1024, 4, Signer::Default},
};

INSTANTIATE_TEST_SUITE_P(EverySizeClass, SizeSweepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign
