// Attacks on keyed images by someone who holds the format document, the tool
// and other images signed with the same key, but not the key: every row is
// made without it. Each must end in a verdict other than authentic, with
// every changed block reported and no other.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_places.h"
#include "keyed/keyed_fixture.h"
#include "support/pipeline_fixture.h"

namespace lumisign::keyed {
namespace {

using test::Bytes;
using test::KeyFromSeed;
using test::Listed;

const std::string kMessage = "Signed at the harbour office, 14:05.";

cv::Mat Signed(const cv::Mat& image, const std::string& message, const SecretKey& key) {
    const KeyedEmbedResult result = KeyedEmbed(image, Bytes(message), key);
    EXPECT_EQ(result.status, KeyedStatus::kOk) << result.detail;
    return result.image;
}

// Blocks of the checked grid that fail, as 0/1.
std::vector<std::uint8_t> Failing(const KeyedReport& report) {
    std::vector<std::uint8_t> failing(report.failed.size());
    for (std::size_t n = 0; n < failing.size(); ++n) {
        failing[n] = report.failed[n] == 1;
    }
    return failing;
}

cv::Rect BlockRect(int i, int j) {
    return cv::Rect(8 * j, 8 * i, 8, 8);
}

// Flips the lowest bit of every sample of a block: nothing a viewer sees.
void Noise(cv::Mat& image, int i, int j) {
    image(BlockRect(i, j)) ^= cv::Scalar::all(1);
}

// Twelve blocks in a patch near the middle, painted over.
void TwelveBlockEdit(cv::Mat& image) {
    const int i = image.rows / 16;
    const int j = image.cols / 16;
    image(cv::Rect(8 * j, 8 * i, 8 * 4, 8 * 3)).setTo(cv::Scalar::all(37));
}

struct Scene {
    cv::Mat image;  // signed, to be attacked
    cv::Mat other;  // another image signed with the same key, same size
};

struct SameSizeCase {
    const char* name;
    std::function<void(Scene&)> attack;
    // What the detail must say, when one thing is certain.
    const char* detail = nullptr;
};

class KeyedSameSizeAttack
    : public ::testing::TestWithParam<std::tuple<SameSizeCase, int, cv::Size>> {};

TEST_P(KeyedSameSizeAttack, EveryChangedBlockIsFoundAndNoOther) {
    const SameSizeCase& c = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const cv::Size size = std::get<2>(GetParam());
    const SecretKey key = KeyFromSeed(3);
    Scene scene;
    scene.image =
        Signed(lumisign::test::TexturedImage(size.height, size.width, channels, 41), kMessage, key);
    scene.other =
        Signed(lumisign::test::TexturedImage(size.height, size.width, channels, 42), "other", key);
    const cv::Mat before = scene.image.clone();
    c.attack(scene);
    ASSERT_EQ(scene.image.size(), before.size());
    const std::vector<std::uint8_t> changed = test::ChangedBlocks(before, scene.image);
    ASSERT_NE(std::count(changed.begin(), changed.end(), 1), 0) << "the attack changed nothing";

    const KeyedReport report = KeyedVerify(scene.image, key);
    ASSERT_EQ(report.status, KeyedStatus::kOk);
    ASSERT_EQ(report.verdict, Verdict::kAltered) << report.detail;
    EXPECT_EQ(report.version, 2);
    EXPECT_EQ(report.grid_y, 0);
    EXPECT_EQ(report.grid_x, 0);
    EXPECT_EQ(report.first_block_row, 0);
    EXPECT_EQ(report.first_block_col, 0);
    EXPECT_EQ(Failing(report), changed) << "failing " << Listed(Failing(report), report.block_cols)
                                        << "\nchanged " << Listed(changed, report.block_cols);
    EXPECT_EQ(report.unverified_pixels, 0);
    if (c.detail != nullptr) {
        EXPECT_EQ(report.detail, c.detail);
    }
    // The message is read and authentic exactly when its blocks are intact.
    if (report.message_authentic) {
        EXPECT_EQ(report.message, Bytes(kMessage));
    }
}

const SameSizeCase kSameSize[] = {
    // Where the first version kept its header copies: the first and the
    // last blocks of the stream.
    {"FirstVersionHeaderPlaces",
     [](Scene& s) {
         const int rows = s.image.rows / 8;
         const int cols = s.image.cols / 8;
         for (int n = 0; n < 6; ++n) {
             Noise(s.image, n / cols, n % cols);
             const int last = rows * cols - 1 - n;
             Noise(s.image, last / cols, last % cols);
         }
         TwelveBlockEdit(s.image);
     }},
    {"FirstAndLastBlockRows",
     [](Scene& s) {
         for (int j = 0; j < s.image.cols / 8; ++j) {
             Noise(s.image, 0, j);
             Noise(s.image, s.image.rows / 8 - 1, j);
         }
         TwelveBlockEdit(s.image);
     }},
    {"RandomFivePercent",
     [](Scene& s) {
         const int rows = s.image.rows / 8;
         const int cols = s.image.cols / 8;
         std::mt19937 random(77);
         std::vector<int> order(static_cast<std::size_t>(rows * cols));
         for (std::size_t n = 0; n < order.size(); ++n) {
             order[n] = static_cast<int>(n);
         }
         std::shuffle(order.begin(), order.end(), random);
         for (std::size_t n = 0; n < order.size() / 20; ++n) {
             Noise(s.image, order[n] / cols, order[n] % cols);
         }
         TwelveBlockEdit(s.image);
     }},
    {"EveryBlocksRowAndColumnNumbers",
     // The row and column numbers are public; rewriting them blinds nothing.
     [](Scene& s) {
         const int channel = s.image.channels() >= 3 ? 2 : 0;
         const std::uint8_t mask = s.image.channels() >= 3 ? 1 : 2;
         for (int i = 0; i < s.image.rows / 8; i += 5) {
             for (int j = 0; j < s.image.cols / 8; ++j) {
                 s.image.ptr<std::uint8_t>(8 * i)[(8 * j) * s.image.channels() + channel] ^= mask;
             }
         }
     }},
    {"AlphaHole",
     [](Scene& s) {
         if (s.image.channels() == 2 || s.image.channels() == 4) {
             cv::Mat alpha;
             cv::extractChannel(s.image, alpha, s.image.channels() - 1);
             alpha(cv::Rect(20, 20, 30, 30)).setTo(cv::Scalar(0));
             cv::insertChannel(alpha, s.image, s.image.channels() - 1);
         } else {
             s.image(cv::Rect(20, 20, 30, 30)).setTo(cv::Scalar::all(0));
         }
     }},
    {"ReplayFromAnotherImage",
     [](Scene& s) {
         const cv::Rect area(16, 24, 16, 16);
         s.other(area).copyTo(s.image(area));
     }},
    {"Collage",
     [](Scene& s) {
         // A third of the width from the other image: blocks from another image.
         const int cut = 8 * (s.image.cols / 8 * 2 / 3);
         const cv::Rect right(cut, 0, s.image.cols - cut, s.image.rows);
         s.other(right).copyTo(s.image(right));
     },
     "blocks from another image"},
};

INSTANTIATE_TEST_SUITE_P(
    Table, KeyedSameSizeAttack,
    ::testing::Combine(::testing::ValuesIn(kSameSize), ::testing::Values(1, 3, 4),
                       ::testing::Values(cv::Size(173, 131), cv::Size(523, 419))),
    [](const auto& info) {
        const int channels = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (channels == 1   ? "Grey"
                : channels == 3 ? "Colour"
                                : "Rgba") +
               std::to_string(std::get<2>(info.param).width);
    });

// The worst a small edit could do, made with the key's knowledge of where
// the header parts lie: every carrier of one part destroyed. No header copy
// can be put together, yet the blocks still name the header they were signed
// under, and every changed block is found.
TEST(KeyedHeaderGone, EveryCarrierOfOnePartDestroyedStillLocatesEveryChange) {
    const SecretKey key = KeyFromSeed(3);
    for (const int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const KeyedEmbedResult signedImage =
            KeyedEmbed(lumisign::test::TexturedImage(211, 283, channels, 13), Bytes(kMessage), key);
        ASSERT_EQ(signedImage.status, KeyedStatus::kOk);
        cv::Mat image = signedImage.image.clone();
        test::DestroyPartCarriers(image, key, signedImage.image_id, 0);
        TwelveBlockEdit(image);
        const std::vector<std::uint8_t> changed = test::ChangedBlocks(signedImage.image, image);
        const KeyedReport report = KeyedVerify(image, key);
        ASSERT_EQ(report.verdict, Verdict::kAltered) << report.detail;
        EXPECT_EQ(report.detail.rfind("no header copy holds; ", 0), 0u) << report.detail;
        EXPECT_EQ(Failing(report), changed);
        EXPECT_TRUE(report.message.empty());
    }
}

// ---- Alpha and samples that were never signed.

TEST(KeyedAlpha, AnAddedOrDroppedAlphaChannelIsAnAlteration) {
    const SecretKey key = KeyFromSeed(3);
    struct Case {
        int signedChannels;
        int checkedChannels;
        const char* detail;
    };
    const Case cases[] = {{3, 4, "signed with 3 channels, the image has 4"},
                          {4, 3, "signed with 4 channels, the image has 3"},
                          {1, 2, "signed with 1 channels, the image has 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        const cv::Mat image =
            Signed(lumisign::test::TexturedImage(131, 173, c.signedChannels, 5), kMessage, key);
        // Fully opaque alpha added, or alpha dropped: the same colours either way.
        cv::Mat checked;
        if (c.checkedChannels > c.signedChannels) {
            std::vector<cv::Mat> planes;
            cv::split(image, planes);
            planes.push_back(cv::Mat(image.size(), CV_8UC1, cv::Scalar(255)));
            cv::merge(planes, checked);
        } else {
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            checked.create(image.size(), CV_8UC(c.checkedChannels));
            cv::mixChannels(&image, 1, &checked, 1, pairs,
                            static_cast<std::size_t>(c.checkedChannels));
        }
        const KeyedReport report = KeyedVerify(checked, key);
        EXPECT_EQ(report.verdict, Verdict::kAltered);
        EXPECT_EQ(report.detail, c.detail);
    }
}

TEST(KeyedAlpha, AVersionOneImageWithAlphaIsNeverAuthentic) {
    const SecretKey key = KeyFromSeed(3);
    const KeyedEmbedResult v1 =
        KeyedEmbedV1(lumisign::test::TexturedImage(67, 77, 3, 5), Bytes(kMessage), key);
    ASSERT_EQ(v1.status, KeyedStatus::kOk);
    ASSERT_EQ(KeyedVerify(v1.image, key).verdict, Verdict::kAuthentic);
    std::vector<cv::Mat> planes;
    cv::split(v1.image, planes);
    cv::Mat alpha(v1.image.size(), CV_8UC1, cv::Scalar(255));
    alpha(cv::Rect(10, 10, 20, 20)).setTo(cv::Scalar(0));
    planes.push_back(alpha);
    cv::Mat withHole;
    cv::merge(planes, withHole);
    const KeyedReport report = KeyedVerify(withHole, key);
    EXPECT_EQ(report.version, 1);
    EXPECT_EQ(report.verdict, Verdict::kAltered);
}

// ---- Crops and shifts.

struct CropCase {
    const char* name;
    int top, left, bottom, right;
    bool repaintBands;  // paint the partial bands left at the top and left
};

class KeyedCrop : public ::testing::TestWithParam<std::tuple<CropCase, int>> {};

TEST_P(KeyedCrop, BlocksVerifyInSignedNumbersAndTheRestIsUnverified) {
    const CropCase& c = std::get<0>(GetParam());
    const int channels = std::get<1>(GetParam());
    const SecretKey key = KeyFromSeed(4);
    const cv::Mat image =
        Signed(lumisign::test::TexturedImage(211, 283, channels, 7), kMessage, key);
    cv::Mat cropped =
        image(cv::Rect(c.left, c.top, image.cols - c.left - c.right, image.rows - c.top - c.bottom))
            .clone();
    const int gridY = (8 - c.top % 8) % 8;
    const int gridX = (8 - c.left % 8) % 8;
    if (c.repaintBands) {
        cropped(cv::Rect(0, 0, cropped.cols, gridY)).setTo(cv::Scalar::all(0));
        cropped(cv::Rect(0, 0, gridX, cropped.rows)).setTo(cv::Scalar::all(0));
    }
    const KeyedReport report = KeyedVerify(cropped, key);
    ASSERT_EQ(report.status, KeyedStatus::kOk);
    EXPECT_EQ(report.verdict, Verdict::kResizedOrCropped) << report.detail;
    EXPECT_EQ(report.detail, "size differs from the signed size");
    EXPECT_EQ(report.failed_count, 0u);
    EXPECT_EQ(report.signed_width, image.cols);
    EXPECT_EQ(report.signed_height, image.rows);
    EXPECT_EQ(report.grid_y, gridY);
    EXPECT_EQ(report.grid_x, gridX);
    EXPECT_EQ(report.first_block_row, (c.top + gridY) / 8);
    EXPECT_EQ(report.first_block_col, (c.left + gridX) / 8);
    // The bands above and left of the grid are never vouched for; nor are
    // the last blocks when the crop cut into the strips their tags cover.
    const cv::Mat unverified = UnverifiedMask(report, cropped.rows, cropped.cols);
    EXPECT_EQ(cv::countNonZero(unverified), report.unverified_pixels);
    // Band by band, for pictures drawn a band at a time, the same mask: bands
    // that start inside a block and end inside the strips' long edge blocks.
    for (const int bandRows : {5, 16, 1}) {
        for (int top = 0; top < cropped.rows; top += bandRows) {
            const int rows = std::min(bandRows, cropped.rows - top);
            const cv::Mat band = UnverifiedMaskRows(report, cropped.cols, top, rows);
            ASSERT_EQ(band.size(), cv::Size(cropped.cols, rows));
            ASSERT_EQ(cv::countNonZero(band != unverified.rowRange(top, top + rows)), 0)
                << "band of " << bandRows << " rows at " << top;
        }
    }
    const long long bands = static_cast<long long>(gridY) * cropped.cols +
                            static_cast<long long>(gridX) * (cropped.rows - gridY);
    EXPECT_GE(report.unverified_pixels, bands);
    if (gridY > 0) {
        EXPECT_EQ(cv::countNonZero(unverified(cv::Rect(0, 0, cropped.cols, gridY))),
                  gridY * cropped.cols);
    }
    if (gridX > 0) {
        EXPECT_EQ(cv::countNonZero(unverified(cv::Rect(0, 0, gridX, cropped.rows))),
                  gridX * cropped.rows);
    }
    // What lies inside whole signed blocks is vouched for: at most the bands,
    // the strips and one partial block row and column are unverified.
    EXPECT_LE(report.unverified_pixels, bands + 15LL * (cropped.cols + cropped.rows));
    // The message is read when the crop kept its blocks, and then it holds.
    if (!report.message.empty()) {
        EXPECT_TRUE(report.message_authentic);
        EXPECT_EQ(report.message, Bytes(kMessage));
    }
    if (c.top == 0 && c.left == 0) {
        EXPECT_TRUE(report.message_authentic) << "the message's blocks are all there";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyedCrop,
    ::testing::Combine(
        ::testing::Values(
            CropCase{"Top1", 1, 0, 0, 0, false}, CropCase{"Top1Repainted", 1, 0, 0, 0, true},
            CropCase{"Top8", 8, 0, 0, 0, false}, CropCase{"Top21", 21, 0, 0, 0, false},
            CropCase{"Left1", 0, 1, 0, 0, false}, CropCase{"Left13Repainted", 0, 13, 0, 0, true},
            CropCase{"TopLeft1Repainted", 1, 1, 0, 0, true}, CropCase{"Bottom3", 0, 0, 3, 0, false},
            CropCase{"Bottom40", 0, 0, 40, 0, false}, CropCase{"Right5", 0, 0, 0, 5, false},
            CropCase{"Right64", 0, 0, 0, 64, false}, CropCase{"AllSides", 9, 17, 11, 30, false}),
        ::testing::Values(1, 3, 4)),
    [](const auto& info) {
        const int channels = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + (channels == 1   ? "Grey"
                                                            : channels == 3 ? "Colour"
                                                                            : "Rgba");
    });

TEST(KeyedCrop, ABlockChangedAfterACropIsFoundInSignedNumbers) {
    const SecretKey key = KeyFromSeed(4);
    const cv::Mat image = Signed(lumisign::test::TexturedImage(211, 283, 3, 8), kMessage, key);
    cv::Mat cropped = image(cv::Rect(11, 19, 250, 180)).clone();
    // The first whole block of the crop sits at (5, 5); it is signed block (3, 2).
    cropped(cv::Rect(5 + 8 * 4, 5 + 8 * 6, 8, 8)).setTo(cv::Scalar(9, 90, 200));
    const KeyedReport report = KeyedVerify(cropped, key);
    EXPECT_EQ(report.verdict, Verdict::kAltered);
    EXPECT_EQ(report.failed_count, 1u);
    EXPECT_EQ(report.grid_y, 5);
    EXPECT_EQ(report.grid_x, 5);
    EXPECT_EQ(report.first_block_row, 3);
    EXPECT_EQ(report.first_block_col, 2);
    ASSERT_EQ(report.failed[static_cast<std::size_t>(6 * report.block_cols + 4)], 1);
}

TEST(KeyedShift, MovedPixelsAtTheSignedSizeAreAnAlteration) {
    const SecretKey key = KeyFromSeed(4);
    for (const int channels : {1, 3}) {
        const cv::Mat image =
            Signed(lumisign::test::TexturedImage(211, 283, channels, 9), kMessage, key);
        for (const cv::Point by : {cv::Point(3, 0), cv::Point(0, 5), cv::Point(-2, -9)}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, by " + std::to_string(by.x) + "," +
                         std::to_string(by.y));
            // The picture moved, the size kept: the edges filled from the image.
            const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, by.x, 0, 1, by.y);
            cv::Mat moved;
            cv::warpAffine(image, moved, shift, image.size(), cv::INTER_NEAREST,
                           cv::BORDER_REPLICATE);
            const KeyedReport report = KeyedVerify(moved, key);
            EXPECT_EQ(report.verdict, Verdict::kAltered);
            EXPECT_EQ(report.detail, "the image is shifted against its signed block grid");
        }
    }
}

TEST(KeyedSearch, AnImageThatNeverHadTheKeySaysSoAndIsNotAltered) {
    const SecretKey key = KeyFromSeed(4);
    for (const int channels : {1, 3, 4}) {
        const cv::Mat image =
            Signed(lumisign::test::TexturedImage(211, 283, channels, 9), kMessage, key);
        for (const cv::Mat& checked : {image, cv::Mat(image(cv::Rect(3, 5, 200, 150)).clone()),
                                       lumisign::test::TexturedImage(211, 283, channels, 9)}) {
            const KeyedReport report = KeyedVerify(checked, KeyFromSeed(5));
            EXPECT_EQ(report.verdict, Verdict::kNoWatermarkForKey);
            EXPECT_EQ(report.failed_count, 0u);
            // Nothing was checked, so nothing is vouched for.
            EXPECT_EQ(report.unverified_pixels, static_cast<long long>(checked.total()));
        }
    }
}

// Found by the edit fuzzer: one column cut from the left of a 28 x 96 grey
// image, whose 12 x 3 grid has a few carriers a part, takes every carrier of
// a part away. No header can hold, and the grid is no longer the image's
// own: the watermark is reported present but uncheckable, which names no
// block and reads no message, never a block or a message that fails.
TEST(KeyedCrop, ACropThatTakesAHeaderPartAwayClaimsNoBlockAndNoMessage) {
    std::vector<std::uint8_t> message = {0x0d, 0x03, 0xb4, 0x99, 0x99, 0x99, 0x99, 0x36, 0xb4};
    ImageId id{};
    id[0] = 9;
    id[15] = 0x50;
    cv::Mat picture(96, 28, CV_8UC1);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            picture.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(y * 3 + x * 3);
        }
    }
    std::array<std::uint8_t, kKeyBytes> keyBytes{};
    for (std::size_t i = 0; i < keyBytes.size(); ++i) {
        keyBytes[i] = static_cast<std::uint8_t>(i * 29 + 7);  // the fuzzers' key
    }
    const SecretKey key(keyBytes);
    const KeyedEmbedResult signedImage = KeyedEmbed(picture, message, key, &id);
    int uncheckable = 0;
    ASSERT_EQ(signedImage.status, KeyedStatus::kOk) << signedImage.detail;
    for (int cut = 1; cut < 8; ++cut) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        const cv::Mat cropped =
            signedImage.image(cv::Rect(cut, 0, picture.cols - cut, picture.rows)).clone();
        const KeyedReport report = KeyedVerify(cropped, key);
        if (report.verdict == Verdict::kResizedOrCropped) {
            EXPECT_EQ(report.failed_count, 0u);
            EXPECT_TRUE(report.message.empty() || report.message_authentic);
            continue;
        }
        ASSERT_EQ(report.verdict, Verdict::kAltered) << report.detail;
        EXPECT_EQ(report.detail,
                  "a keyed watermark of this key is present, but too damaged to check");
        EXPECT_EQ(report.block_rows, 0);
        EXPECT_TRUE(report.failed.empty());
        EXPECT_TRUE(report.message.empty());
        EXPECT_EQ(report.unverified_pixels, static_cast<long long>(cropped.total()));
        ++uncheckable;
    }
    EXPECT_GT(uncheckable, 0) << "no cut took a part away: the case is gone";
}

}  // namespace
}  // namespace lumisign::keyed
