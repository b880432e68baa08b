#include "engine/band_checking.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "image/band_io.h"

namespace lumisign {
namespace {

// A scheme that records what the seam shows it: the shape, the rows of
// every band of each read with a checksum of their samples, and whether it
// was stopped. readsMore further reads are asked for after the first.
class RecordingScheme : public CheckingScheme {
  public:
    int refuse = 0;       // Start's answer
    int stopAtBand = -1;  // the band of the first read that stops it, with kCannotWrite
    int readsMore = 0;    // further reads asked for
    ImageShape shape;
    std::vector<std::vector<int>> firstRows;  // per read: the first row of each band
    std::vector<double> sums;                 // per read: every sample and alpha, added up
    bool stopped = false;

    int Start(const ImageShape& seen, SecondThread* second, Fault* fault) override {
        static_cast<void>(second);
        static_cast<void>(fault);
        shape = seen;
        firstRows.emplace_back();
        sums.push_back(0);
        return refuse;
    }
    int CheckBand(Band* band, int firstRow) override {
        if (static_cast<int>(firstRows[0].size()) == stopAtBand) {
            return kCannotWrite;
        }
        Take(band, firstRow, 0);
        return 0;
    }
    bool ReadAgain(ImageBands* bands, Fault* fault) override {
        for (int read = 1; read <= readsMore; ++read) {
            firstRows.emplace_back();
            sums.push_back(0);
            if (!bands->Pass(
                    [&](Band* band, int firstRow) {
                        Take(band, firstRow, read);
                        return true;
                    },
                    fault)) {
                return false;
            }
        }
        return true;
    }
    int Stop(DetectReport* report) override {
        stopped = true;
        report->blockRows = shape.rows / 8;
        return kDetectOk;
    }

  private:
    void Take(Band* band, int firstRow, int read) {
        firstRows[static_cast<std::size_t>(read)].push_back(firstRow);
        sums[static_cast<std::size_t>(read)] +=
            cv::sum(band->pixels)[0] + cv::sum(band->pixels)[1] + cv::sum(band->pixels)[2] +
            (band->alpha.empty() ? 0.0 : cv::sum(band->alpha)[0]);
        EXPECT_EQ(band->pixels.cols, shape.cols);
        EXPECT_EQ(band->pixels.channels(), shape.colours);
        EXPECT_EQ(band->alpha.empty(), !shape.alpha);
    }
};

cv::Mat Pixels(int rows, int cols, int channels) {
    cv::Mat pixels(rows, cols, CV_8UC(channels));
    cv::randu(pixels, 0, 256);
    return pixels;
}

// The first rows of the bands that cover rows, as the readers cut them.
std::vector<int> BandStarts(int rows, int cols) {
    std::vector<int> starts;
    for (int first = 0; first < rows; first += BandRowsAt(BandRowsFor(cols), rows, first)) {
        starts.push_back(first);
    }
    return starts;
}

struct ReadCase {
    const char* name;
    int rows;
    int cols;
    int channels;  // 4: colours and alpha
    int readsMore;
};

class CheckSeamReads : public testing::TestWithParam<ReadCase> {};

// Every read covers the image once, from the top, with all its channels,
// and the further reads see the samples the first saw.
TEST_P(CheckSeamReads, EveryReadSeesTheWholeImageInOrder) {
    const ReadCase& c = GetParam();
    const cv::Mat pixels = Pixels(c.rows, c.cols, c.channels);
    const auto bands = PixelBands(pixels, true);
    RecordingScheme scheme;
    scheme.readsMore = c.readsMore;
    DetectReport report;
    EXPECT_EQ(CheckImage(bands.get(), &scheme, &report), kDetectOk);
    EXPECT_TRUE(scheme.stopped);
    EXPECT_EQ(report.width, c.cols);
    EXPECT_EQ(report.height, c.rows);
    EXPECT_EQ(report.blockRows, c.rows / 8);
    EXPECT_EQ(scheme.shape.channels(), c.channels);
    ASSERT_EQ(scheme.firstRows.size(), static_cast<std::size_t>(c.readsMore + 1));
    const cv::Scalar total = cv::sum(pixels);
    const double expected = total[0] + total[1] + total[2] + total[3];
    for (std::size_t read = 0; read < scheme.firstRows.size(); ++read) {
        EXPECT_EQ(scheme.firstRows[read], BandStarts(c.rows, c.cols)) << "read " << read;
        EXPECT_DOUBLE_EQ(scheme.sums[read], expected) << "read " << read;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, CheckSeamReads,
                         testing::Values(ReadCase{"GreyOneBand", 40, 24, 1, 0},
                                         ReadCase{"ColourManyBandsTwoReads", 700, 1000, 3, 1},
                                         ReadCase{"AlphaPartBlockRowThreeReads", 333, 2000, 4, 2}),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CheckSeam, ARefusedStartReadsNothingAndConcludesNothing) {
    const auto bands = PixelBands(Pixels(64, 64, 3), true);
    RecordingScheme scheme;
    scheme.refuse = kBadChannels;
    DetectReport report;
    EXPECT_EQ(CheckImage(bands.get(), &scheme, &report), kBadChannels);
    EXPECT_TRUE(scheme.firstRows[0].empty());
    EXPECT_FALSE(scheme.stopped);
}

TEST(CheckSeam, ABandThatStopsTheReadGivesItsCode) {
    const auto bands = PixelBands(Pixels(900, 1000, 3), true);
    RecordingScheme scheme;
    scheme.stopAtBand = 2;
    scheme.readsMore = 1;
    DetectReport report;
    EXPECT_EQ(CheckImage(bands.get(), &scheme, &report), kCannotWrite);
    EXPECT_EQ(scheme.firstRows.size(), 1U);  // no further read
    EXPECT_FALSE(scheme.stopped);
}

TEST(CheckSeam, AFurtherReadThatFailsIsNeverConcluded) {
    const cv::Mat pixels = Pixels(64, 64, 1);
    const auto bands =
        ReaderBands(PixelBandReader(pixels, true), [] { return std::unique_ptr<BandReader>(); });
    RecordingScheme scheme;
    scheme.readsMore = 1;
    DetectReport report;
    EXPECT_EQ(CheckImage(bands.get(), &scheme, &report), kNotAnImage);
    EXPECT_FALSE(scheme.stopped);
    EXPECT_NE(report.fault.detail().find("cannot be read again"), std::string::npos);
}

}  // namespace
}  // namespace lumisign
