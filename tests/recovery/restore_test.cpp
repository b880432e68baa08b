// Self-recovery end to end in memory: a photo signed with the recovery
// payload, altered in the ways people alter pictures (a region pasted from
// another photo, scattered blocks, a copy-move within the picture), checked
// and restored. Every altered block must come back close to the signed one,
// every intact block unchanged to the bit, and nothing a failing block says
// may be used.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/recovery/restore.h"
#include "keyed/keyed_fixture.h"

namespace lumisign::recovery {
namespace {

using keyed::test::KeyFromSeed;

const keyed::SecretKey& Key() {
    static const keyed::SecretKey key = KeyFromSeed(23);
    return key;
}

cv::Mat Photo(const char* name, int colours) {
    cv::Mat image = cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/" + name,
                               colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    EXPECT_FALSE(image.empty()) << name;
    return image;
}

// Signs image in place with the recovery payload, under a fixed identifier:
// where a codeword's symbols lie follows from it, so every run of a case
// rebuilds the same blocks.
void SignRecoverable(cv::Mat& image, std::uint8_t idSeed = 1) {
    const std::unique_ptr<ImageBands> bands = WholeBands(image);
    EmbedReport report;
    keyed::ImageId id{};
    id.fill(idSeed);
    ASSERT_EQ(
        SignImageBands(bands.get(), nullptr, "restore me", Key(), "the photo", true, &report, &id),
        kEmbedOk)
        << report.fault.detail();
}

double Psnr(const cv::Mat& a, const cv::Mat& b) {
    const double mse =
        cv::norm(a, b, cv::NORM_L2SQR) / static_cast<double>(a.total() * a.channels());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The blocks of the grid that an alteration touches: share of them, as a
// region, scattered or moved.
enum class Pattern { kPasted, kScattered, kCopyMove };

std::vector<cv::Rect> Alter(cv::Mat& image, Pattern pattern, double share, const cv::Mat& other) {
    const int blockRows = image.rows / 8;
    const int blockCols = image.cols / 8;
    const int wanted = static_cast<int>(share * blockRows * blockCols);
    std::vector<cv::Rect> blocks;
    if (pattern == Pattern::kScattered) {
        cv::RNG rng(static_cast<std::uint64_t>(share * 1000));
        std::vector<int> order(static_cast<std::size_t>(blockRows * blockCols));
        for (std::size_t n = 0; n < order.size(); ++n) {
            order[n] = static_cast<int>(n);
        }
        cv::randShuffle(order, 1.0, &rng);
        for (int n = 0; n < wanted; ++n) {
            const cv::Rect block(order[static_cast<std::size_t>(n)] % blockCols * 8,
                                 order[static_cast<std::size_t>(n)] / blockCols * 8, 8, 8);
            other(block).copyTo(image(block));
            blocks.push_back(block);
        }
        return blocks;
    }
    // A region of whole blocks in the middle, as near the share as a rectangle gets.
    const int side =
        static_cast<int>(std::sqrt(static_cast<double>(wanted) * blockCols / blockRows));
    const int cols = std::min(blockCols, std::max(1, side));
    const int rows = std::min(blockRows, std::max(1, wanted / cols));
    const cv::Rect region((blockCols - cols) / 2 * 8, (blockRows - rows) / 2 * 8, cols * 8,
                          rows * 8);
    if (pattern == Pattern::kPasted) {
        other(region).copyTo(image(region));
    } else {
        // From the top-left corner of the picture itself.
        const cv::Mat source = image(cv::Rect(0, 0, region.width, region.height)).clone();
        source.copyTo(image(region));
    }
    for (int y = region.y; y < region.y + region.height; y += 8) {
        for (int x = region.x; x < region.x + region.width; x += 8) {
            blocks.push_back(cv::Rect(x, y, 8, 8));
        }
    }
    return blocks;
}

struct RestoreCase {
    const char* name;
    int colours;
    Pattern pattern;
    double share;
    double floorDb;  // the restored blocks against the signed ones
};

// Every pattern at 10, 25 and 40 % of the blocks, grey and colour; the
// floors are a dB or two under what fruits.png gives (colour 32 to 34 dB,
// grey 29 to 31).
std::vector<RestoreCase> RestoreCases() {
    static const char* const kNames[] = {"Pasted", "Scattered", "CopyMove"};
    // A deque keeps every name where it is as more are added.
    static std::deque<std::string> names;
    std::vector<RestoreCase> cases;
    for (const int colours : {3, 1}) {
        for (const Pattern pattern : {Pattern::kPasted, Pattern::kScattered, Pattern::kCopyMove}) {
            for (const int percent : {10, 25, 40}) {
                names.push_back(std::string(kNames[static_cast<int>(pattern)]) +
                                (colours == 3 ? "Colour" : "Grey") + std::to_string(percent));
                cases.push_back(RestoreCase{names.back().c_str(), colours, pattern, percent / 100.0,
                                            colours == 3 ? 30.0 : 27.0});
            }
        }
    }
    return cases;
}

class Restore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, EveryAlteredBlockComesBackAndNoOtherChanges) {
    const RestoreCase& c = GetParam();
    const cv::Mat original = Photo("fruits.png", c.colours);
    cv::Mat signedImage = original.clone();
    SignRecoverable(signedImage);
    ASSERT_GE(Psnr(signedImage, original), 44.0);
    cv::Mat other = Photo("baboon.png", c.colours)(cv::Rect(0, 0, original.cols, original.rows));
    cv::Mat altered = signedImage.clone();
    const std::vector<cv::Rect> changed = Alter(altered, c.pattern, c.share, other);

    const keyed::KeyedReport report = keyed::KeyedVerify(altered, Key());
    ASSERT_EQ(report.verdict, keyed::Verdict::kAltered) << report.detail;
    ASSERT_TRUE(Recoverable(report));
    cv::Mat restored = altered.clone();
    RestoreReport out;
    ASSERT_TRUE(RestoreBlocks(restored, Key(), report, &out));
    EXPECT_EQ(out.restored.size() + out.unrestorable.size(), report.failed_count);
    EXPECT_TRUE(out.unrestorable.empty())
        << out.unrestorable.size() << " of " << report.failed_count << " not rebuilt";
    // Intact blocks to the bit; the rebuilt ones near the signed picture.
    cv::Mat mask(altered.size(), CV_8UC1, cv::Scalar(0));
    for (const BlockPos& block : out.restored) {
        mask(cv::Rect(block.col * 8, block.row * 8, 8, 8)).setTo(255);
    }
    cv::Mat outside;
    cv::bitwise_not(mask, outside);
    cv::Mat expected = restored.clone();
    altered.copyTo(expected, outside);
    EXPECT_EQ(cv::norm(expected, restored, cv::NORM_INF), 0)
        << "a pixel outside the rebuilt blocks changed";
    double sum = 0;
    long long pixels = 0;
    for (const BlockPos& block : out.restored) {
        const cv::Rect area(block.col * 8, block.row * 8, 8, 8);
        sum += cv::norm(restored(area), signedImage(area), cv::NORM_L2SQR);
        pixels += 64 * c.colours;
    }
    const double psnr =
        pixels == 0 ? 0 : 10 * std::log10(255.0 * 255.0 * pixels / std::max(sum, 1.0));
    EXPECT_GE(psnr, c.floorDb) << "restored blocks at " << psnr << " dB";
    RecordProperty("restored_db", std::to_string(psnr));
}

INSTANTIATE_TEST_SUITE_P(Table, Restore, ::testing::ValuesIn(RestoreCases()),
                         [](const ::testing::TestParamInfo<RestoreCase>& info) {
                             return std::string(info.param.name);
                         });

// What a failing block holds is never a source: two alterations of the same
// blocks with other contents rebuild the same picture.
TEST(Restore, AFailingBlockIsNeverUsed) {
    cv::Mat signedImage = Photo("fruits.png", 3);
    SignRecoverable(signedImage);
    const cv::Mat photo =
        Photo("baboon.png", 3)(cv::Rect(0, 0, signedImage.cols, signedImage.rows));
    cv::Mat first = signedImage.clone();
    cv::Mat second = signedImage.clone();
    const std::vector<cv::Rect> blocks = Alter(first, Pattern::kScattered, 0.2, photo);
    // The second copy: the same blocks, forged to look like blocks of this
    // image (its own bits, moved), so their stream and plane bits are plausible.
    for (std::size_t n = 0; n < blocks.size(); ++n) {
        const cv::Rect& from = blocks[(n + 1) % blocks.size()];
        signedImage(from).copyTo(second(blocks[n]));
        second(blocks[n]).at<cv::Vec3b>(3, 3)[1] ^= 4;
    }
    cv::Mat restored[2] = {first.clone(), second.clone()};
    for (cv::Mat& image : restored) {
        const keyed::KeyedReport report = keyed::KeyedVerify(image, Key());
        ASSERT_EQ(report.failed_count, blocks.size());
        RestoreReport out;
        ASSERT_TRUE(RestoreBlocks(image, Key(), report, &out));
        ASSERT_EQ(out.restored.size(), blocks.size());
    }
    EXPECT_EQ(cv::norm(restored[0], restored[1], cv::NORM_INF), 0);
}

// Beyond what the code can rebuild, the failing blocks split into those
// rebuilt and those left exactly as they were found.
TEST(Restore, BeyondTheLimitTheRestIsLeftAsFound) {
    for (const int colours : {1, 3}) {
        SCOPED_TRACE(colours);
        cv::Mat signedImage = Photo("fruits.png", colours);
        SignRecoverable(signedImage);
        const cv::Mat photo =
            Photo("baboon.png", colours)(cv::Rect(0, 0, signedImage.cols, signedImage.rows));
        cv::Mat altered = signedImage.clone();
        Alter(altered, Pattern::kScattered, 0.7, photo);
        const keyed::KeyedReport report = keyed::KeyedVerify(altered, Key());
        cv::Mat restored = altered.clone();
        RestoreReport out;
        ASSERT_TRUE(RestoreBlocks(restored, Key(), report, &out));
        EXPECT_FALSE(out.unrestorable.empty());
        EXPECT_EQ(out.restored.size() + out.unrestorable.size(), report.failed_count);
        for (const BlockPos& block : out.unrestorable) {
            const cv::Rect area(block.col * 8, block.row * 8, 8, 8);
            ASSERT_EQ(cv::norm(restored(area), altered(area), cv::NORM_INF), 0);
        }
    }
}

// An untouched recoverable image is authentic, and nothing is rebuilt.
TEST(Restore, AnUntouchedImageIsAuthenticAndStaysAsItIs) {
    for (const int colours : {1, 3}) {
        cv::Mat signedImage = Photo("smarties.png", colours);
        SignRecoverable(signedImage);
        const keyed::KeyedReport report = keyed::KeyedVerify(signedImage, Key());
        EXPECT_EQ(report.verdict, keyed::Verdict::kAuthentic) << report.detail;
        EXPECT_EQ(report.payload_kind, 1);
        cv::Mat restored = signedImage.clone();
        RestoreReport out;
        ASSERT_TRUE(RestoreBlocks(restored, Key(), report, &out));
        EXPECT_TRUE(out.restored.empty());
        EXPECT_EQ(cv::norm(restored, signedImage, cv::NORM_INF), 0);
    }
}

// A caller's pixels in either colour order, restored into another array or
// in place, give the picture restoring the blue-first copy gives.
TEST(Restore, CallerPixelsInEitherOrder) {
    cv::Mat signedImage = Photo("smarties.png", 3);
    SignRecoverable(signedImage);
    cv::Mat altered = signedImage.clone();
    altered(cv::Rect(40, 40, 64, 48)).setTo(cv::Scalar(0, 0, 255));
    cv::Mat expected = altered.clone();
    RestoreReport out;
    ASSERT_TRUE(RestoreBlocks(expected, Key(), keyed::KeyedVerify(altered, Key()), &out));
    for (const bool bgr : {true, false}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(bgr ? "blue first" : "red first") +
                         (inPlace ? ", in place" : ""));
            cv::Mat given;
            if (bgr) {
                given = altered.clone();
            } else {
                cv::cvtColor(altered, given, cv::COLOR_BGR2RGB);
            }
            cv::Mat restored = inPlace ? given : cv::Mat(given.size(), given.type());
            keyed::KeyedReport keyedReport;
            DetectReport report;
            EXPECT_EQ(KeyedRestorePixels(given, bgr, Key(), restored, &keyedReport, &report),
                      kDetectOk);
            EXPECT_EQ(report.restore, RestoreState::kWritten);
            EXPECT_EQ(report.restored.size(), out.restored.size());
            cv::Mat back = restored;
            if (!bgr) {
                cv::cvtColor(restored, back, cv::COLOR_RGB2BGR);
            }
            EXPECT_EQ(cv::norm(back, expected, cv::NORM_INF), 0);
        }
    }
}

// Grey has the least room for parity: at 40 % of the blocks scattered a
// codeword may lose more symbols than it has parity, by chance of where the
// identifier puts them. Over twenty identifiers, how many blocks stay
// unrestorable.
TEST(Restore, GreyAtFortyPercentScatteredLosesFewBlocks) {
    const cv::Mat original = Photo("fruits.png", 1);
    const cv::Mat other = Photo("baboon.png", 1)(cv::Rect(0, 0, original.cols, original.rows));
    std::size_t altered = 0;
    std::size_t lost = 0;
    int imagesWithLoss = 0;
    for (std::uint8_t seed = 1; seed <= 20; ++seed) {
        cv::Mat signedImage = original.clone();
        SignRecoverable(signedImage, seed);
        cv::Mat edited = signedImage.clone();
        Alter(edited, Pattern::kScattered, 0.4, other);
        const keyed::KeyedReport report = keyed::KeyedVerify(edited, Key());
        RestoreReport out;
        ASSERT_TRUE(RestoreBlocks(edited, Key(), report, &out));
        altered += report.failed_count;
        lost += out.unrestorable.size();
        imagesWithLoss += out.unrestorable.empty() ? 0 : 1;
    }
    RecordProperty("lost", std::to_string(lost));
    std::printf(
        "grey, 40 %% scattered, 20 identifiers: %zu of %zu blocks unrestorable, %d images\n", lost,
        altered, imagesWithLoss);
    EXPECT_LE(lost * 100, altered) << "more than 1 % unrestorable";
}

// An image signed under Key() with its check and where its signed grid's
// carriers lie, as the tests that take its header away need them.
keyed::v2::ImageIdBytes IdOf(const keyed::KeyedReport& report) {
    keyed::v2::ImageIdBytes id{};
    std::copy(report.image_id.begin(), report.image_id.end(), id.begin());
    return id;
}

struct SignedGrid {
    explicit SignedGrid(const cv::Mat& signedImage)
        : clean(keyed::KeyedVerify(signedImage, Key())),
          places(Key(), IdOf(clean)),
          blockRows(signedImage.rows / 8),
          blockCols(signedImage.cols / 8),
          shift(keyed::v2::RunShift(blockRows, blockCols)) {}
    keyed::KeyedReport clean;
    keyed::v2::Places places;
    long long blockRows;
    long long blockCols;
    int shift;
};

// Every header copy taken away: a grey image's parity lies where the message
// length says, and only a header says it, so the parity itself must show
// where it lies; colour's layout needs no length. The edits take the header
// the two ways the document's structure offers: every carrier's stream bit,
// and every block of one public run class ((t + 5i) mod 6, a sixth of the
// blocks), over sizes of each run shift and messages that end on, before and
// after a block's edge.
struct HeaderlessCase {
    int width;
    int height;
    int colours;
    std::size_t messageLength;
    bool wholeClass;  // else the carriers' stream bits
};

class HeaderlessRestore : public ::testing::TestWithParam<HeaderlessCase> {};

TEST_P(HeaderlessRestore, TheParityIsFoundAndEveryChangedBlockRebuilt) {
    const HeaderlessCase& c = GetParam();
    cv::Mat photo = Photo("fruits.png", c.colours);
    cv::resize(photo, photo, cv::Size(c.width, c.height), 0, 0, cv::INTER_AREA);
    cv::Mat signedImage = photo.clone();
    const std::string message(c.messageLength, 'm');
    {
        const std::unique_ptr<ImageBands> bands = WholeBands(signedImage);
        EmbedReport report;
        keyed::ImageId id{};
        id.fill(3);
        ASSERT_EQ(SignImageBands(bands.get(), nullptr, message.c_str(), Key(), "the photo", true,
                                 &report, &id),
                  kEmbedOk)
            << report.fault.detail();
    }
    const SignedGrid grid(signedImage);
    ASSERT_EQ(grid.clean.verdict, keyed::Verdict::kAuthentic) << grid.clean.detail;
    const keyed::v2::Places& places = grid.places;
    const long long blockRows = grid.blockRows;
    const long long blockCols = grid.blockCols;
    const int shift = grid.shift;
    cv::Mat altered = signedImage.clone();
    for (long long i = 0; i < blockRows; ++i) {
        const keyed::v2::Places::Row row = places.RowOf(shift, i);
        for (long long run = 0; (run << shift) < blockCols; ++run) {
            if (c.wholeClass) {
                if ((run + 5 * i) % 6 != 0) {
                    continue;
                }
                const long long end = std::min(blockCols, (run + 1) << shift);
                const cv::Rect area(static_cast<int>(8 * (run << shift)), static_cast<int>(8 * i),
                                    static_cast<int>(8 * (end - (run << shift))), 8);
                cv::Mat block = altered(area);
                cv::bitwise_not(block, block);
                continue;
            }
            const long long j = row.Column(run);
            if (j < blockCols) {
                // The stream bit of core row 3 (a part's first byte): grey's
                // bit 1, red's bit 0.
                altered.ptr<std::uint8_t>(8 * i +
                                          3)[8 * j * c.colours + (c.colours == 1 ? 0 : 2)] ^=
                    c.colours == 1 ? 2 : 1;
            }
        }
    }
    const keyed::KeyedReport found = keyed::KeyedVerify(altered, Key());
    ASSERT_EQ(found.verdict, keyed::Verdict::kAltered);
    ASSERT_EQ(found.detail.rfind("no header copy holds", 0), 0u) << found.detail;
    ASSERT_GT(found.failed_count, 0u);
    cv::Mat restored;
    keyed::KeyedReport keyedReport;
    DetectReport report;
    KeyedRestorePixels(altered, true, Key(), restored, &keyedReport, &report);
    ASSERT_EQ(report.restore, RestoreState::kWritten) << report.fault.detail();
    EXPECT_EQ(report.restored.size(), found.failed_count);
    EXPECT_TRUE(report.unrestorable.empty());
    if (c.colours == 1) {
        EXPECT_TRUE(keyedReport.parity_located);
        EXPECT_EQ(keyed::v2::MessageBlockCount(keyedReport.message_length),
                  keyed::v2::MessageBlockCount(c.messageLength));
    }
    // Rebuilt from coarse copies, not from garbage (a wrong layout gives
    // noise, far below 20 dB), and every block that held untouched.
    double squared = 0;
    double samples = 0;
    for (int a = 0; a < found.block_rows; ++a) {
        for (int b = 0; b < found.block_cols; ++b) {
            const cv::Rect core(8 * b, 8 * a, 8, 8);
            if (found.failed[static_cast<std::size_t>(a) * found.block_cols + b] == 0) {
                ASSERT_EQ(cv::norm(restored(core), altered(core), cv::NORM_INF), 0)
                    << "block " << a << "," << b << " held and was changed";
            } else {
                squared += cv::norm(restored(core), signedImage(core), cv::NORM_L2SQR);
                samples += 64.0 * c.colours;
            }
        }
    }
    EXPECT_GT(10.0 * std::log10(255.0 * 255.0 * samples / std::max(squared, 1.0)), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryShiftAndMessageEdge, HeaderlessRestore,
    ::testing::Values(
        // Run shift 1 (a short grid), 2 and 3; messages of 1 byte, one that
        // ends a block (4), one that starts the next (5), and long ones.
        HeaderlessCase{256, 192, 1, 1, false}, HeaderlessCase{256, 192, 1, 4, true},
        HeaderlessCase{256, 192, 1, 5, true}, HeaderlessCase{96, 64, 1, 1, false},
        HeaderlessCase{512, 480, 1, 37, true}, HeaderlessCase{512, 480, 1, 1000, false},
        HeaderlessCase{1024, 768, 1, 3000, true}, HeaderlessCase{1024, 768, 1, 9, false},
        HeaderlessCase{256, 192, 3, 10, false}, HeaderlessCase{512, 480, 3, 10, true}));

// Too little filler holds to show where the parity lies: restoring is
// refused with that reason rather than rebuilt from a guessed layout. Every
// carrier and every block below the top eight rows is inverted; the top rows
// hold the message and enough for the blocks alone to show the watermark.
TEST(Restore, GreyWithNoHeaderCopyAndTooLittleFillerIsRefused) {
    cv::Mat signedImage;
    cv::resize(Photo("fruits.png", 1), signedImage, cv::Size(1024, 768), 0, 0, cv::INTER_AREA);
    SignRecoverable(signedImage);
    const SignedGrid grid(signedImage);
    ASSERT_EQ(grid.clean.verdict, keyed::Verdict::kAuthentic) << grid.clean.detail;
    const keyed::v2::Places& places = grid.places;
    const long long blockRows = grid.blockRows;
    const long long blockCols = grid.blockCols;
    const int shift = grid.shift;
    cv::Mat altered = signedImage.clone();
    for (long long i = 0; i < blockRows; ++i) {
        const keyed::v2::Places::Row row = places.RowOf(shift, i);
        for (long long j = 0; j < blockCols; ++j) {
            if (i < 8 && row.Column(j >> shift) != j) {
                continue;
            }
            cv::Mat block =
                altered(cv::Rect(static_cast<int>(8 * j), static_cast<int>(8 * i), 8, 8));
            cv::bitwise_not(block, block);
        }
    }
    const keyed::KeyedReport found = keyed::KeyedVerify(altered, Key());
    ASSERT_EQ(found.verdict, keyed::Verdict::kAltered);
    ASSERT_EQ(found.detail.rfind("no header copy holds", 0), 0u) << found.detail;
    cv::Mat restored(altered.size(), altered.type(), cv::Scalar::all(7));
    const cv::Mat untouched = restored.clone();
    keyed::KeyedReport keyedReport;
    DetectReport report;
    KeyedRestorePixels(altered, true, Key(), restored, &keyedReport, &report);
    EXPECT_EQ(report.restore, RestoreState::kNotChecked);
    EXPECT_NE(report.fault.detail().find("no header copy holds"), std::string::npos)
        << report.fault.detail();
    EXPECT_EQ(cv::norm(restored, untouched, cv::NORM_INF), 0) << "something was written";
    // Nor does a preview's rebuild guess: every failing block stays as found.
    RestoreReport rebuilt;
    cv::Mat copy = altered.clone();
    ASSERT_TRUE(RestoreBlocks(copy, Key(), found, &rebuilt));
    EXPECT_TRUE(rebuilt.restored.empty());
    EXPECT_EQ(rebuilt.unrestorable.size(), found.failed_count);
    EXPECT_EQ(cv::norm(copy, altered, cv::NORM_INF), 0);
}

// A hole cut into the alpha of a signed RGBA image: the payload holds no
// alpha, so no block is called restored while it shows the alpha as found
// (it once listed them restored, the hole still in them and their intact
// colours replaced by the coarse copy); every one is left as it was.
TEST(Restore, AlphaHoleLeavesEveryBlockUnrestorable) {
    const cv::Mat colour = Photo("smarties.png", 3)(cv::Rect(0, 0, 192, 128)).clone();
    cv::Mat alpha(colour.size(), CV_8UC1, cv::Scalar(255));
    cv::Mat parts[] = {colour, alpha};
    cv::Mat signedImage;
    cv::merge(parts, 2, signedImage);
    SignRecoverable(signedImage);
    ASSERT_EQ(keyed::KeyedVerify(signedImage, Key()).verdict, keyed::Verdict::kAuthentic);
    cv::Mat altered = signedImage.clone();
    std::vector<cv::Mat> planes;
    cv::split(altered, planes);
    planes[3](cv::Rect(64, 32, 32, 24)).setTo(0);
    cv::merge(planes, altered);

    cv::Mat restored(altered.size(), altered.type());
    keyed::KeyedReport keyedReport;
    DetectReport report;
    KeyedRestorePixels(altered, true, Key(), restored, &keyedReport, &report);
    ASSERT_EQ(report.restore, RestoreState::kWritten);
    EXPECT_TRUE(report.restored.empty());
    EXPECT_EQ(report.unrestorable.size(), keyedReport.failed_count);
    EXPECT_EQ(report.unrestorable.size(), 12u);  // 32 x 24 from (64, 32): 4 x 3 blocks
    EXPECT_EQ(cv::norm(restored, altered, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace lumisign::recovery
