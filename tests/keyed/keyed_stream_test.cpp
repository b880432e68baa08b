// Keyed embed and detect band by band give what the whole-image pipelines
// give: the same signed samples for the same identifier, the same reports,
// the same refusals, whatever the edit; and what does not stream they leave
// to the whole ones.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/file_checks.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/keyed_scheme.h"
#include "image/band_io.h"
#include "keyed/keyed_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using keyed::test::KeyFromSeed;
using test::TempDir;

// The key is built on the first call and lives until the program ends, so the reference stays
// valid. Streamed and whole runs must share one key, or their samples and reports could not be
// compared.
const keyed::SecretKey& Key() {
    static const keyed::SecretKey key = KeyFromSeed(41);
    return key;
}

// The last two characters are not ASCII, so the message has more bytes than characters and must
// come back byte for byte.
const std::string kMessage = "band by band, 水印";

// Signs a file's bands, which it must open band by band.
int SignBands(const std::string& input, const std::string& output, const std::string& message,
              EmbedReport* report) {
    OpenResult opened = OpenResult::Ok;
    Fault fault;
    const auto bands = FileBands(input.c_str(), &opened, &fault, ReadFor::kSigning);
    EXPECT_NE(bands, nullptr) << fault.detail();
    return bands == nullptr ? -1
                            : KeyedSignFileBands(bands.get(), input.c_str(), output.c_str(),
                                                 message, Key(), report);
}

// Checks a file's bands, which it must open band by band.
int CheckBands(const std::string& path, keyed::KeyedReport* keyed, DetectReport* report) {
    OpenResult opened = OpenResult::Ok;
    Fault fault;
    const auto bands = FileBands(path.c_str(), &opened, &fault, ReadFor::kChecking);
    EXPECT_NE(bands, nullptr) << fault.detail();
    return bands == nullptr ? -1 : KeyedCheckBands(bands.get(), path.c_str(), Key(), keyed, report);
}

// Samples that vary in every channel, so that a misplaced byte shows.
cv::Mat Picture(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    for (int y = 0; y < rows; ++y) {
        auto* p = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                // The sum wraps modulo 256 in the cast. At y 2, x 3, channel 1 it is 14 + 39 + 61
                // + 1 = 115. Channels of one pixel lie 61 apart, so swapped channels differ
                // everywhere.
                p[x * channels + c] =
                    static_cast<std::uint8_t>(7 * y + 13 * x + 61 * c + x * y % 5);
            }
        }
    }
    return image;
}

// Writes samples (alpha, when there is one, last) with the project's own
// band writer, in one band.
void WriteSamples(const std::string& path, const cv::Mat& samples, bool alpha) {
    // Alpha counts as a channel of the samples but not of the colour image, which the writer takes
    // separately.
    const int colours = samples.channels() - (alpha ? 1 : 0);
    cv::Mat pixels(samples.rows, samples.cols, CV_8UC(colours));
    cv::Mat plane;
    std::vector<int> pairs;
    for (int c = 0; c < colours; ++c) {
        // Each pair sends source channel c to destination channel c. As mixChannels counts pairs
        // and not numbers, half the vector's size is passed below.
        pairs.insert(pairs.end(), {c, c});
    }
    cv::mixChannels(&samples, 1, &pixels, 1, pairs.data(), pairs.size() / 2);
    if (alpha) {
        // Channels count from zero, so the index equal to the number of colours is the alpha
        // channel. Without alpha the plane stays empty.
        cv::extractChannel(samples, plane, colours);
    }
    BandFormat format{samples.cols, samples.rows, colours, alpha};
    Fault fault;
    std::unique_ptr<BandWriter> writer = CreateBandWriter(path.c_str(), format, {}, &fault);
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
    // on.
    ASSERT_NE(writer, nullptr) << fault.detail();
    ASSERT_TRUE(writer->Write(pixels, plane, &fault)) << fault.detail();
    ASSERT_TRUE(writer->Finish({}, &fault)) << fault.detail();
}

// The file's samples as the keyed scheme signs them: alpha as the last channel.
cv::Mat ReadSamples(const std::string& path) {
    std::unique_ptr<BandReader> reader;
    Fault fault;
    // ASSERT cannot be used in a function that returns a value, so a file that does not open is
    // recorded as a failure and yields an empty image.
    if (OpenBandReader(path.c_str(), &reader, &fault) != OpenResult::Ok) {
        ADD_FAILURE() << path << ": " << fault.detail();
        return cv::Mat();
    }
    cv::Mat pixels(reader->height(), reader->width(), CV_8UC(reader->channels()));
    cv::Mat alpha(reader->height(), reader->width(), CV_8UC1);
    // The alpha buffer is allocated in either case, but the reader is given a null pointer when
    // the file has no alpha.
    EXPECT_TRUE(reader->Read(&pixels, reader->hasAlpha() ? &alpha : nullptr, &fault));
    return keyed::WithAlpha(pixels, reader->hasAlpha() ? alpha : cv::Mat());
}

// True for whatever stat can find at the path, directories included; any stat error counts as
// absent.
bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

struct StreamCase {
    const char* name;
    int rows;  // 0: two bands and a strip of 3 rows, from the width's band height
    int cols;
    int channels;  // with alpha
    bool alpha;
    const char* extension;
};

class KeyedStreamEmbed : public ::testing::TestWithParam<StreamCase> {};

TEST_P(KeyedStreamEmbed, SignsTheBytesTheWholeEmbedSignsAndTheyVerify) {
    const StreamCase& c = GetParam();
    const int rows = c.rows != 0 ? c.rows : 2 * BandRowsFor(c.cols) + 3;
    TempDir dir;
    const std::string input = dir.file(std::string("in") + c.extension);
    const std::string output = dir.file(std::string("out") + c.extension);
    const cv::Mat original = Picture(rows, c.cols, c.channels);
    WriteSamples(input, original, c.alpha);

    EmbedReport report;
    ASSERT_EQ(SignBands(input, output, kMessage, &report), kEmbedOk) << report.fault.detail();
    EXPECT_EQ(report.width, c.cols);
    EXPECT_EQ(report.height, rows);
    const cv::Mat signedSamples = ReadSamples(output);
    ASSERT_EQ(signedSamples.channels(), c.channels);

    const keyed::KeyedReport verified = keyed::KeyedVerify(signedSamples, Key());
    EXPECT_EQ(verified.verdict, keyed::Verdict::kAuthentic) << verified.detail;
    EXPECT_EQ(std::string(verified.message.begin(), verified.message.end()), kMessage);

    // The whole-image embed under the identifier the file carries: byte for byte.
    const keyed::KeyedEmbedResult whole =
        keyed::KeyedEmbed(original, keyed::test::Bytes(kMessage), Key(), &verified.image_id);
    ASSERT_EQ(whole.status, keyed::KeyedStatus::kOk) << whole.detail;
    EXPECT_EQ(cv::norm(whole.image, signedSamples, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyedStreamEmbed,
    ::testing::Values(StreamCase{"GreyBmpWithStrips", 67, 83, 1, false, ".bmp"},
                      StreamCase{"ColourBmpInBandsWithAShortStrip", 0, 1100, 3, false, ".bmp"},
                      StreamCase{"GreyAlphaPngInBands", 0, 700, 2, true, ".png"},
                      StreamCase{"RgbaPngInBands", 0, 520, 4, true, ".png"},
                      StreamCase{"ColourTiffInBands", 0, 900, 3, false, ".tif"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(KeyedStreamEmbed, RefusesAsTheWholeEmbedDoesAndWritesNothing) {
    TempDir dir;
    const std::string rgba = dir.file("rgba.png");
    WriteSamples(rgba, Picture(96, 96, 4), true);
    const std::string tiny = dir.file("tiny.bmp");
    WriteSamples(tiny, Picture(40, 16, 3), false);
    const std::string grey = dir.file("grey.bmp");
    WriteSamples(grey, Picture(64, 64, 1), false);
    struct Refusal {
        const char* name;
        std::string input;
        std::string message;
        int code;
    };
    const Refusal refusals[] = {
        {"alpha into a BMP", rgba, kMessage, kBadChannels},
        {"too small to sign", tiny, kMessage, kMessageTooLong},
        {"one byte over the capacity", grey, std::string(keyed::KeyedCapacity(64, 64) + 1, 'x'),
         kMessageTooLong},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string output = dir.file("out.bmp");
        EmbedReport streamed;
        EmbedReport whole;
        EXPECT_EQ(SignBands(r.input, output, r.message, &streamed), r.code);
        EXPECT_FALSE(Exists(output));
        EXPECT_EQ(KeyedEmbedImage(r.input.c_str(), output.c_str(), r.message, Key(), &whole,
                                  EmbedOptions{false}),
                  r.code);
        EXPECT_EQ(streamed.capacity, whole.capacity);
        EXPECT_EQ(streamed.fault.detail(), whole.fault.detail());
        EXPECT_FALSE(Exists(output));
    }
}

TEST(KeyedStreamEmbed, LeavesWhatDoesNotOpenBandByBandToTheWholeEmbed) {
    TempDir dir;
    const std::string text = dir.file("text.bmp");
    {
        std::FILE* file = std::fopen(text.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not an image", file);
        std::fclose(file);
    }
    const std::string missing = dir.file("missing.bmp");
    const std::pair<std::string, int> inputs[] = {{text, kNotAnImage}, {missing, kCannotOpen}};
    for (const auto& [input, code] : inputs) {
        SCOPED_TRACE(input);
        OpenResult opened = OpenResult::Ok;
        Fault fault;
        EXPECT_EQ(FileBands(input.c_str(), &opened, &fault), nullptr);
        // Asked to go band by band, the signing names the fault as the whole one does.
        EmbedReport asBands;
        EmbedReport whole;
        const EmbedOptions options{false};
        EXPECT_EQ(SignFile(input.c_str(), dir.file("out.bmp").c_str(), kMessage, options, true,
                           Key(), &asBands),
                  code);
        EXPECT_EQ(KeyedEmbedImage(input.c_str(), dir.file("out.bmp").c_str(), kMessage, Key(),
                                  &whole, options),
                  code);
        EXPECT_EQ(asBands.fault.detail(), whole.fault.detail());
    }
    EXPECT_FALSE(Exists(dir.file("out.bmp")));
}

// What the band-wise check gives beside the whole one, for a file made from
// a signed one by edit.
struct DetectCase {
    const char* name;
    int channels;
    bool alpha;
    const char* extension;
    // A plain function pointer, so the test can compare it with a named edit; a lambda without
    // captures converts to it too. The edit may change the samples in place or replace the image
    // with one of another size.
    void (*edit)(cv::Mat* samples);
    keyed::Verdict verdict;
    bool version1 = false;   // signed in the read-only first version
    // The underscore is needed because unsigned is a keyword.
    bool unsigned_ = false;  // never signed at all
};

void NoEdit(cv::Mat*) {}
// The rectangle covers columns 8 to 27 and rows 8 to 13, which is block row 1 and block columns 1,
// 2 and 3.
void PaintThreeBlocks(cv::Mat* s) {
    (*s)(cv::Rect(8, 8, 20, 6)).setTo(cv::Scalar::all(17));
}
// Flips the top bit of the last channel of one pixel, at row 100 and column 50. The samples must
// have alpha, or a colour would be changed, and more than 100 rows.
void TouchAlphaOnce(cv::Mat* s) {
    s->ptr<std::uint8_t>(100)[50 * s->channels() + s->channels() - 1] ^= 0x80;
}
// Cutting 9 rows and 3 columns moves the old block grid: the next old block borders, at row 16 and
// column 8, now lie at row 7 and column 5.
void CropTopLeft(cv::Mat* s) {
    *s = (*s)(cv::Rect(3, 9, s->cols - 3, s->rows - 9)).clone();
}
// Every row moved down by three at the signed size: windows on no band's rows.
void ShiftDown(cv::Mat* s) {
    // Source and target rows overlap, so the move goes through a copy. The top three rows keep
    // their old content and the bottom three drop out, which leaves the size as signed.
    cv::Mat moved = s->clone();
    (*s)(cv::Rect(0, 0, s->cols, s->rows - 3)).copyTo(moved(cv::Rect(0, 3, s->cols, s->rows - 3)));
    *s = moved;
}
// The area of another image signed under the same key.
void PasteFromOtherImage(cv::Mat* s, const cv::Rect& area) {
    // Inverting the samples gives a different picture of exactly the same size, so any area can be
    // pasted back at its own place. The embed below gets no identifier, so this image carries one
    // of its own.
    cv::Mat other = ~(*s);
    const keyed::KeyedEmbedResult signedOther =
        keyed::KeyedEmbed(other, keyed::test::Bytes("the other one"), Key());
    ASSERT_EQ(signedOther.status, keyed::KeyedStatus::kOk);
    signedOther.image(area).copyTo((*s)(area));
}
void PasteOtherImage(cv::Mat* s) {
    // 136 columns are 17 whole blocks, so the seam cuts through no block. At a width of 400 this
    // is the smaller part, 17 of 50 block columns.
    PasteFromOtherImage(s, cv::Rect(0, 0, 136, s->rows));
}
// Halves: the votes of the whole image mix both identifiers.
void PasteOtherLeftHalf(cv::Mat* s) {
    // At the width of 400 used here, half is 200 columns or 25 blocks, so the seam again falls on
    // a block border.
    PasteFromOtherImage(s, cv::Rect(0, 0, s->cols / 2, s->rows));
}
void PasteOtherBottomHalf(cv::Mat* s) {
    // Dividing by 16 and multiplying by 8 rounds half the height down to a block border: 133 rows
    // would split at row 64, leaving 69 rows to paste.
    PasteFromOtherImage(s, cv::Rect(0, s->rows / 16 * 8, s->cols, s->rows - s->rows / 16 * 8));
}

class KeyedStreamDetect : public ::testing::TestWithParam<DetectCase> {};

TEST_P(KeyedStreamDetect, ReportsWhatTheWholeCheckReports) {
    const DetectCase& c = GetParam();
    TempDir dir;
    const int rows = 2 * BandRowsFor(400) + 5;
    const cv::Mat picture = Picture(rows, 400, c.channels);
    const keyed::KeyedEmbedResult signedImage =
        c.version1 ? keyed::KeyedEmbedV1(picture, keyed::test::Bytes(kMessage), Key())
                   : keyed::KeyedEmbed(picture, keyed::test::Bytes(kMessage), Key());
    ASSERT_EQ(signedImage.status, keyed::KeyedStatus::kOk) << signedImage.detail;
    cv::Mat edited = c.unsigned_ ? picture.clone() : signedImage.image.clone();
    c.edit(&edited);
    const std::string path = dir.file(std::string("checked") + c.extension);
    WriteSamples(path, edited, c.alpha);

    keyed::KeyedReport streamedKeyed;
    DetectReport streamed;
    const int code = CheckBands(path, &streamedKeyed, &streamed);
    keyed::KeyedReport wholeKeyed;
    DetectReport whole;
    DetectOptions options;
    options.previews = false;
    const int wholeCode = KeyedDetectImage(path.c_str(), options, Key(), &wholeKeyed, &whole);
    ASSERT_NE(code, 0);
    EXPECT_EQ(streamedKeyed.verdict, c.verdict) << streamedKeyed.detail;
    EXPECT_EQ(code, wholeCode);
    EXPECT_EQ(streamedKeyed.verdict, wholeKeyed.verdict);
    EXPECT_EQ(streamedKeyed.detail, wholeKeyed.detail);
    EXPECT_EQ(streamedKeyed.failed, wholeKeyed.failed);
    EXPECT_EQ(streamedKeyed.message, wholeKeyed.message);
    EXPECT_EQ(streamedKeyed.message_authentic, wholeKeyed.message_authentic);
    EXPECT_EQ(streamedKeyed.unverified_pixels, wholeKeyed.unverified_pixels);
    EXPECT_EQ(streamed.altered.size(), whole.altered.size());
    EXPECT_EQ(streamed.width, whole.width);
    EXPECT_EQ(streamed.height, whole.height);
    EXPECT_EQ(streamedKeyed.grid_y, wholeKeyed.grid_y);
    EXPECT_EQ(streamedKeyed.grid_x, wholeKeyed.grid_x);
    EXPECT_EQ(streamedKeyed.first_block_row, wholeKeyed.first_block_row);
    EXPECT_EQ(streamedKeyed.first_block_col, wholeKeyed.first_block_col);
    EXPECT_EQ(streamedKeyed.version, wholeKeyed.version);
    if (c.edit == PasteOtherImage || c.edit == PasteOtherLeftHalf ||
        c.edit == PasteOtherBottomHalf) {
        EXPECT_EQ(streamedKeyed.detail, "blocks from another image");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeyedStreamDetect,
    ::testing::Values(
        DetectCase{"CleanGreyBmp", 1, false, ".bmp", NoEdit, keyed::Verdict::kAuthentic},
        DetectCase{"CleanRgbaPng", 4, true, ".png", NoEdit, keyed::Verdict::kAuthentic},
        DetectCase{"PaintedColourTiff", 3, false, ".tif", PaintThreeBlocks,
                   keyed::Verdict::kAltered},
        DetectCase{"PaintedGreyBmp", 1, false, ".bmp", PaintThreeBlocks, keyed::Verdict::kAltered},
        DetectCase{"AlphaTouchedOnce", 4, true, ".png", TouchAlphaOnce, keyed::Verdict::kAltered},
        DetectCase{"CroppedColourBmp", 3, false, ".bmp", CropTopLeft,
                   keyed::Verdict::kResizedOrCropped},
        DetectCase{"CroppedAndPaintedGreyPng", 1, false, ".png",
                   [](cv::Mat* s) {
                       // The crop must come first, so that the paint lands in the cropped image's
                       // coordinates. With the grid now starting at row 7 and column 5, the
                       // rectangle still touches three blocks, in columns 5 to 28. Real damage
                       // outranks the changed size in the expected verdict.
                       CropTopLeft(s);
                       PaintThreeBlocks(s);
                   },
                   keyed::Verdict::kAltered},
        DetectCase{"ShiftedColourBmp", 3, false, ".bmp", ShiftDown, keyed::Verdict::kAltered},
        DetectCase{"CollageGreyBmp", 1, false, ".bmp", PasteOtherImage, keyed::Verdict::kAltered},
        DetectCase{"HalvesLeftRightColourBmp", 3, false, ".bmp", PasteOtherLeftHalf,
                   keyed::Verdict::kAltered},
        DetectCase{"HalvesTopBottomGreyBmp", 1, false, ".bmp", PasteOtherBottomHalf,
                   keyed::Verdict::kAltered},
        DetectCase{"NeverSignedColourBmp", 3, false, ".bmp", NoEdit,
                   keyed::Verdict::kNoWatermarkForKey, false, true},
        DetectCase{"VersionOnePaintedColourBmp", 3, false, ".bmp", PaintThreeBlocks,
                   keyed::Verdict::kAltered, true},
        DetectCase{"VersionOneCroppedGreyBmp", 1, false, ".bmp", CropTopLeft,
                   keyed::Verdict::kResizedOrCropped, true}),
    [](const ::testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumisign

namespace lumisign {
namespace {

// A caller's pixels in either colour order, signed band by band into an
// output of their own or in place.
struct PixelCase {
    const char* name;
    int channels;
    // True when blue comes first. It makes no difference to grey pixels, which have no colour
    // order.
    bool bgr;
    bool inPlace;
};

class KeyedPixelBands : public ::testing::TestWithParam<PixelCase> {};

// The samples in the scheme's order (blue first) of pixels in the case's order.
cv::Mat BlueFirst(const cv::Mat& pixels, bool bgr) {
    // Even when nothing is reordered the result is a clone, so it has no row padding and does not
    // follow later changes to the caller's pixels.
    if (bgr || pixels.channels() < 3) {
        return pixels.clone();
    }
    cv::Mat turned(pixels.size(), pixels.type());
    // Pairs of source and destination channel: red and blue change places, green and alpha stay.
    // The number of pairs used equals the channel count, so three-channel pixels never reach the
    // alpha pair.
    const int swap[] = {2, 0, 1, 1, 0, 2, 3, 3};
    cv::mixChannels(&pixels, 1, &turned, 1, swap, static_cast<std::size_t>(pixels.channels()));
    return turned;
}

TEST_P(KeyedPixelBands, SignAsTheWholeEmbedAndCheckAsTheWholeCheck) {
    const PixelCase& c = GetParam();
    const int rows = 2 * BandRowsFor(300) + 6;
    // Rows with padding between them, as a caller's strided buffer has.
    cv::Mat buffer(rows, 300 * c.channels + 16, CV_8UC1);
    cv::Mat pixels(rows, 300, CV_8UC(c.channels), buffer.data, buffer.step);
    Picture(rows, 300, c.channels).copyTo(pixels);
    const cv::Mat original = pixels.clone();
    cv::Mat separate(rows, 300, CV_8UC(c.channels), cv::Scalar::all(0));
    cv::Mat& out = c.inPlace ? pixels : separate;

    EmbedReport report;
    ASSERT_EQ(KeyedEmbedPixelsInBands(pixels, c.bgr, out, kMessage, Key(), &report), kEmbedOk)
        << report.fault.detail();
    if (!c.inPlace) {
        EXPECT_EQ(cv::norm(pixels, original, cv::NORM_INF), 0.0) << "the input changed";
    }
    const cv::Mat signedSamples = BlueFirst(out, c.bgr);
    const keyed::KeyedReport verified = keyed::KeyedVerify(signedSamples, Key());
    ASSERT_EQ(verified.verdict, keyed::Verdict::kAuthentic) << verified.detail;
    const keyed::KeyedEmbedResult whole = keyed::KeyedEmbed(
        BlueFirst(original, c.bgr), keyed::test::Bytes(kMessage), Key(), &verified.image_id);
    ASSERT_EQ(whole.status, keyed::KeyedStatus::kOk);
    EXPECT_EQ(cv::norm(whole.image, signedSamples, cv::NORM_INF), 0.0);

    // Checked band by band from the caller's order, as the whole check of a copy.
    cv::Mat edited = out.clone();
    edited(cv::Rect(16, 40, 9, 9)).setTo(cv::Scalar::all(3));
    for (const cv::Mat& checked : {out, edited}) {
        keyed::KeyedReport streamed;
        DetectReport streamedReport;
        ASSERT_NE(KeyedBandDetectPixels(checked, c.bgr, Key(), &streamed, &streamedReport),
                  kBadChannels);
        cv::Mat copy = BlueFirst(checked, c.bgr);
        keyed::KeyedReport whole;
        DetectReport wholeReport;
        DetectOptions options;
        options.previews = false;
        KeyedDetectPixels(copy, options, Key(), &whole, &wholeReport);
        EXPECT_EQ(streamed.verdict, whole.verdict);
        EXPECT_EQ(streamed.failed, whole.failed);
        EXPECT_EQ(streamed.message, whole.message);
        EXPECT_EQ(streamed.message_authentic, whole.message_authentic);
    }
    keyed::KeyedReport edits;
    DetectReport editsReport;
    KeyedBandDetectPixels(edited, c.bgr, Key(), &edits, &editsReport);
    EXPECT_EQ(edits.verdict, keyed::Verdict::kAltered);
    EXPECT_EQ(edits.failed_count, 4u);  // the 9 x 9 square meets four blocks
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, KeyedPixelBands,
    ::testing::Values(PixelCase{"Grey", 1, true, false}, PixelCase{"GreyInPlace", 1, true, true},
                      PixelCase{"Bgr", 3, true, false}, PixelCase{"RgbInPlace", 3, false, true},
                      PixelCase{"Rgb", 3, false, false}, PixelCase{"Rgba", 4, false, false},
                      PixelCase{"BgraInPlace", 4, true, true}),
    [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

TEST(KeyedPixelBands, CheckACropInEitherOrderAndRefuseWithoutWriting) {
    const keyed::KeyedEmbedResult signedImage =
        keyed::KeyedEmbed(Picture(200, 200, 3), keyed::test::Bytes(kMessage), Key());
    ASSERT_EQ(signedImage.status, keyed::KeyedStatus::kOk);
    const cv::Mat cropped = signedImage.image(cv::Rect(5, 3, 180, 190)).clone();
    const keyed::KeyedReport whole = keyed::KeyedVerify(cropped, Key());
    ASSERT_EQ(whole.verdict, keyed::Verdict::kResizedOrCropped) << whole.detail;
    ASSERT_TRUE(whole.message.empty());
    for (const bool bgr : {true, false}) {
        SCOPED_TRACE(bgr ? "blue first" : "red first");
        cv::Mat given;
        if (bgr) {
            given = cropped;
        } else {
            cv::cvtColor(cropped, given, cv::COLOR_BGR2RGB);
        }
        const cv::Mat before = given.clone();
        keyed::KeyedReport report;
        DetectReport detectReport;
        // The crop took the top block row, and with it the message.
        EXPECT_EQ(KeyedBandDetectPixels(given, bgr, Key(), &report, &detectReport), kNoEndMarker);
        EXPECT_EQ(report.verdict, whole.verdict);
        EXPECT_EQ(report.failed, whole.failed);
        EXPECT_EQ(report.unverified_pixels, whole.unverified_pixels);
        EXPECT_EQ(report.message, whole.message);
        EXPECT_EQ(cv::countNonZero(given.reshape(1) != before.reshape(1)), 0);
    }

    const cv::Mat tiny = Picture(40, 16, 3);
    cv::Mat out(40, 16, CV_8UC3, cv::Scalar::all(9));
    EmbedReport embedReport;
    EXPECT_EQ(KeyedEmbedPixelsInBands(tiny, true, out, kMessage, Key(), &embedReport),
              kMessageTooLong);
    EXPECT_EQ(cv::countNonZero(out.reshape(1) != 9), 0) << "a refusal wrote pixels";
}

}  // namespace
}  // namespace lumisign
