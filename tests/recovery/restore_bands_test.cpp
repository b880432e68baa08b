// Restoring band by band gives what restoring the whole image gives, to the
// byte: over files, a caller's pixels, an image in memory and bands that end
// anywhere, for the things the rebuild depends on (grey or colour, alpha,
// sizes against the block and the band, a grid away from (0, 0), altered
// areas within a band and across bands' ends, nothing altered, more altered
// than the code rebuilds, a grey image without a header copy).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/parity_search.h"
#include "engine/recovery/restore.h"
#include "image/band_io.h"
#include "keyed/chopped_samples.h"
#include "keyed/keyed_fixture.h"
#include "support/temp_dir.h"

namespace lumisign::recovery {
namespace {

using keyed::test::ChoppedSamples;
using keyed::test::KeyFromSeed;

const keyed::SecretKey& Key() {
    static const keyed::SecretKey key = KeyFromSeed(41);
    return key;
}

// The rows a writer is given, and whether it was finished.
class KeptRows : public BandWriter {
  public:
    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        static_cast<void>(fault);
        colours.push_back(pixels.clone());
        if (!alpha.empty()) {
            this->alpha.push_back(alpha.clone());
        }
        return true;
    }
    bool Finish(const ImageExtras& extras, Fault* fault) override {
        static_cast<void>(extras);
        static_cast<void>(fault);
        ++finished;
        return true;
    }
    cv::Mat colours;
    cv::Mat alpha;
    int finished = 0;
};

struct Picture {
    cv::Mat colours;  // 1 or 3 channels
    cv::Mat alpha;    // empty, or one channel
};

// A photo of this size, signed with the recovery payload under a fixed
// identifier, alpha (a gradient) beside it when asked.
Picture SignedPhoto(int width, int height, int colours, bool alpha) {
    Picture out;
    cv::Mat photo = cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/fruits.png",
                               colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    EXPECT_FALSE(photo.empty());
    cv::resize(photo, out.colours, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    if (alpha) {
        out.alpha.create(height, width, CV_8UC1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                out.alpha.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(128 + (x + y) % 128);
            }
        }
    }
    const std::unique_ptr<ImageBands> bands = WholeBands(out.colours, out.alpha);
    EmbedReport report;
    keyed::ImageId id{};
    id.fill(9);
    EXPECT_EQ(
        SignImageBands(bands.get(), nullptr, "bands of it", Key(), "the photo", true, &report, &id),
        kEmbedOk)
        << report.fault.detail();
    return out;
}

struct BandCase {
    const char* name;
    int width;
    int height;
    int colours;
    bool alpha;
    cv::Point crop;               // rows and columns cut off the top and left
    std::vector<cv::Rect> areas;  // inverted, in the image as checked
    double scattered;             // share of 8 x 8 squares inverted besides
    bool headerless;              // every carrier of header part 0 changed
    bool restoredSome;            // what the whole-image restore must show
    bool unrestorableSome;
};

// 1003 x 397: neither a multiple of 8 (the signed image's last block row and
// column have strips) nor of the band (128 rows at this width); 1024 x 256:
// both, two bands. Rows 120 to 135 lie across the first bands' end.
std::vector<BandCase> Cases() {
    const int band = BandRowsFor(1003);
    EXPECT_EQ(band, 128);
    EXPECT_EQ(BandRowsFor(1024), 128);
    const cv::Rect across(300, 120, 160, 20);
    const cv::Rect within(40, 24, 96, 48);
    // The bottom right block with both strips, and the last band.
    const cv::Rect corner(990, 384, 13, 13);
    return {
        {"ColourWholeBandsAndBlocks",
         1024,
         256,
         3,
         false,
         {0, 0},
         {within, across},
         0,
         false,
         true,
         false},
        {"ColourStripsAndOddBand",
         1003,
         397,
         3,
         false,
         {0, 0},
         {across, corner},
         0,
         false,
         true,
         false},
        {"GreyStripsAndOddBand",
         1003,
         397,
         1,
         false,
         {0, 0},
         {across, corner},
         0,
         false,
         true,
         false},
        {"ColourCrop", 1003, 397, 3, false, {5, 13}, {across, within}, 0, false, true, false},
        {"GreyCrop", 1003, 397, 1, false, {3, 9}, {across}, 0, false, true, false},
        {"ColourWithAlpha", 1003, 397, 3, true, {0, 0}, {across, corner}, 0, false, false, true},
        {"GreyWithAlpha", 1003, 397, 1, true, {0, 0}, {across}, 0, false, false, true},
        {"ColourUntouched", 1003, 397, 3, false, {0, 0}, {}, 0, false, false, false},
        {"GreyCropUntouched", 1003, 397, 1, false, {7, 7}, {}, 0, false, false, false},
        {"ColourBeyondTheLimit", 1024, 256, 3, false, {0, 0}, {}, 0.55, false, true, true},
        {"GreyBeyondTheLimitCrop", 1003, 397, 1, false, {2, 6}, {}, 0.5, false, true, true},
        {"GreyWithoutHeader", 1003, 397, 1, false, {0, 0}, {across}, 0, true, true, false},
    };
}

void Invert(cv::Mat& image, const cv::Rect& area) {
    cv::Mat part = image(area & cv::Rect(0, 0, image.cols, image.rows));
    cv::bitwise_not(part, part);
}

// The image as the case checks it.
Picture Altered(const BandCase& c) {
    Picture signedPhoto = SignedPhoto(c.width, c.height, c.colours, c.alpha);
    if (c.headerless) {
        const keyed::KeyedReport clean =
            keyed::KeyedVerify(keyed::WithAlpha(signedPhoto.colours, signedPhoto.alpha), Key());
        keyed::test::DestroyPartCarriers(signedPhoto.colours, Key(), clean.image_id, 0);
    }
    const cv::Rect kept(c.crop.x, c.crop.y, c.width - c.crop.x, c.height - c.crop.y);
    Picture out;
    out.colours = signedPhoto.colours(kept).clone();
    if (c.alpha) {
        out.alpha = signedPhoto.alpha(kept).clone();
    }
    for (const cv::Rect& area : c.areas) {
        Invert(out.colours, area);
    }
    if (c.scattered > 0) {
        // On the signed grid, so that each square fails one block.
        cv::RNG rng(17);
        for (int y = (8 - c.crop.y % 8) % 8; y + 8 <= out.colours.rows; y += 8) {
            for (int x = (8 - c.crop.x % 8) % 8; x + 8 <= out.colours.cols; x += 8) {
                if (rng.uniform(0.0, 1.0) < c.scattered) {
                    Invert(out.colours, cv::Rect(x, y, 8, 8));
                }
            }
        }
    }
    return out;
}

std::string Listed(const std::vector<BlockPos>& blocks) {
    std::string out;
    for (const BlockPos& block : blocks) {
        out += "(" + std::to_string(block.row) + "," + std::to_string(block.col) + ")";
    }
    return out;
}

// The band-wise restore of bands into out, after their check.
RestoreReport RestoreOf(ImageBands* bands, BandWriter* out) {
    Fault fault;
    keyed::KeyedReport report = keyed::KeyedVerifyBands(bands, Key(), &fault);
    EXPECT_EQ(report.status, keyed::KeyedStatus::kOk) << fault.detail();
    RestoreReport rebuilt;
    EXPECT_EQ(RestoreBands(bands, Key(), &report, out, &rebuilt, &fault), BandRestore::kWritten)
        << fault.detail();
    return rebuilt;
}

class BandRestoreTable : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandRestoreTable, EqualsTheWholeImageRestore) {
    const BandCase& c = GetParam();
    const Picture altered = Altered(c);
    const cv::Mat checked = keyed::WithAlpha(altered.colours, altered.alpha);

    // The whole image, as the check that loads it whole restores it.
    keyed::KeyedReport whole = keyed::KeyedVerify(checked, Key());
    ASSERT_TRUE(Recoverable(whole)) << whole.detail;
    if (c.crop != cv::Point(0, 0)) {
        ASSERT_TRUE(whole.grid_y != 0 || whole.grid_x != 0);
    }
    ASSERT_EQ(whole.header_held, !c.headerless) << whole.detail;
    if (c.headerless) {
        ASSERT_TRUE(LocateGreyParity(checked, Key(), &whole));
    }
    cv::Mat expected = altered.colours.clone();
    RestoreReport wholeOut;
    ASSERT_TRUE(RestoreBlocks(expected, Key(), whole, &wholeOut));
    EXPECT_EQ(wholeOut.restored.size() + wholeOut.unrestorable.size(), whole.failed_count);
    EXPECT_EQ(!wholeOut.restored.empty(), c.restoredSome);
    EXPECT_EQ(!wholeOut.unrestorable.empty(), c.unrestorableSome);
    EXPECT_EQ(cv::norm(expected, altered.colours, cv::NORM_INF) != 0, c.restoredSome);

    // A caller's pixels, an image in memory, and bands that end anywhere.
    std::vector<std::pair<std::string, std::unique_ptr<ImageBands>>> sources;
    const cv::Mat unchanged = altered.colours.clone();
    if (altered.colours.channels() == 3 || altered.alpha.empty()) {
        sources.emplace_back("pixels", PixelBands(checked, true));
    }
    sources.emplace_back("in memory", WholeBands(altered.colours, altered.alpha));
    sources.emplace_back("chopped",
                         std::make_unique<ChoppedSamples>(checked, std::vector<int>{5, 16, 11, 3}));
    for (auto& [name, bands] : sources) {
        SCOPED_TRACE(name);
        KeptRows out;
        const RestoreReport rebuilt = RestoreOf(bands.get(), &out);
        EXPECT_EQ(out.finished, 1);
        ASSERT_EQ(out.colours.size(), expected.size());
        EXPECT_EQ(cv::norm(out.colours, expected, cv::NORM_INF), 0);
        if (c.alpha) {
            ASSERT_EQ(out.alpha.size(), altered.alpha.size());
            EXPECT_EQ(cv::norm(out.alpha, altered.alpha, cv::NORM_INF), 0);
        } else {
            EXPECT_TRUE(out.alpha.empty());
        }
        EXPECT_EQ(Listed(rebuilt.restored), Listed(wholeOut.restored));
        EXPECT_EQ(Listed(rebuilt.unrestorable), Listed(wholeOut.unrestorable));
        EXPECT_EQ(cv::norm(altered.colours, unchanged, cv::NORM_INF), 0)
            << "the bands' own pixels changed";
    }

    // A file: the bytes the check that loads it whole writes with --restore.
    const test::TempDir dir;
    const std::string input = dir.file("altered.png");
    {
        Fault fault;
        BandFormat format{altered.colours.cols, altered.colours.rows, altered.colours.channels(),
                          c.alpha};
        const std::unique_ptr<BandWriter> writer =
            CreateBandWriter(input.c_str(), format, ImageExtras(), &fault);
        ASSERT_NE(writer, nullptr) << fault.detail();
        ASSERT_TRUE(writer->Write(altered.colours, altered.alpha, &fault) &&
                    writer->Finish(ImageExtras(), &fault))
            << fault.detail();
    }
    const std::string wholePath = dir.file("whole.png");
    DetectOptions options;
    options.previews = false;
    options.restorePath = wholePath.c_str();
    keyed::KeyedReport wholeFile;
    DetectReport detected;
    KeyedDetectImage(input.c_str(), options, Key(), &wholeFile, &detected);
    ASSERT_EQ(detected.restore, RestoreState::kWritten) << detected.fault.detail();

    OpenResult opened = OpenResult::Ok;
    Fault fault;
    const std::unique_ptr<ImageBands> bands =
        FileBands(input.c_str(), &opened, &fault, ReadFor::kChecking);
    ASSERT_NE(bands, nullptr) << fault.detail();
    const std::string bandPath = dir.file("bands.png");
    BandFormat format{bands->shape().cols, bands->shape().rows, bands->shape().colours,
                      bands->shape().alpha};
    const std::unique_ptr<BandWriter> writer =
        CreateBandWriter(bandPath.c_str(), format, bands->extras(), &fault);
    ASSERT_NE(writer, nullptr) << fault.detail();
    const RestoreReport rebuilt = RestoreOf(bands.get(), writer.get());
    EXPECT_EQ(Listed(rebuilt.restored), Listed(detected.restored));
    EXPECT_EQ(Listed(rebuilt.unrestorable), Listed(detected.unrestorable));
    const std::string bytes = test::ReadFileBytes(bandPath);
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == test::ReadFileBytes(wholePath)) << "the restored files differ";
}

INSTANTIATE_TEST_SUITE_P(Table, BandRestoreTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BandCase>& info) {
                             return std::string(info.param.name);
                         });

// Grey with alpha and no header copy: where its parity lies is not known,
// so nothing is written, as the whole-image check refuses it.
TEST(RestoreBands, WhereNoHeaderSaysWhereTheParityLiesNothingIsWritten) {
    Picture photo = SignedPhoto(1003, 397, 1, true);
    const cv::Mat signedSamples = keyed::WithAlpha(photo.colours, photo.alpha);
    const keyed::KeyedReport clean = keyed::KeyedVerify(signedSamples, Key());
    keyed::test::DestroyPartCarriers(photo.colours, Key(), clean.image_id, 0);
    const cv::Mat checked = keyed::WithAlpha(photo.colours, photo.alpha);
    ChoppedSamples bands(checked, {16});
    Fault fault;
    keyed::KeyedReport report = keyed::KeyedVerifyBands(&bands, Key(), &fault);
    ASSERT_TRUE(Recoverable(report)) << report.detail;
    ASSERT_FALSE(report.header_held);
    ASSERT_GT(report.failed_count, 0u);
    KeptRows out;
    RestoreReport rebuilt;
    EXPECT_EQ(RestoreBands(&bands, Key(), &report, &out, &rebuilt, &fault),
              BandRestore::kParityUnknown);
    EXPECT_TRUE(out.colours.empty());
    EXPECT_EQ(out.finished, 0);
    EXPECT_TRUE(rebuilt.restored.empty() && rebuilt.unrestorable.empty());

    const test::TempDir dir;
    const std::string input = dir.file("altered.png");
    const std::string restored = dir.file("restored.png");
    DetectOptions options;
    options.previews = false;
    options.restorePath = restored.c_str();
    keyed::KeyedReport keyedReport;
    DetectReport detected;
    // The same image as a file with its alpha, as the whole-image check reads it.
    {
        BandFormat format{photo.colours.cols, photo.colours.rows, 1, true};
        const std::unique_ptr<BandWriter> writer =
            CreateBandWriter(input.c_str(), format, ImageExtras(), &fault);
        ASSERT_NE(writer, nullptr) << fault.detail();
        ASSERT_TRUE(writer->Write(photo.colours, photo.alpha, &fault) &&
                    writer->Finish(ImageExtras(), &fault));
    }
    KeyedDetectImage(input.c_str(), options, Key(), &keyedReport, &detected);
    EXPECT_EQ(detected.restore, RestoreState::kNotChecked) << detected.fault.detail();
    EXPECT_FALSE(test::FileExists(restored));
}

// A read that fails, on either pass of the restore, or a writer that fails,
// is named, and the output is never finished.
TEST(RestoreBands, AFailedReadOrWriteIsNamedAndNothingFinished) {
    const Picture photo = SignedPhoto(1003, 397, 3, false);
    cv::Mat altered = photo.colours.clone();
    Invert(altered, cv::Rect(300, 120, 160, 20));
    class FailingPass : public ChoppedSamples {
      public:
        FailingPass(const cv::Mat& image, int failing)
            : ChoppedSamples(image, {16}), failing_(failing) {}
        bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) override {
            if (passes == failing_) {
                fault->Record("the file went away");
                return false;
            }
            return ChoppedSamples::Pass(take, fault);
        }

      private:
        int failing_;
    };
    class FailingWriter : public KeptRows {
      public:
        bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
            static_cast<void>(pixels);
            static_cast<void>(alpha);
            fault->Record("the disk is full");
            return false;
        }
    };
    // The check reads the image once at its signed size: the restore's
    // passes are the second and the third.
    for (const int failing : {1, 2, 0}) {
        SCOPED_TRACE(failing);
        FailingPass bands(altered, failing == 0 ? -1 : failing);
        Fault fault;
        keyed::KeyedReport report = keyed::KeyedVerifyBands(&bands, Key(), &fault);
        ASSERT_EQ(report.status, keyed::KeyedStatus::kOk) << fault.detail();
        ASSERT_EQ(bands.passes, 1);
        ASSERT_GT(report.failed_count, 0u);
        FailingWriter failingWriter;
        KeptRows keptRows;
        KeptRows& out = failing == 0 ? static_cast<KeptRows&>(failingWriter) : keptRows;
        RestoreReport rebuilt;
        EXPECT_EQ(RestoreBands(&bands, Key(), &report, &out, &rebuilt, &fault),
                  failing == 0 ? BandRestore::kCannotWrite : BandRestore::kUnreadable);
        EXPECT_EQ(fault.detail(), failing == 0 ? "the disk is full\n" : "the file went away\n");
        EXPECT_EQ(out.finished, 0);
        EXPECT_TRUE(rebuilt.restored.empty());
    }
}

}  // namespace
}  // namespace lumisign::recovery
