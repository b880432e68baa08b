#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "keyed/keyed_fixture.h"
#include "support/pipeline_fixture.h"

namespace lumisign::keyed {
namespace {

using test::Bytes;
using test::ChangedBlocks;
using test::KeyFromSeed;
using test::Listed;

// Odd sizes, so the right and bottom strips are part of every case.
constexpr int kRows = 67;
constexpr int kCols = 77;

cv::Mat Signed(const cv::Mat& image, const std::string& message, const SecretKey& key) {
    const KeyedEmbedResult result = KeyedEmbed(image, Bytes(message), key);
    EXPECT_EQ(result.status, KeyedStatus::kOk) << result.detail;
    return result.image;
}

// Version 1 images, which are only read now: the attacks, crops and collages
// below are checked on them as on the day they were made.
cv::Mat SignedV1(const cv::Mat& image, const std::string& message, const SecretKey& key) {
    const KeyedEmbedResult result = KeyedEmbedV1(image, Bytes(message), key);
    EXPECT_EQ(result.status, KeyedStatus::kOk) << result.detail;
    return result.image;
}

struct RoundTripCase {
    const char* name;
    int rows;
    int cols;
    int channels;
    std::size_t messageBytes;  // SIZE_MAX: as many as fit
};

class KeyedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(KeyedRoundTrip, MessageComesBackExactAndNoBlockFails) {
    const RoundTripCase& c = GetParam();
    const cv::Mat original = lumisign::test::TexturedImage(c.rows, c.cols, c.channels, 5);
    const std::size_t length =
        c.messageBytes == SIZE_MAX ? KeyedCapacity(c.rows, c.cols) : c.messageBytes;
    std::vector<std::uint8_t> message(length);
    std::mt19937 random(9);
    for (auto& byte : message) {
        byte = static_cast<std::uint8_t>(random());
    }
    const SecretKey key = KeyFromSeed(1);
    const KeyedEmbedResult embedded = KeyedEmbed(original, message, key);
    ASSERT_EQ(embedded.status, KeyedStatus::kOk) << embedded.detail;
    ASSERT_EQ(embedded.image.size(), original.size());
    ASSERT_EQ(embedded.image.type(), original.type());
    // Only the two low bits of grey, the lowest bit of colour channels move;
    // alpha never does.
    const double limit = c.channels <= 2 ? 3 : 1;
    EXPECT_LE(cv::norm(embedded.image, original, cv::NORM_INF), limit);
    if (c.channels == 2 || c.channels == 4) {
        cv::Mat before;
        cv::Mat after;
        cv::extractChannel(original, before, c.channels - 1);
        cv::extractChannel(embedded.image, after, c.channels - 1);
        EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0);
    }

    const KeyedReport report = KeyedVerify(embedded.image, key);
    ASSERT_EQ(report.status, KeyedStatus::kOk);
    EXPECT_EQ(report.verdict, Verdict::kAuthentic) << report.detail;
    EXPECT_TRUE(report.detail.empty());
    EXPECT_EQ(report.message, message);
    EXPECT_TRUE(report.message_authentic);
    EXPECT_EQ(report.failed_count, 0u);
    EXPECT_EQ(report.block_rows, c.rows / 8);
    EXPECT_EQ(report.block_cols, c.cols / 8);
    EXPECT_EQ(report.image_id, embedded.image_id);
    EXPECT_EQ(report.signed_width, c.cols);
    EXPECT_EQ(report.signed_height, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyedRoundTrip,
                         ::testing::Values(RoundTripCase{"GreyBlocksOnly", 64, 64, 1, 100},
                                           RoundTripCase{"ColourBlocksOnly", 64, 64, 3, 100},
                                           RoundTripCase{"GreyStrips", kRows, kCols, 1, 37},
                                           RoundTripCase{"ColourStrips", kRows, kCols, 3, 37},
                                           RoundTripCase{"GreyAlphaStrips", kRows, kCols, 2, 37},
                                           RoundTripCase{"ColourAlphaStrips", kRows, kCols, 4, 37},
                                           RoundTripCase{"GreyFull", kRows, kCols, 1, SIZE_MAX},
                                           RoundTripCase{"ColourFull", 72, 90, 3, SIZE_MAX},
                                           RoundTripCase{"OneByteSmallest", 64, 64, 3, 1},
                                           RoundTripCase{"SparseCarriers", 523, 701, 3, 300},
                                           RoundTripCase{"TallNarrow", 600, 24, 1, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyedEmbed, RefusesWhatItCannotSign) {
    const SecretKey key = KeyFromSeed(1);
    struct Case {
        cv::Mat image;
        std::size_t messageBytes;
        KeyedStatus expected;
    };
    const std::vector<Case> cases = {
        {cv::Mat(), 1, KeyedStatus::kUnsupportedImage},
        {cv::Mat(64, 64, CV_16UC1, cv::Scalar(0)), 1, KeyedStatus::kUnsupportedImage},
        {cv::Mat(64, 64, CV_8UC(5), cv::Scalar(0)), 1, KeyedStatus::kUnsupportedImage},
        {cv::Mat(7, 200, CV_8UC1, cv::Scalar(0)), 1, KeyedStatus::kImageTooSmall},
        {cv::Mat(8, 8, CV_8UC3, cv::Scalar(0)), 1, KeyedStatus::kImageTooSmall},
        // 3 x 8 blocks: one of the header's parts gets one carrier only.
        {cv::Mat(24, 64, CV_8UC1, cv::Scalar(0)), 1, KeyedStatus::kImageTooSmall},
        {cv::Mat(600, 15, CV_8UC1, cv::Scalar(0)), 1, KeyedStatus::kImageTooSmall},
        {cv::Mat(64, 64, CV_8UC1, cv::Scalar(0)), KeyedCapacity(64, 64) + 1,
         KeyedStatus::kMessageTooLong},
        {cv::Mat(64, 64, CV_8UC4, cv::Scalar(0)), 0, KeyedStatus::kMessageTooLong},
    };
    for (const Case& c : cases) {
        const KeyedEmbedResult result =
            KeyedEmbed(c.image, std::vector<std::uint8_t>(c.messageBytes, 'x'), key);
        EXPECT_EQ(result.status, c.expected) << c.image.rows << "x" << c.image.cols;
        EXPECT_FALSE(result.detail.empty());
        EXPECT_TRUE(result.image.empty());
    }
    // 8 x 8 blocks, a carrier in each pair: 32 blocks of 5 bytes, less the tag.
    EXPECT_EQ(KeyedCapacity(64, 64), 32u * 5 - 16);
    // 8 x 4 and 4 x 8 blocks: every part keeps two carriers.
    EXPECT_EQ(KeyedCapacity(64, 32), 16u * 5 - 16);
    EXPECT_EQ(KeyedCapacity(32, 64), 16u * 5 - 16);
    EXPECT_EQ(KeyedCapacity(24, 64), 0u);
    EXPECT_EQ(KeyedCapacity(7, 1000), 0u);
}

TEST(KeyedEmbed, InPlaceGivesTheSameBytesAndLeavesARefusedImageAlone) {
    const SecretKey key = KeyFromSeed(1);
    ImageId id{};
    id[3] = 7;
    for (const int channels : {1, 3}) {
        const cv::Mat original = lumisign::test::TexturedImage(kRows, kCols, channels, 6);
        const KeyedEmbedResult copied = KeyedEmbed(original, Bytes("in place"), key, &id);
        cv::Mat target = original.clone();
        const KeyedEmbedResult inPlace = KeyedEmbedInPlace(target, Bytes("in place"), key, &id);
        ASSERT_EQ(inPlace.status, KeyedStatus::kOk);
        EXPECT_EQ(inPlace.image.data, target.data);
        EXPECT_EQ(cv::norm(copied.image, target, cv::NORM_INF), 0);
        EXPECT_GT(cv::norm(original, target, cv::NORM_INF), 0);

        cv::Mat refused = original.clone();
        const std::vector<std::uint8_t> tooLong(KeyedCapacity(kRows, kCols) + 1, 'x');
        EXPECT_EQ(KeyedEmbedInPlace(refused, tooLong, key).status, KeyedStatus::kMessageTooLong);
        EXPECT_EQ(cv::norm(original, refused, cv::NORM_INF), 0);
    }
}

TEST(KeyedEmbed, EachImageGetsItsOwnIdentifier) {
    const cv::Mat original = lumisign::test::TexturedImage(64, 64, 1, 3);
    const SecretKey key = KeyFromSeed(1);
    const KeyedEmbedResult a = KeyedEmbed(original, Bytes("same"), key);
    const KeyedEmbedResult b = KeyedEmbed(original, Bytes("same"), key);
    ASSERT_EQ(a.status, KeyedStatus::kOk);
    ASSERT_EQ(b.status, KeyedStatus::kOk);
    EXPECT_NE(a.image_id, b.image_id);
    EXPECT_GT(cv::norm(a.image, b.image, cv::NORM_L1), 0);
}

TEST(KeyedVerify, WrongKeyOrUnkeyedImageSaysSoWithoutPaintingBlocks) {
    for (const int channels : {1, 3}) {
        const cv::Mat original = lumisign::test::TexturedImage(kRows, kCols, channels, 4);
        const cv::Mat signedImage = Signed(original, "for key one", KeyFromSeed(1));
        for (const cv::Mat* image : {&signedImage, &original}) {
            const KeyedReport report = KeyedVerify(*image, KeyFromSeed(2));
            EXPECT_EQ(report.status, KeyedStatus::kOk);
            EXPECT_EQ(report.verdict, Verdict::kNoWatermarkForKey) << channels;
            EXPECT_EQ(report.detail, "no keyed watermark for this key");
            EXPECT_EQ(report.failed_count, 0u);
            EXPECT_TRUE(report.message.empty());
            EXPECT_FALSE(report.message_authentic);
        }
        EXPECT_EQ(KeyedVerify(original, KeyFromSeed(1)).verdict, Verdict::kNoWatermarkForKey);
    }
    // Too small to hold a watermark at all, and images it cannot read.
    EXPECT_EQ(KeyedVerify(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), KeyFromSeed(1)).verdict,
              Verdict::kNoWatermarkForKey);
    EXPECT_EQ(KeyedVerify(cv::Mat(), KeyFromSeed(1)).status, KeyedStatus::kUnsupportedImage);
    EXPECT_EQ(KeyedVerify(cv::Mat(64, 64, CV_16UC1, cv::Scalar(1)), KeyFromSeed(1)).status,
              KeyedStatus::kUnsupportedImage);
}

TEST(KeyedVerify, ChannelOrderAndLayoutAreWhatTheFormatSays) {
    // Colour: tag in bit 0 of blue, stream in bit 0 of red; green untouched.
    const cv::Mat colour = lumisign::test::TexturedImage(64, 64, 3, 8);
    const cv::Mat signedColour = Signed(colour, "x", KeyFromSeed(1));
    std::vector<cv::Mat> before;
    std::vector<cv::Mat> after;
    cv::split(colour, before);
    cv::split(signedColour, after);
    EXPECT_EQ(cv::norm(before[1], after[1], cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(before[0], after[0], cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(before[2], after[2], cv::NORM_INF), 0);
    // Grey: nothing above bit 1 changes.
    const cv::Mat grey = lumisign::test::TexturedImage(64, 64, 1, 8);
    cv::Mat high = Signed(grey, "x", KeyFromSeed(1)) & cv::Scalar(0xFC);
    EXPECT_EQ(cv::norm(high, grey & cv::Scalar(0xFC), cv::NORM_INF), 0);
}

// ---- Version 1 images attacked at the same size: detected, localised to the changed blocks.

struct Scene {
    cv::Mat image;  // signed, to be attacked
    cv::Mat other;  // another image signed with the same key, same size
};

using Attack = std::function<void(Scene&)>;

cv::Rect BlockRect(int i, int j, int heightBlocks = 1, int widthBlocks = 1) {
    return cv::Rect(8 * j, 8 * i, 8 * widthBlocks, 8 * heightBlocks);
}

// Stream byte for bit t (layout of docs/keyed-format.md) and its mask.
std::uint8_t* StreamPixel(cv::Mat& image, std::size_t t, std::uint8_t* mask) {
    const int blockCols = image.cols / 8;
    const int block = static_cast<int>(t / 64);
    const int k = static_cast<int>(t % 64);
    const int y = 8 * (block / blockCols) + k / 8;
    const int x = 8 * (block % blockCols) + k % 8;
    *mask = image.channels() == 1 ? 2 : 1;
    return image.ptr<std::uint8_t>(y) + x * image.channels() + (image.channels() == 1 ? 0 : 2);
}

struct AttackCase {
    const char* name;
    Attack attack;
    int messageSurvives = 1;       // 1 yes, 0 no, -1 either (random damage)
    const char* detail = nullptr;  // expected detail, when fixed
};

class KeyedAttack : public ::testing::TestWithParam<std::tuple<AttackCase, int>> {};

TEST_P(KeyedAttack, IsDetectedAndLocalisedToTheChangedBlocks) {
    const AttackCase& c = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const SecretKey key = KeyFromSeed(1);
    const std::string message = "The quick brown fox, signed on 2024-05-01.";
    Scene scene;
    scene.image = SignedV1(lumisign::test::TexturedImage(kRows, kCols, channels, 11), message, key);
    scene.other = SignedV1(lumisign::test::TexturedImage(kRows, kCols, channels, 12), "other", key);
    const cv::Mat before = scene.image.clone();
    c.attack(scene);
    const std::vector<std::uint8_t> changed = ChangedBlocks(before, scene.image);
    ASSERT_NE(std::count(changed.begin(), changed.end(), 1), 0) << "the attack changed nothing";

    const KeyedReport report = KeyedVerify(scene.image, key);
    ASSERT_EQ(report.status, KeyedStatus::kOk);
    EXPECT_EQ(report.verdict, Verdict::kAltered) << report.detail;
    ASSERT_EQ(report.failed.size(), changed.size());
    EXPECT_EQ(report.failed, changed) << "failed " << Listed(report.failed, report.block_cols)
                                      << "\nchanged " << Listed(changed, report.block_cols);
    if (c.detail != nullptr) {
        EXPECT_EQ(report.detail, c.detail);
    }
    if (c.messageSurvives == 1) {
        EXPECT_TRUE(report.message_authentic);
        EXPECT_EQ(report.message, Bytes(message));
    } else if (c.messageSurvives == 0) {
        EXPECT_FALSE(report.message_authentic);
        EXPECT_NE(report.message, Bytes(message));
    } else {
        EXPECT_EQ(report.message_authentic, report.message == Bytes(message));
    }
}

void Swap(cv::Mat& image, cv::Rect a, cv::Rect b) {
    cv::Mat copy = image(a).clone();
    image(b).copyTo(image(a));
    copy.copyTo(image(b));
}

const AttackCase kAttacks[] = {
    {"BlockSwap", [](Scene& s) { Swap(s.image, BlockRect(3, 2), BlockRect(5, 6)); }},
    {"BlockFromAnotherImageSamePlace",
     [](Scene& s) { s.other(BlockRect(3, 3, 2, 2)).copyTo(s.image(BlockRect(3, 3, 2, 2))); }},
    {"BlockFromAnotherImageOtherPlace",
     [](Scene& s) { s.other(BlockRect(6, 1)).copyTo(s.image(BlockRect(3, 5))); }},
    {"CollageLeftRight",
     [](Scene& s) {
         const cv::Rect right(48, 0, kCols - 48, kRows);
         s.other(right).copyTo(s.image(right));
     },
     // This image is too narrow to keep both a first and a last header copy
     // whole; the part that does not match the surviving copy fails.
     0},
    {"EditWithRecomputedLowBits",
     [](Scene& s) {
         // Change the picture, then write into the lowest bits whatever a
         // public code of the new pixels would be (here: their parity).
         cv::Mat area = s.image(BlockRect(4, 4));
         area += cv::Scalar::all(12);
         for (int y = 0; y < area.rows; ++y) {
             auto* row = area.ptr<std::uint8_t>(y);
             for (int x = 0; x < area.cols * area.channels(); ++x) {
                 const int parity = __builtin_popcount(row[x] & 0xFE) & 1;
                 row[x] = static_cast<std::uint8_t>((row[x] & 0xFE) | parity);
             }
         }
     }},
    {"MessageRewrite",
     [](Scene& s) {
         // Writes other text over the first message bytes of the stream.
         const std::string forged = "The slow brown fox";
         for (std::size_t n = 0; n < forged.size() * 8; ++n) {
             std::uint8_t mask = 0;
             std::uint8_t* p = StreamPixel(s.image, 368 + n, &mask);
             const bool bit = (forged[n / 8] >> (7 - n % 8)) & 1;
             *p = static_cast<std::uint8_t>((*p & ~mask) | (bit ? mask : 0));
         }
     },
     0},
    {"RowsReorderedInsideABlock",
     [](Scene& s) {
         cv::Mat block = s.image(BlockRect(5, 3));
         cv::Mat flipped;
         cv::flip(block, flipped, 0);
         flipped.copyTo(block);
     }},
    {"MirroredBlock",
     [](Scene& s) {
         cv::Mat block = s.image(BlockRect(6, 7));
         cv::Mat flipped;
         cv::flip(block, flipped, 1);
         flipped.copyTo(block);
     }},
    {"OneBitAboveTheCarriers", [](Scene& s) { s.image.ptr<std::uint8_t>(20)[30] ^= 4; }},
    {"SmallBlackPatch",
     [](Scene& s) { s.image(cv::Rect(50, 33, 2, 2)).setTo(cv::Scalar::all(0)); }},
    {"Paint", [](Scene& s) { s.image(cv::Rect(13, 21, 19, 14)).setTo(cv::Scalar(40, 200, 90)); }},
    {"NoiseInLowestBits",
     [](Scene& s) {
         std::mt19937 random(3);
         const int values = s.image.rows * s.image.cols * s.image.channels();
         for (int n = 0; n < values / 100; ++n) {
             const int at = static_cast<int>(random() % static_cast<unsigned>(values));
             s.image.ptr<std::uint8_t>(0)[at] ^= 1;
         }
     },
     -1},
    {"BottomStripPixel", [](Scene& s) { s.image.ptr<std::uint8_t>(kRows - 1)[2] ^= 0x80; }},
    {"RightStripColumn",
     [](Scene& s) { s.image(cv::Rect(kCols - 2, 10, 1, 30)).setTo(cv::Scalar::all(255)); }},
    {"TopLeftHeaderPainted",
     // The first header copy is gone; the last one still verifies the rest.
     [](Scene& s) { s.image(BlockRect(0, 0, 1, 3)).setTo(cv::Scalar::all(128)); }},
};

std::string AttackName(const ::testing::TestParamInfo<std::tuple<AttackCase, int>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == 1 ? "Grey" : "Colour");
}

INSTANTIATE_TEST_SUITE_P(Table, KeyedAttack,
                         ::testing::Combine(::testing::ValuesIn(kAttacks), ::testing::Values(1, 3)),
                         AttackName);

// Attacks that only a colour image can suffer.
const AttackCase kColourAttacks[] = {
    {"LumaPreservingRecolour",
     [](Scene& s) {
         cv::Mat area = s.image(BlockRect(2, 6, 2, 2));
         cv::Mat ycrcb;
         cv::cvtColor(area, ycrcb, cv::COLOR_BGR2YCrCb);
         cv::Mat shifted = ycrcb.clone();
         shifted.forEach<cv::Vec3b>(
             [](cv::Vec3b& p, const int*) { p[1] = cv::saturate_cast<std::uint8_t>(p[1] + 20); });
         cv::Mat recoloured;
         cv::cvtColor(shifted, recoloured, cv::COLOR_YCrCb2BGR);
         cv::Mat check;
         cv::cvtColor(recoloured, check, cv::COLOR_BGR2YCrCb);
         // Keep only the pixels whose luma is exactly the old one.
         for (int y = 0; y < area.rows; ++y) {
             for (int x = 0; x < area.cols; ++x) {
                 if (check.at<cv::Vec3b>(y, x)[0] == ycrcb.at<cv::Vec3b>(y, x)[0]) {
                     area.at<cv::Vec3b>(y, x) = recoloured.at<cv::Vec3b>(y, x);
                 }
             }
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(ColourTable, KeyedAttack,
                         ::testing::Combine(::testing::ValuesIn(kColourAttacks),
                                            ::testing::Values(3)),
                         AttackName);

// ---- Version 1 images whose size was changed.

struct ResizeCase {
    const char* name;
    std::function<cv::Mat(const cv::Mat&)> attack;
    // Blocks of the checked grid that must fail: (row, col) or -1 for "all of it".
    std::function<bool(int i, int j, int blockRows, int blockCols)> mustFail;
    bool messageSurvives;
    int gridY = 0;
    int gridX = 0;
};

class KeyedResize : public ::testing::TestWithParam<std::tuple<ResizeCase, int>> {};

TEST_P(KeyedResize, IsReportedAsResizedOrCropped) {
    const ResizeCase& c = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const SecretKey key = KeyFromSeed(1);
    const std::string message = "cropping is not hidden";
    const cv::Mat image =
        SignedV1(lumisign::test::TexturedImage(kRows, kCols, channels, 21), message, key);
    const cv::Mat attacked = c.attack(image);
    const KeyedReport report = KeyedVerify(attacked, key);
    ASSERT_EQ(report.status, KeyedStatus::kOk);
    EXPECT_EQ(report.verdict, Verdict::kResizedOrCropped) << report.detail;
    EXPECT_EQ(report.detail, "size differs from the signed size");
    EXPECT_EQ(report.signed_width, kCols);
    EXPECT_EQ(report.signed_height, kRows);
    EXPECT_EQ(report.grid_y, c.gridY);
    EXPECT_EQ(report.grid_x, c.gridX);
    ASSERT_EQ(report.failed.size(),
              static_cast<std::size_t>(report.block_rows * report.block_cols));
    for (int i = 0; c.mustFail && i < report.block_rows; ++i) {
        for (int j = 0; j < report.block_cols; ++j) {
            EXPECT_EQ(report.failed[i * report.block_cols + j] != 0,
                      c.mustFail(i, j, report.block_rows, report.block_cols))
                << "block " << i << "," << j;
        }
    }
    EXPECT_EQ(report.message_authentic, c.messageSurvives);
    if (c.messageSurvives) {
        EXPECT_EQ(report.message, Bytes(message));
    }
}

cv::Mat Cut(const cv::Mat& image, int top, int left, int bottom, int right) {
    return image(cv::Rect(left, top, image.cols - left - right, image.rows - top - bottom)).clone();
}

const ResizeCase kResizes[] = {
    // 67 -> 64 rows: the last block row loses its strip.
    {"BottomRows", [](const cv::Mat& m) { return Cut(m, 0, 0, 3, 0); },
     [](int i, int, int rows, int) { return i == rows - 1; }, true},
    // 77 -> 74 columns: the last block column loses part of its strip.
    {"RightColumns", [](const cv::Mat& m) { return Cut(m, 0, 0, 0, 3); },
     [](int, int j, int, int cols) { return j == cols - 1; }, true},
    // A whole block column and the strip go: the blocks left keep their areas,
    // but every block row's stream order changes, and with it the message.
    {"RightBlockColumn", [](const cv::Mat& m) { return Cut(m, 0, 0, 0, 13); },
     [](int, int, int, int) { return false; }, false},
    {"PaddedRight",
     [](const cv::Mat& m) {
         cv::Mat out;
         cv::copyMakeBorder(m, out, 0, 0, 0, 4, cv::BORDER_CONSTANT, cv::Scalar::all(0));
         return out;
     },
     // The old last column lost its strip and the new one was never signed.
     [](int, int j, int, int cols) { return j >= cols - 2; }, false},
    // The top left goes: the last header copy is found on the shifted grid and
    // every remaining full block still verifies.
    {"TopLeft", [](const cv::Mat& m) { return Cut(m, 3, 5, 0, 0); },
     [](int, int, int, int) { return false; }, false, 5, 3},
    {"TopLeftWholeBlocks", [](const cv::Mat& m) { return Cut(m, 8, 16, 0, 0); },
     [](int, int, int, int) { return false; }, false, 0, 0},
    // Cut and a message written back where a reader would look for it.
    {"TopLeftThenMessageRewritten",
     [](const cv::Mat& m) {
         cv::Mat out = Cut(m, 2, 0, 0, 0);
         const std::string forged = "all genuine";
         for (std::size_t n = 0; n < forged.size() * 8; ++n) {
             std::uint8_t mask = 0;
             std::uint8_t* p = StreamPixel(out, 368 + n, &mask);
             const bool bit = (forged[n / 8] >> (7 - n % 8)) & 1;
             *p = static_cast<std::uint8_t>((*p & ~mask) | (bit ? mask : 0));
         }
         return out;
     },
     // Whether the rewritten bits change a block depends on the bits that
     // were there; the verdict and the message are what must hold.
     nullptr, false, 6, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyedResize,
                         ::testing::Combine(::testing::ValuesIn(kResizes), ::testing::Values(1, 3)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 1 ? "Grey" : "Colour");
                         });

}  // namespace
}  // namespace lumisign::keyed

namespace lumisign::keyed {
namespace {

// Two images of the same size signed with the same key, cut at a block column
// and put together either way round: both header copies survive and disagree,
// and the message spliced from both is not authentic.
TEST(KeyedCollage, HalvesOfTwoSignedImagesAreBlocksFromAnotherImage) {
    const SecretKey key = KeyFromSeed(1);
    // Long enough to run past both splits, so the message read is spliced, and
    // different in every byte.
    const std::string messageA(40, 'a');
    const std::string messageB(40, 'b');
    for (const int channels : {1, 3}) {
        const cv::Mat a =
            SignedV1(lumisign::test::TexturedImage(75, 130, channels, 31), messageA, key);
        const cv::Mat b =
            SignedV1(lumisign::test::TexturedImage(75, 130, channels, 32), messageB, key);
        for (const int split : {56, 72}) {
            const cv::Rect right(split, 0, a.cols - split, a.rows);
            // a's left and b's right, then b's left and a's right.
            for (const bool aLeft : {true, false}) {
                cv::Mat collage = (aLeft ? a : b).clone();
                (aLeft ? b : a)(right).copyTo(collage(right));
                const KeyedReport report = KeyedVerify(collage, key);
                EXPECT_EQ(report.verdict, Verdict::kAltered);
                EXPECT_EQ(report.detail, "blocks from another image");
                EXPECT_FALSE(report.message_authentic);
                // The smaller part is the one blamed, block for block.
                const cv::Mat& larger = split > a.cols / 2 ? (aLeft ? a : b) : (aLeft ? b : a);
                const std::vector<std::uint8_t> changed = test::ChangedBlocks(larger, collage);
                EXPECT_EQ(report.failed, changed)
                    << channels << " channels, split " << split << ", a left " << aLeft << "\n"
                    << Listed(report.failed, report.block_cols) << "\n"
                    << Listed(changed, report.block_cols);
            }
        }
    }
}

}  // namespace
}  // namespace lumisign::keyed
