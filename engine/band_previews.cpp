#include "engine/band_previews.h"

#include <opencv2/core/core_c.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/block_code.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/luma_bands.h"
#include "image/preview_picture.h"
#include "lumisign.h"

namespace lumisign {

namespace {

void Show(PreviewPicture* picture, const char* title) {
    IplImage header = cvIplImage(picture->picture());
    IplImage* view = &header;
    Imshow1(&view, title);
}

// Hands every band of reader, with its top row, to draw; false when the file
// fails part way.
template <typename Draw>
bool ReadAll(BandReader* reader, Draw&& draw) {
    Fault ignored;
    cv::Mat pixels;
    cv::Mat alpha;
    const int rowsPerBand = BandRowsFor(reader->width());
    for (int top = 0; top < reader->height(); top += rowsPerBand) {
        const int rows = std::min(rowsPerBand, reader->height() - top);
        pixels.create(rows, reader->width(), CV_8UC(reader->channels()));
        if (reader->hasAlpha()) {
            alpha.create(rows, reader->width(), CV_8UC1);
        }
        if (!reader->Read(&pixels, reader->hasAlpha() ? &alpha : nullptr, &ignored)) {
            return false;
        }
        draw(pixels, top);
    }
    return reader->Finish(&ignored);
}

class PreviewWriter final : public BandWriter {
  public:
    PreviewWriter(std::unique_ptr<BandWriter> writer, const BandFormat& format, const char* title)
        : writer_(std::move(writer)),
          picture_(format.width, format.height, format.channels),
          title_(title) {}

    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        picture_.Add(pixels);
        return writer_->Write(pixels, alpha, fault);
    }

    bool Finish(const ImageExtras& extras, Fault* fault) override {
        if (picture_.complete()) {
            Show(&picture_, title_);
        }
        return writer_->Finish(extras, fault);
    }

  private:
    std::unique_ptr<BandWriter> writer_;
    PreviewPicture picture_;
    const char* title_;
};

// The default scheme's map on one band (top a multiple of the block size):
// a grey image's failing blocks white, a colour image's white in its luma,
// its colours taken back from the luma as the whole check merges them.
void PaintDefaultBand(cv::Mat& band, int top, const std::vector<BlockPos>& altered,
                      std::size_t* next) {
    const int bottom = top + band.rows;
    std::size_t first = *next;
    while (*next < altered.size() && altered[*next].row * kBlockSize < bottom) {
        ++*next;
    }
    if (band.channels() == 1) {
        for (std::size_t i = first; i < *next; ++i) {
            const cv::Rect area(altered[i].col * kBlockSize, altered[i].row * kBlockSize - top,
                                kBlockSize, kBlockSize);
            band(area).setTo(cv::Scalar::all(255));
        }
        return;
    }
    cv::Mat luma(band.rows, band.cols, CV_8UC1);
    std::vector<unsigned char*> rows(static_cast<std::size_t>(band.rows));
    for (int r = 0; r < band.rows; ++r) {
        rows[static_cast<std::size_t>(r)] = luma.ptr<unsigned char>(r);
    }
    BMAT plane{band.rows, band.cols, rows.data()};
    IplImage header = cvIplImage(band);
    ExtractLuma(&header, &plane);
    for (std::size_t i = first; i < *next; ++i) {
        const cv::Rect area(altered[i].col * kBlockSize, altered[i].row * kBlockSize - top,
                            kBlockSize, kBlockSize);
        luma(area).setTo(cv::Scalar::all(255));
    }
    MergeLuma(&header, &plane);
}

// The keyed scheme's map on one band, as keyed::PaintKeyedMap paints the
// whole image: every failing tag's area white, then every pixel that no
// checked tag covers mid-grey.
void PaintKeyedBand(cv::Mat& band, int top, const keyed::KeyedReport& report) {
    const cv::Rect inside(0, 0, band.cols, band.rows);
    for (int i = 0; i < report.block_rows; ++i) {
        const int y = report.grid_y + i * kBlockSize - top;
        const int height = i == report.edge_row ? report.edge_area_rows : kBlockSize;
        if (y >= band.rows || y + height <= 0) {
            continue;
        }
        for (int j = 0; j < report.block_cols; ++j) {
            const std::size_t n = static_cast<std::size_t>(i) * report.block_cols + j;
            if (n < report.failed.size() && report.failed[n] == 1) {
                const int width = j == report.edge_col ? report.edge_area_cols : kBlockSize;
                const cv::Rect area =
                    cv::Rect(report.grid_x + j * kBlockSize, y, width, height) & inside;
                if (area.area() > 0) {
                    band(area).setTo(cv::Scalar::all(255));
                }
            }
        }
    }
    band.setTo(cv::Scalar::all(128), keyed::UnverifiedMaskRows(report, band.cols, top, band.rows));
}

}  // namespace

bool ShowFileBands(const char* path, const char* title) {
    std::unique_ptr<BandReader> reader;
    Fault ignored;
    if (OpenBandReader(path, &reader, &ignored) != OpenResult::Ok) {
        return false;
    }
    PreviewPicture picture(reader->width(), reader->height(), reader->channels());
    if (!ReadAll(reader.get(), [&](const cv::Mat& pixels, int) { picture.Add(pixels); })) {
        return false;
    }
    Show(&picture, title);
    return true;
}

std::unique_ptr<BandWriter> PreviewingWriter(std::unique_ptr<BandWriter> writer,
                                             const BandFormat& format, const char* title) {
    if (writer == nullptr) {
        return writer;
    }
    return std::make_unique<PreviewWriter>(std::move(writer), format, title);
}

void ShowCheckedBands(const char* path, bool map, const DetectReport& report,
                      const keyed::KeyedReport* keyed) {
    std::unique_ptr<BandReader> reader;
    Fault ignored;
    // What does not stream was checked from a whole load, and is shown from one.
    ImageHolder whole;
    const OpenResult opened = OpenBandReader(path, &reader, &ignored, ReadFor::kChecking);
    if (opened == OpenResult::Declined) {
        int error = 0;
        *whole.slot() = LoadImageWhole(path, &error, &ignored, nullptr, ReadFor::kChecking);
        if (whole.get() == nullptr) {
            return;
        }
        reader = MemoryBandReader(IplView(*whole.get()));
    } else if (opened != OpenResult::Ok) {
        return;
    }
    // A file that changed since it was checked is not painted with its report.
    if (reader->width() != report.width || reader->height() != report.height ||
        (!map && reader->channels() != 1)) {
        return;
    }
    PreviewPicture picture(reader->width(), reader->height(), reader->channels());
    std::size_t next = 0;
    const bool read = ReadAll(reader.get(), [&](cv::Mat& pixels, int top) {
        if (keyed != nullptr) {
            PaintKeyedBand(pixels, top, *keyed);
        } else {
            PaintDefaultBand(pixels, top, report.altered, &next);
        }
        picture.Add(pixels);
    });
    if (read) {
        Show(&picture, "watermarked image");
    }
}

}  // namespace lumisign
