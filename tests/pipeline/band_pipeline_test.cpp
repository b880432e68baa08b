// The streaming pipelines against the whole-image ones: the same saved bytes,
// result codes, message bits and altered blocks, on many shapes and on the
// whole BMP suite; and the same watermark whichever lossless format carries
// the pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/column_parity_scheme.h"
#include "engine/pipeline.h"
#include "support/capture_stdout.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;

struct Outcome {
    int result = 0;
    std::string message;
    std::vector<BlockPos> altered;
    int blockRows = 0;
    int blockCols = 0;
};

Outcome WholeDetect(const std::string& path, cv::Mat* map = nullptr) {
    Outcome out;
    DetectReport report;
    DetectOptions options;
    options.keepMap = map != nullptr;
    out.result = DetectImage(path.c_str(), options, ColumnParityScheme(), &out.message, &report);
    out.altered = report.altered;
    out.blockRows = report.blockRows;
    out.blockCols = report.blockCols;
    if (map != nullptr) {
        *map = report.map;
    }
    return out;
}

Outcome StreamDetect(const std::string& path, const char* mapPath = nullptr,
                     StreamReport* stream = nullptr) {
    Outcome out;
    DetectReport report;
    BandDetectOptions options;
    options.mapPath = mapPath;
    out.result =
        BandDetectFile(path.c_str(), options, ColumnParityScheme(), &out.message, &report, stream);
    out.altered = report.altered;
    out.blockRows = report.blockRows;
    out.blockCols = report.blockCols;
    return out;
}

void ExpectSameOutcome(const Outcome& whole, const Outcome& stream) {
    EXPECT_EQ(stream.result, whole.result);
    EXPECT_EQ(stream.message, whole.message);
    EXPECT_EQ(stream.altered, whole.altered);
    if (whole.result == kDetectOk || whole.result == kNoEndMarker) {
        EXPECT_EQ(stream.blockRows, whole.blockRows);
        EXPECT_EQ(stream.blockCols, whole.blockCols);
    }
}

// Paints a few pixels' high bits so that some blocks read as altered.
void Tamper(const std::string& path) {
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    for (int y = 0; y < image.rows; y += 11) {
        for (int x = 0; x < image.cols; x += 13) {
            image.ptr(y)[x * image.channels()] ^= 0xE0;
        }
    }
    test::WriteBmp(path, image);
}

struct Shape {
    int width;
    int height;
    int channels;
};

TEST(StreamPipeline, EmbedAndDetectMatchTheWholeImagePipelinesOnManyShapes) {
    // Below, at and above the block size; not multiples of 8; several bands
    // (4096 columns: 32 rows a band; 9000 columns: 16 rows a band; 1031
    // columns: 120 rows; 2048 columns: 64 rows).
    const Shape shapes[] = {
        {1, 1, 1},
        {5, 3, 3},
        {7, 7, 1},
        {8, 8, 3},
        {9, 17, 1},
        {17, 9, 3},
        {64, 33, 1},
        {63, 65, 3},
        {301, 257, 1},
        {257, 301, 3},
        {4096, 100, 1},
        {4096, 77, 3},
        {9000, 41, 1},
        {9000, 35, 3},
        {2, 600, 3},
        // A million pixels and more: bands split over two threads, with last
        // bands of 67, 4 and 1 rows.
        {1031, 1027, 3},
        {4096, 260, 3},
        {2048, 513, 3},
        {1031, 1027, 1},
        {2048, 513, 1},
    };
    TempDir dir;
    unsigned seed = 1;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.channels);
        const std::string input = dir.file("in.bmp");
        test::WriteBmp(input, test::TexturedImage(s.height, s.width, s.channels, seed++));
        const long long capacity = 1LL * s.width * s.height - 33;
        const std::string bits = test::RandomBits(
            static_cast<std::size_t>(std::max(0LL, std::min(capacity, 300LL))), seed++);
        const std::string whole = dir.file("whole.bmp");
        const std::string streamed = dir.file("stream.bmp");
        EmbedReport wholeReport;
        EmbedReport streamReport;
        StreamReport how;
        const int wholeResult =
            EmbedImage(input.c_str(), whole.c_str(), bits.c_str(), static_cast<int>(bits.size()),
                       ColumnParityScheme(), &wholeReport);
        const int streamResult =
            BandEmbedFile(input.c_str(), streamed.c_str(), bits.c_str(),
                          static_cast<int>(bits.size()), ColumnParityScheme(), &streamReport, &how);
        ASSERT_EQ(streamResult, wholeResult) << streamReport.fault.detail();
        EXPECT_EQ(streamReport.capacity, wholeReport.capacity);
        EXPECT_EQ(streamReport.width, wholeReport.width);
        EXPECT_EQ(streamReport.height, wholeReport.height);
        EXPECT_FALSE(how.wholeImage);
        if (wholeResult != kEmbedOk) {
            EXPECT_FALSE(FileExists(streamed));
            continue;
        }
        ASSERT_EQ(ReadFileBytes(streamed), ReadFileBytes(whole));

        ExpectSameOutcome(WholeDetect(whole), StreamDetect(streamed));
        Tamper(whole);
        Tamper(streamed);
        cv::Mat wholeMap;
        const Outcome before = WholeDetect(whole, &wholeMap);
        const std::string map = dir.file("map.bmp");
        ExpectSameOutcome(before, StreamDetect(streamed, map.c_str()));
        if (s.width >= 8 && s.height >= 8) {
            EXPECT_FALSE(before.altered.empty());
        }
        EXPECT_EQ(cv::norm(cv::imread(map, cv::IMREAD_UNCHANGED), wholeMap, cv::NORM_INF), 0);
    }
}

TEST(StreamPipeline, TooLongAMessageIsRefusedAsByTheWholeImagePipeline) {
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    test::WriteBmp(input, test::TexturedImage(8, 8, 3, 5));
    const std::string bits(64 - 32, '1');  // one more than the capacity of 31
    EmbedReport report;
    const std::string output = dir.file("out.bmp");
    EXPECT_EQ(BandEmbedFile(input.c_str(), output.c_str(), bits.c_str(),
                            static_cast<int>(bits.size()), ColumnParityScheme(), &report),
              kMessageTooLong);
    EXPECT_EQ(report.capacity, 31);
    EXPECT_FALSE(FileExists(output));
}

TEST(StreamPipeline, MissingInputAndFoldersCannotBeOpened) {
    TempDir dir;
    for (const std::string& input : {dir.file("missing.bmp"), dir.path()}) {
        EmbedReport report;
        EXPECT_EQ(BandEmbedFile(input.c_str(), dir.file("o.bmp").c_str(), "1", 1,
                                ColumnParityScheme(), &report),
                  kCannotOpen);
        EXPECT_EQ(StreamDetect(input).result, kCannotOpen);
    }
    EXPECT_FALSE(FileExists(dir.file("o.bmp")));
}

// Every file of the suite: the same codes, bytes and reports either way.
TEST(StreamPipeline, MatchesTheWholeImagePipelinesOnTheBmpSuite) {
    const std::string root = test::CorpusPath("bmpsuite");
    if (root.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    TempDir dir;
    const std::string bits = test::RandomBits(40, 9);
    int files = 0;
    int streamedFiles = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder)) {
            if (entry.path().extension() != ".bmp") {
                continue;
            }
            const std::string input = entry.path().string();
            SCOPED_TRACE(input);
            ++files;
            test::CaptureStream err(stderr);  // OpenCV's own complaints about broken files
            const std::string whole = dir.file("whole.bmp");
            const std::string streamed = dir.file("stream.bmp");
            std::filesystem::remove(whole);
            std::filesystem::remove(streamed);
            EmbedReport wholeReport;
            EmbedReport streamReport;
            StreamReport how;
            const int wholeResult = EmbedImage(input.c_str(), whole.c_str(), bits.c_str(), 40,
                                               ColumnParityScheme(), &wholeReport);
            const int streamResult = BandEmbedFile(input.c_str(), streamed.c_str(), bits.c_str(),
                                                   40, ColumnParityScheme(), &streamReport, &how);
            err.Finish();
            EXPECT_EQ(streamResult, wholeResult) << streamReport.fault.detail();
            EXPECT_EQ(FileExists(streamed), streamResult == kEmbedOk);
            if (streamResult == kEmbedOk && wholeResult == kEmbedOk) {
                EXPECT_EQ(ReadFileBytes(streamed), ReadFileBytes(whole));
            }
            streamedFiles += how.wholeImage ? 0 : 1;
            StreamReport detectHow;
            ExpectSameOutcome(WholeDetect(input), StreamDetect(input, nullptr, &detectHow));
            EXPECT_EQ(detectHow.wholeImage, how.wholeImage);
        }
    }
    EXPECT_GT(files, 80);
    EXPECT_GT(streamedFiles, 3);
}

// The same pixels in BMP, PNG and TIFF files give the same watermarked pixels.
TEST(StreamPipeline, TheSamePixelsGetTheSameWatermarkInEveryLosslessFormat) {
    TempDir dir;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const cv::Mat image = test::TexturedImage(45, 70, channels, 30 + channels);
        const std::string bits = test::RandomBits(123, 4);
        std::vector<std::string> outputs;
        for (const char* name : {"in.bmp", "in.png", "in.tif"}) {
            const std::string input = dir.file(name);
            ASSERT_TRUE(cv::imwrite(input, image));
            for (const char* out : {"out.bmp", "out.png", "out.tiff"}) {
                SCOPED_TRACE(std::string(name) + " -> " + out);
                const std::string output = dir.file(std::string(name) + "." + out);
                EmbedReport report;
                StreamReport how;
                ASSERT_EQ(BandEmbedFile(input.c_str(), output.c_str(), bits.c_str(),
                                        static_cast<int>(bits.size()), ColumnParityScheme(),
                                        &report, &how),
                          kEmbedOk)
                    << report.fault.detail();
                EXPECT_FALSE(how.wholeImage);
                outputs.push_back(output);
                const Outcome found = StreamDetect(output);
                EXPECT_EQ(found.result, kDetectOk);
                EXPECT_EQ(found.message, bits);
                EXPECT_TRUE(found.altered.empty());
            }
        }
        const cv::Mat first = cv::imread(outputs[0], cv::IMREAD_UNCHANGED);
        ASSERT_EQ(first.channels(), channels);
        for (const std::string& output : outputs) {
            SCOPED_TRACE(output);
            const cv::Mat pixels = cv::imread(output, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(pixels.size(), first.size());
            ASSERT_EQ(pixels.type(), first.type());
            EXPECT_EQ(cv::norm(pixels, first, cv::NORM_INF), 0);
        }
        EXPECT_EQ(ReadFileBytes(outputs[0]), ReadFileBytes(outputs[3]));
        EXPECT_EQ(ReadFileBytes(outputs[0]), ReadFileBytes(outputs[6]));
    }
}

TEST(StreamPipeline, AnInputThatDoesNotStreamIsLoadedWholeWithTheSameResult) {
    TempDir dir;
    const cv::Mat image = test::TexturedImage(20, 30, 3, 77);
    const std::string input = dir.file("in.ppm");
    ASSERT_TRUE(cv::imwrite(input, image));
    const std::string bits = test::RandomBits(50, 2);
    EmbedReport wholeReport;
    EmbedReport streamReport;
    StreamReport how;
    ASSERT_EQ(EmbedImage(input.c_str(), dir.file("w.bmp").c_str(), bits.c_str(), 50,
                         ColumnParityScheme(), &wholeReport),
              kEmbedOk);
    ASSERT_EQ(BandEmbedFile(input.c_str(), dir.file("s.bmp").c_str(), bits.c_str(), 50,
                            ColumnParityScheme(), &streamReport, &how),
              kEmbedOk);
    EXPECT_TRUE(how.wholeImage);
    EXPECT_EQ(ReadFileBytes(dir.file("s.bmp")), ReadFileBytes(dir.file("w.bmp")));
    // An output format that only OpenCV writes is collected and saved whole.
    ASSERT_EQ(BandEmbedFile(input.c_str(), dir.file("s.ppm").c_str(), bits.c_str(), 50,
                            ColumnParityScheme(), &streamReport),
              kEmbedOk);
    EXPECT_EQ(cv::norm(cv::imread(dir.file("s.ppm")), cv::imread(dir.file("w.bmp")), cv::NORM_INF),
              0);
}

TEST(StreamPipeline, LossyOutputsAreRefusedAndNothingIsWritten) {
    TempDir dir;
    const std::string input = dir.file("in.bmp");
    test::WriteBmp(input, test::TexturedImage(16, 16, 3, 8));
    for (const char* name : {"out.jpg", "out.JPEG", "out.jpe", "out.webp", "out.WebP"}) {
        SCOPED_TRACE(name);
        EmbedReport report;
        const std::string output = dir.file(name);
        EXPECT_EQ(
            BandEmbedFile(input.c_str(), output.c_str(), "101", 3, ColumnParityScheme(), &report),
            kCannotWrite);
        EXPECT_NE(report.fault.detail().find("lossy encoder destroys the watermark"),
                  std::string::npos)
            << report.fault.detail();
        EXPECT_FALSE(FileExists(output));
        DetectReport detect;
        BandDetectOptions options;
        options.mapPath = output.c_str();
        std::string message;
        EXPECT_EQ(BandDetectFile(input.c_str(), options, ColumnParityScheme(), &message, &detect),
                  kCannotWrite);
        EXPECT_FALSE(FileExists(output));
    }
}

// A caller's pixels marked band by band from their own rows into out: what
// EmbedPixels gives on a BGR copy, in the caller's order, alpha unchanged.
TEST(StreamPipeline, PixelsAreMarkedAsTheWholeImagePipelineMarksTheirCopy) {
    struct Case {
        const char* name;
        int channels;
        bool bgr;
        bool inPlace;
    };
    const Case cases[] = {{"grey", 1, true, false},         {"grey in place", 1, false, true},
                          {"bgr", 3, true, false},          {"rgb", 3, false, false},
                          {"rgb in place", 3, false, true}, {"rgba", 4, false, false},
                          {"bgra in place", 4, true, true}};
    const std::string bits = "1011001110001111000011111";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = 1100;  // several bands and a part row
        const int cols = 1203;
        cv::Mat pixels(rows, cols, CV_8UC(c.channels));
        cv::randu(pixels, 0, 256);
        const cv::Mat original = pixels.clone();
        cv::Mat separate(rows, cols, pixels.type(), cv::Scalar::all(0));
        cv::Mat& out = c.inPlace ? pixels : separate;

        EmbedReport report;
        ASSERT_EQ(BandEmbedPixels(pixels, c.bgr, out, bits.c_str(), static_cast<int>(bits.size()),
                                  ColumnParityScheme(), &report),
                  kEmbedOk)
            << report.fault.detail();

        // The whole-image pipeline on the colours as BGR.
        const int toBgr[] = {c.bgr ? 0 : 2, 0, 1, 1, c.bgr ? 2 : 0, 2};
        cv::Mat copy(rows, cols, c.channels == 1 ? CV_8UC1 : CV_8UC3);
        if (c.channels == 1) {
            original.copyTo(copy);
        } else {
            cv::mixChannels(&original, 1, &copy, 1, toBgr, 3);
        }
        EmbedReport wholeReport;
        ASSERT_EQ(EmbedPixels(copy, bits.c_str(), static_cast<int>(bits.size()),
                              ColumnParityScheme(), &wholeReport),
                  kEmbedOk);
        EXPECT_EQ(report.capacity, wholeReport.capacity);
        cv::Mat expected = original.clone();
        if (c.channels == 1) {
            copy.copyTo(expected);
        } else {
            const int back[] = {0, c.bgr ? 0 : 2, 1, 1, 2, c.bgr ? 2 : 0};
            cv::mixChannels(&copy, 1, &expected, 1, back, 3);
        }
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
        if (!c.inPlace) {
            EXPECT_EQ(cv::norm(pixels, original, cv::NORM_INF), 0.0) << "the input changed";
        }
    }
}

}  // namespace
}  // namespace lumisign
