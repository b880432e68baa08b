// Every pipeline that writes or checks an image takes all of it or refuses
// it: the whole-image one (the C API's and the dialog's), the band-wise one
// (the command line's) and the keyed one give the same code and reason for
// content they cannot carry whole, and write nothing; the whole-image
// pipeline carries alpha into PNG and TIFF as the band-wise one does.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/column_parity_scheme.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/pipeline.h"
#include "image/band_io.h"
#include "image/lossy_files.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::FileExists;
using test::TempDir;

// Whole and Bands embed this same fixed message, which is what lets their outputs be compared byte
// for byte further down; the keyed pipeline carries its own text instead.
const std::string kBits = test::RandomBits(64, 5);

// Builds the same key on each call, so embedding and detection agree without sharing state. Byte i
// is i * 7 + 1 cut to its low eight bits: 1, 8, 15 and so on. An index of 37 would give 260 and be
// stored as 4.
keyed::SecretKey TestKey() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return keyed::SecretKey(bytes);
}

enum class Pipeline { Whole, Bands, Keyed };

// Gives the suffix that tells the three rows of one file apart in the test names. The empty string
// after the switch is reached only by a value outside the enumerators.
const char* NameOf(Pipeline pipeline) {
    switch (pipeline) {
        case Pipeline::Whole:
            return "Whole";
        case Pipeline::Bands:
            return "Bands";
        case Pipeline::Keyed:
            return "Keyed";
    }
    return "";
}

int EmbedWith(Pipeline pipeline, const std::string& input, const std::string& output,
              EmbedReport* report) {
    EmbedOptions quiet;
    quiet.previews = false;
    switch (pipeline) {
        case Pipeline::Whole:
            return EmbedImage(input.c_str(), output.c_str(), kBits.c_str(),
                              static_cast<int>(kBits.size()), ColumnParityScheme(), report, quiet);
        case Pipeline::Bands:
            return BandEmbedFile(input.c_str(), output.c_str(), kBits.c_str(),
                                 static_cast<int>(kBits.size()), ColumnParityScheme(), report);
        case Pipeline::Keyed:
            return KeyedEmbedImage(input.c_str(), output.c_str(), "nothing lost", TestKey(), report,
                                   quiet);
    }
    return 0;
}

int DetectWith(Pipeline pipeline, const std::string& input, DetectReport* report) {
    DetectOptions quiet;
    quiet.previews = false;
    std::string message;
    switch (pipeline) {
        case Pipeline::Whole:
            return DetectImage(input.c_str(), quiet, ColumnParityScheme(), &message, report);
        case Pipeline::Bands:
            return BandDetectFile(input.c_str(), BandDetectOptions(), ColumnParityScheme(),
                                  &message, report);
        case Pipeline::Keyed: {
            keyed::KeyedReport keyedReport;
            return KeyedDetectImage(input.c_str(), quiet, TestKey(), &keyedReport, report);
        }
    }
    return 0;
}

struct Row {
    test::LossyFile file;
    Pipeline pipeline;
};

// Crosses the lossy files with the pipelines: each file gives three neighbouring rows, in the
// order Whole, Bands, Keyed. A file added to the shared list is therefore tried on all three
// without a change here.
std::vector<Row> Rows() {
    std::vector<Row> rows;
    for (const test::LossyFile& file : test::LossyFiles()) {
        for (Pipeline pipeline : {Pipeline::Whole, Pipeline::Bands, Pipeline::Keyed}) {
            rows.push_back({file, pipeline});
        }
    }
    return rows;
}

// GoogleTest constructs a new fixture object for each row, so no row can see files that another
// one left in its directory.
class LosslessPipelineTest : public testing::TestWithParam<Row> {
  protected:
    TempDir dir_;
};

TEST_P(LosslessPipelineTest, EmbedAndDetectRefuseWithTheReasonAndWriteNothing) {
    const Row& row = GetParam();
    const std::string input = dir_.file(row.file.name);
    test::WriteFixture(input, row.file.name, row.file.tiff, row.file.png);
    for (const char* name : {"out.bmp", "out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        const std::string output = dir_.file(name);
        EmbedReport report;
        EXPECT_EQ(EmbedWith(row.pipeline, input, output, &report), row.file.result);
        EXPECT_NE(report.fault.detail().find(row.file.reason), std::string::npos)
            << report.fault.detail();
        EXPECT_FALSE(FileExists(output));
    }
    if (row.file.widened && row.pipeline == Pipeline::Keyed) {
        return;  // a keyed check reads it as the 8-bit image (cli/wide_test.cpp)
    }
    DetectReport detect;
    EXPECT_EQ(DetectWith(row.pipeline, input, &detect), row.file.result);
    EXPECT_NE(detect.fault.detail().find(row.file.reason), std::string::npos)
        << detect.fault.detail();
    EXPECT_TRUE(detect.altered.empty());
    EXPECT_EQ(detect.blockRows, 0);  // nothing was checked, so nothing was found sound
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the other characters of the file name are dropped: "x-y.tif" with Bands would become
// "xytifBands". Two files whose names differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Cases, LosslessPipelineTest, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (char c : std::string(info.param.file.name)) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values other than EOF, which a plain char above 127 can be.
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name + NameOf(info.param.pipeline);
                         });

// The whole-image pipeline (the C API's and the dialog's) keeps alpha where
// the output can hold it and refuses the rest, as the band-wise one does;
// both give the same pixels.
TEST(LosslessPipeline, TheWholeImagePipelineCarriesAlphaAsTheBandWiseOneDoes) {
    TempDir dir;
    for (const test::AlphaFile& file : test::AlphaFiles()) {
        SCOPED_TRACE(file.name);
        const std::string input = dir.file(file.name);
        test::WriteFixture(input, file.name, file.tiff, file.png);
        for (const char* extension : {".png", ".tif"}) {
            SCOPED_TRACE(extension);
            const std::string whole = dir.file(std::string("whole") + extension);
            const std::string bands = dir.file(std::string("bands") + extension);
            EmbedReport report;
            // Both embeds are asserted, not just expected, because the checks below read the two
            // files they write.
            ASSERT_EQ(EmbedWith(Pipeline::Whole, input, whole, &report), kEmbedOk)
                << report.fault.detail();
            ASSERT_EQ(EmbedWith(Pipeline::Bands, input, bands, &report), kEmbedOk)
                << report.fault.detail();
            const cv::Mat alpha = test::FileAlpha(whole);
            ASSERT_FALSE(alpha.empty());
            // The infinity norm is the largest single difference, so 0 means that each alpha
            // sample equals the fixture plane it came from.
            EXPECT_EQ(cv::norm(alpha, test::FixturePlane(file.alphaIndex), cv::NORM_INF), 0);
            // The same file, byte for byte, whichever pipeline wrote it.
            EXPECT_EQ(test::ReadFileBytes(whole), test::ReadFileBytes(bands));
            DetectReport detect;
            // One detection is enough for both pipelines' outputs, since the files have just been
            // compared byte for byte.
            EXPECT_EQ(DetectWith(Pipeline::Whole, whole, &detect), kDetectOk);
            EXPECT_TRUE(detect.altered.empty());
        }
        const std::string bmp = dir.file("refused.bmp");
        EmbedReport report;
        // The same input that PNG and TIFF accept is refused here because of the output format, so
        // the reason has to name the BMP output and no file may appear.
        EXPECT_EQ(EmbedWith(Pipeline::Whole, input, bmp, &report), kBadChannels);
        EXPECT_NE(report.fault.detail().find("has an alpha channel, which the BMP output"),
                  std::string::npos)
            << report.fault.detail();
        EXPECT_FALSE(FileExists(bmp));
    }
}

}  // namespace
}  // namespace lumisign
