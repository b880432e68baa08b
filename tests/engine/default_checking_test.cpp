// The default checker at the check seam: the channels each use takes, and a
// tamper map that cannot be written fails the check instead of passing it.
#include "engine/default_checking.h"

#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/column_parity_scheme.h"
#include "engine/image_bands.h"
#include "image/band_io.h"

namespace lumisign {
namespace {

using Use = DefaultCheckAsk::Use;

TEST(DefaultChecking, EachUseTakesItsChannelsAndRefusesTheRest) {
    const struct {
        Use use;
        int colours;
        int result;
    } cases[] = {
        {Use::kBands, 1, 0},
        {Use::kBands, 3, 0},
        {Use::kBands, 4, kBadChannels},  // a file's alpha comes beside its colours
        {Use::kBands, 2, kBadChannels},
        {Use::kInPlace, 1, 0},
        {Use::kInPlace, 3, 0},
        {Use::kInPlace, 4, kBadChannels},
        {Use::kKept, 1, 0},
        {Use::kKept, 3, 0},
        {Use::kKept, 4, 0},  // a caller's BGRA pixels, their alpha unread
        {Use::kKept, 2, kBadChannels},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.use)) + " with " +
                     std::to_string(c.colours) + " channels");
        DefaultCheckAsk ask;
        ask.use = c.use;
        std::string message;
        DefaultChecking checking(ColumnParityScheme(), ask, &message);
        ImageShape shape;
        shape.rows = 16;
        shape.cols = 16;
        shape.colours = c.colours;
        Fault fault;
        EXPECT_EQ(checking.Start(shape, nullptr, &fault), c.result);
    }
}

// A map writer that fails where it is told to.
class Map : public BandWriter {
  public:
    bool failWrite = false;
    bool failFinish = false;
    int rows = 0;
    bool finished = false;

    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        static_cast<void>(alpha);
        if (failWrite) {
            fault->Record("no space left on the device");
            return false;
        }
        rows += pixels.rows;
        return true;
    }
    bool Finish(const ImageExtras& extras, Fault* fault) override {
        static_cast<void>(extras);
        finished = true;
        if (failFinish) {
            fault->Record("no space left on the device");
            return false;
        }
        return true;
    }
};

TEST(DefaultChecking, AMapThatCannotBeWrittenFailsTheCheck) {
    cv::Mat pixels(64, 48, CV_8UC3);
    cv::randu(pixels, 0, 256);
    const struct {
        const char* name;
        bool failWrite;
        bool failFinish;
        int result;  // random pixels hold no message
    } cases[] = {
        {"written", false, false, kNoEndMarker},
        {"a band fails", true, false, kCannotWrite},
        {"the end fails", false, true, kCannotWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        map.failWrite = c.failWrite;
        map.failFinish = c.failFinish;
        DefaultCheckAsk ask;
        ask.map = &map;
        std::string message;
        DefaultChecking checking(ColumnParityScheme(), ask, &message);
        const auto bands = PixelBands(pixels, true);
        DetectReport report;
        EXPECT_EQ(CheckImage(bands.get(), &checking, &report), c.result);
        if (!c.failWrite) {
            EXPECT_EQ(map.rows, pixels.rows);
            EXPECT_TRUE(map.finished);
        }
        EXPECT_EQ(report.fault.detail().find("no space") != std::string::npos,
                  c.failWrite || c.failFinish)
            << report.fault.detail();
    }
}

}  // namespace
}  // namespace lumisign
