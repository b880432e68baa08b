#include "request/overlay.h"

#include "request/picture_bands.h"

#include <algorithm>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "image/band_io.h"
#include "request/detect_verdict.h"

namespace lumisign {

namespace {

constexpr int kBlock = 8;
const cv::Vec3b kTint(0, 0, 255);            // red, BGR
const cv::Vec3b kAlteredEdge(0, 255, 255);   // yellow
const cv::Vec3b kRestoredEdge(255, 255, 0);  // cyan
const cv::Vec3b kHatch(255, 96, 0);          // blue
const cv::Scalar kLegendBackground(48, 48, 48);
const cv::Scalar kLegendText(255, 255, 255);
// Hatching: a line two pixels wide every six, falling to the right.
constexpr int kHatchPeriod = 6;
constexpr int kHatchWidth = 2;
// The legend at its own scale: three swatches and two lines of text fit.
constexpr int kLegendWidth = 480;
constexpr int kLegendHeight = 84;
// Pictures wider than this get a legend scaled up by whole steps.
constexpr int kLegendStepWidth = 1200;

void Paint(cv::Mat& band, const cv::Rect& area, const cv::Vec3b& colour) {
    const cv::Rect inside = area & cv::Rect(0, 0, band.cols, band.rows);
    if (inside.area() > 0) {
        band(inside).setTo(cv::Scalar(colour[0], colour[1], colour[2]));
    }
}

void Tint(cv::Mat& band, const cv::Rect& area) {
    const cv::Rect inside = area & cv::Rect(0, 0, band.cols, band.rows);
    if (inside.area() > 0) {
        cv::Mat part = band(inside);
        cv::addWeighted(part, 0.5,
                        cv::Mat(part.size(), part.type(), cv::Scalar(kTint[0], kTint[1], kTint[2])),
                        0.5, 0.0, part);
    }
}

void Hatch(cv::Mat& band, int top, const cv::Mat& unverified) {
    for (int y = 0; y < band.rows; ++y) {
        const unsigned char* mask = unverified.ptr<unsigned char>(y);
        cv::Vec3b* row = band.ptr<cv::Vec3b>(y);
        const int phase = (top + y) % kHatchPeriod;
        for (int x = 0; x < band.cols; ++x) {
            if (mask[x] != 0 && (x + phase) % kHatchPeriod < kHatchWidth) {
                row[x] = kHatch;
            }
        }
    }
}

int StepOf(int width) {
    return std::max(1, width / kLegendStepWidth);
}

int LegendHeightFor(int width) {
    return kLegendHeight * StepOf(width);
}

// The legend's rows top to top + out->rows - 1 at its scale for width: the
// small legend's rows repeated step times across and down.
void LegendRows(const cv::Mat& small, int step, int top, cv::Mat* out) {
    for (int y = 0; y < out->rows; ++y) {
        const cv::Vec3b* from = small.ptr<cv::Vec3b>((top + y) / step);
        cv::Vec3b* to = out->ptr<cv::Vec3b>(y);
        for (int x = 0; x < out->cols; ++x) {
            const int source = x / step;
            to[x] = source < small.cols
                        ? from[source]
                        : cv::Vec3b(static_cast<unsigned char>(kLegendBackground[0]),
                                    static_cast<unsigned char>(kLegendBackground[1]),
                                    static_cast<unsigned char>(kLegendBackground[2]));
        }
    }
}

}  // namespace

void DrawOverlayBand(cv::Mat& band, int top, const std::vector<BlockMark>& marks, int blockRows,
                     int blockCols, cv::Point origin, const cv::Mat& unverified) {
    if (!unverified.empty()) {
        Hatch(band, top, unverified);
    }
    if (marks.empty()) {
        return;
    }
    const auto markAt = [&](int row, int col) {
        if (row < 0 || col < 0 || row >= blockRows || col >= blockCols) {
            return BlockMark::kPasses;
        }
        return marks[static_cast<std::size_t>(row) * static_cast<std::size_t>(blockCols) +
                     static_cast<std::size_t>(col)];
    };
    const int first = std::max(0, (top - origin.y) / kBlock - 1);
    const int last = std::min(blockRows, (top + band.rows - origin.y) / kBlock + 1);
    for (int row = first; row < last; ++row) {
        for (int col = 0; col < blockCols; ++col) {
            const BlockMark mark = markAt(row, col);
            if (mark == BlockMark::kPasses) {
                continue;
            }
            const int x = origin.x + col * kBlock;
            const int y = origin.y + row * kBlock - top;
            Tint(band, cv::Rect(x, y, kBlock, kBlock));
            // The outline follows the region's edge: a side is drawn where
            // the neighbour is not marked the same way.
            const cv::Vec3b edge = mark == BlockMark::kRestored ? kRestoredEdge : kAlteredEdge;
            if (markAt(row - 1, col) != mark) {
                Paint(band, cv::Rect(x, y, kBlock, 2), edge);
            }
            if (markAt(row + 1, col) != mark) {
                Paint(band, cv::Rect(x, y + kBlock - 2, kBlock, 2), edge);
            }
            if (markAt(row, col - 1) != mark) {
                Paint(band, cv::Rect(x, y, 2, kBlock), edge);
            }
            if (markAt(row, col + 1) != mark) {
                Paint(band, cv::Rect(x + kBlock - 2, y, 2, kBlock), edge);
            }
        }
    }
}

cv::Mat OverlayLegend(int width, const DetectOutcome& outcome, bool restoreAsked) {
    const int step = StepOf(width);
    const int columns = std::max(kLegendWidth, (width + step - 1) / step);
    cv::Mat legend(kLegendHeight, columns, CV_8UC3, kLegendBackground);
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    const double scale = 0.45;
    int x = 8;
    const auto swatch = [&](const char* name, BlockMark mark, bool hatched) {
        cv::Mat box(16, 16, CV_8UC3, cv::Scalar(160, 160, 160));
        if (hatched) {
            Hatch(box, 0, cv::Mat(box.size(), CV_8UC1, cv::Scalar(255)));
        } else {
            // One marked block, drawn as the picture draws it, twice the size.
            cv::Mat block(8, 8, CV_8UC3, cv::Scalar(160, 160, 160));
            DrawOverlayBand(block, 0, {mark}, 1, 1, cv::Point(0, 0), cv::Mat());
            cv::resize(block, box, box.size(), 0, 0, cv::INTER_NEAREST);
        }
        box.copyTo(legend(cv::Rect(x, 8, 16, 16)));
        x += 22;
        cv::putText(legend, name, cv::Point(x, 21), font, scale, kLegendText, 1, cv::LINE_AA);
        int baseline = 0;
        x += cv::getTextSize(name, font, scale, 1, &baseline).width + 18;
    };
    swatch("altered", BlockMark::kAltered, false);
    if (restoreAsked) {
        swatch("restored", BlockMark::kRestored, false);
    }
    swatch("not verified", BlockMark::kPasses, true);
    const char* verdict = VerdictName(outcome.verdict);
    const std::string lines[] = {
        std::string("verdict: ") + (verdict != nullptr ? verdict : "not checked") + ", " +
            SchemeName(outcome.scheme) + " scheme",
        outcome.verdictDetail,
    };
    for (int i = 0; i < 2; ++i) {
        // A long detail is drawn smaller, down to a size that still reads.
        double size = scale;
        int baseline = 0;
        while (size > 0.3 &&
               cv::getTextSize(lines[i], font, size, 1, &baseline).width > columns - 16) {
            size -= 0.05;
        }
        cv::putText(legend, lines[i], cv::Point(8, 50 + 22 * i), font, size, kLegendText, 1,
                    cv::LINE_AA);
    }
    return legend;
}

bool WriteOverlay(const std::string& path, const std::string& image, const DetectOutcome& outcome,
                  bool restoreAsked, Fault* fault) {
    const int width = outcome.imageWidth;
    const int height = outcome.imageHeight;
    const cv::Mat legend = OverlayLegend(width, outcome, restoreAsked);
    // The legend's columns at its scale cover the picture and its least width.
    const int outWidth = std::max(width, kLegendWidth * StepOf(width));
    const int legendRows = LegendHeightFor(width);
    PictureSink sink;
    if (!sink.Open(path, outWidth, height + legendRows, fault)) {
        return false;
    }
    const std::vector<BlockMark> marks = BlockMarks(outcome);
    const cv::Point origin(outcome.gridLeft, outcome.gridTop);
    cv::Mat out;
    const auto drawBand = [&](const cv::Mat& pixels, int top) {
        out.create(pixels.rows, outWidth, CV_8UC3);
        out.setTo(kLegendBackground);
        cv::Mat picture = out.colRange(0, width);
        if (pixels.channels() == 1) {
            cv::cvtColor(pixels, picture, cv::COLOR_GRAY2BGR);
        } else {
            pixels.copyTo(picture);
        }
        DrawOverlayBand(picture, top, marks, outcome.blockRows, outcome.blockCols, origin,
                        UnverifiedRows(outcome, top, pixels.rows));
        return sink.Write(out, fault);
    };
    if (!ReadPictureBands(image, outcome, BandRowsFor(outWidth), drawBand, fault)) {
        return false;
    }
    const int bandRows = BandRowsFor(outWidth);
    for (int top = 0; top < legendRows; top += bandRows) {
        out.create(std::min(bandRows, legendRows - top), outWidth, CV_8UC3);
        LegendRows(legend, StepOf(width), top, &out);
        if (!sink.Write(out, fault)) {
            return false;
        }
    }
    return sink.Finish(fault);
}

}  // namespace lumisign
