#include "engine/band_pipeline.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

#include "base/result_codes.h"
#include "base/second_thread.h"
#include "engine/band_driver.h"
#include "engine/band_loop.h"
#include "engine/band_scheme.h"
#include "engine/image_bands.h"
#include "engine/luma_marking.h"
#include "engine/pipeline_common.h"
#include "engine/split_band.h"
#include "image/band_io.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/luma_bands.h"
#include "image/row_view.h"

namespace lumisign {

namespace {

// Where the pixels come from: the file band by band, or a whole load of it.
struct Source {
    std::unique_ptr<BandReader> reader;
    ImageHolder whole;
    ImageAside aside;
};

int OpenSource(const char* path, Source* source, StreamReport* stream, Fault* fault) {
    switch (OpenBandReader(path, &source->reader, fault)) {
        case OpenResult::Ok:
            return 0;
        case OpenResult::CannotOpen:
            return kCannotOpen;
        case OpenResult::Refused:
            return kNotAnImage;
        case OpenResult::Unsupported:
            return kBadChannels;
        case OpenResult::TooLarge:
            return kImageTooLarge;
        case OpenResult::Declined:
            break;
    }
    stream->wholeImage = true;
    int error = kNotAnImage;
    *source->whole.slot() = LoadImageWhole(path, &error, fault, &source->aside);
    if (source->whole.get() == nullptr) {
        return error;
    }
    source->reader = MemoryBandReader(IplView(*source->whole.get()), source->aside.alpha);
    return 0;
}

BandFormat FormatOf(const BandReader& reader) {
    BandFormat format;
    format.width = reader.width();
    format.height = reader.height();
    format.channels = reader.channels();
    format.alpha = reader.hasAlpha();
    return format;
}

// Marks every band from reader (read once) into writer.
int MarkBands(std::unique_ptr<BandReader> reader, BandWriter* writer, const char* bits, int length,
              const Scheme& scheme, Fault* fault) {
    LumaMarking marking(scheme, bits, length, static_cast<std::size_t>(reader->width()));
    const std::unique_ptr<ImageBands> bands =
        ReaderBands(std::move(reader), [] { return std::unique_ptr<BandReader>(); });
    return MarkImage(bands.get(), &marking, writer, fault);
}

int Embed(const char* input, const char* output, const char* bits, int length, const Scheme& scheme,
          EmbedReport* report, StreamReport* stream, const WriterWrap& wrap) {
    if (!CanOpenForReading(input, &report->fault)) {
        return kCannotOpen;
    }
    Source source;
    if (const int error = OpenSource(input, &source, stream, &report->fault); error != 0) {
        return error;
    }
    BandReader* reader = source.reader.get();
    report->width = reader->width();
    report->height = reader->height();
    const long long pixels = static_cast<long long>(reader->width()) * reader->height();
    report->capacity = scheme.Capacity(pixels);
    if (report->capacity < length) {
        return kMessageTooLong;
    }
    const int channels = reader->channels();
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    // The alpha plane goes out beside the marked pixels, or nothing does.
    if (reader->hasAlpha() && !OutputKeepsAlpha(output, input, &report->fault)) {
        report->alphaRefused = true;
        return kBadChannels;
    }
    std::unique_ptr<BandWriter> writer =
        CreateBandWriter(output, FormatOf(*reader), reader->extras(), &report->fault);
    if (writer == nullptr) {
        return kCannotWrite;
    }
    if (wrap) {
        writer = wrap(std::move(writer), FormatOf(*reader));
    }
    return MarkBands(std::move(source.reader), writer.get(), bits, length, scheme, &report->fault);
}

// A caller's pixels through the same bands: 1 or 3 channels marked, a
// fourth carried beside them as alpha.
int EmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out, const char* bits, int length,
                       const Scheme& scheme, EmbedReport* report) {
    if (pixels.depth() != CV_8U || pixels.dims != 2 || out.size() != pixels.size() ||
        out.type() != pixels.type()) {
        return kBadChannels;
    }
    report->width = pixels.cols;
    report->height = pixels.rows;
    report->capacity = scheme.Capacity(static_cast<long long>(pixels.cols) * pixels.rows);
    if (report->capacity < length) {
        return kMessageTooLong;
    }
    if (pixels.channels() != 1 && pixels.channels() != 3 && pixels.channels() != 4) {
        return kBadChannels;
    }
    const std::unique_ptr<BandWriter> writer = PixelBandWriter(out, bgr);
    return MarkBands(PixelBandReader(pixels, bgr), writer.get(), bits, length, scheme,
                     &report->fault);
}

// What detection keeps from band to band: the tamper record in the report and
// the message plane, read from the painted bands as the tamper map shows them.
class BandVerifier {
  public:
    // shared: the second thread of the bands being read, when they have one;
    // else the verifier keeps its own.
    BandVerifier(const Scheme& scheme, int rows, int cols, DetectReport* report,
                 SecondThread* shared = nullptr)
        : scheme_(scheme),
          plane_(scheme.StartMessage(rows, cols)),
          own_(shared == nullptr ? SecondThreadFor(static_cast<long long>(rows) * cols) : nullptr),
          second_(shared != nullptr ? shared : own_.get()),
          report_(report) {
        report->width = cols;
        report->height = rows;
        report->blockRows = rows / kBlockSize;
        report->blockCols = cols / kBlockSize;
        if (plane_ == nullptr) {
            report->fault.Record("this scheme cannot read an image band by band");
        }
    }

    bool ready() const { return plane_ != nullptr; }
    SecondThread* second() const { return second_; }

    void operator()(BMAT* band, int firstRow) {
        // Each half records its blocks apart; the top half's come first.
        SplitBand(second_, band, firstRow, [&](BMAT* part, int partRow, int half) {
            scheme_.VerifyBand(part, partRow, half == 0 ? &report_->altered : &lower_);
        });
        report_->altered.insert(report_->altered.end(), lower_.begin(), lower_.end());
        lower_.clear();
        plane_->AddBand(band, firstRow);
    }

    // Runs run(begin, end, altered) over the image's rows [0, rows), split
    // into two runs, one on each thread where there is a second, which meet
    // once, at the end. The runs meet at a multiple of 64 rows (see
    // Scheme::MessageReader). run records its blocks in altered.
    template <typename Run>
    void OverTwoRuns(int rows, Run&& run) {
        const int middle = rows / 2 / 64 * 64;
        if (second_ == nullptr || middle == 0) {
            run(0, rows, &report_->altered);
            return;
        }
        second_->Both([&](int half) {
            if (half == 0) {
                run(0, middle, &report_->altered);
            } else {
                run(middle, rows, &lower_);
            }
        });
        report_->altered.insert(report_->altered.end(), lower_.begin(), lower_.end());
        lower_.clear();
    }

    // One band on the calling thread alone; for the runs of OverTwoRuns.
    void VerifyHere(BMAT* band, int firstRow, std::vector<BlockPos>* altered) const {
        scheme_.VerifyBand(band, firstRow, altered);
        plane_->AddBand(band, firstRow);
    }

    int Finish(std::string* message) const {
        return plane_->Finish(message) ? kDetectOk : kNoEndMarker;
    }

  private:
    const Scheme& scheme_;
    std::unique_ptr<Scheme::MessageReader> plane_;
    std::unique_ptr<SecondThread> own_;
    SecondThread* second_;
    DetectReport* report_;
    std::vector<BlockPos> lower_;
};

// The detection over an image's bands, read once, with the map written
// where one is given.
int DetectBands(ImageBands* bands, BandWriter* map, const Scheme& scheme, std::string* message,
                DetectReport* report) {
    const int channels = bands->shape().colours;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    BandVerifier verifier(scheme, bands->shape().rows, bands->shape().cols, report,
                          bands->second());
    if (!verifier.ready()) {
        return kNotAnImage;
    }
    const auto verify = [&](BMAT* band, int firstRow) { verifier(band, firstRow); };
    LumaBandWorker luma(verifier.second());
    bool written = true;
    const bool read = bands->Pass(
        [&](Band* band, int first) {
            if (channels == 1) {
                band->view.Reset(band->pixels.data, band->pixels.rows, band->pixels.cols,
                                 band->pixels.step);
                verify(band->view.mat(), first);
            } else {
                // With a map, the painted luma goes back into the colours as
                // MergeImage puts it; without, the colours are not needed again.
                luma.Run(band->pixels, first, map != nullptr ? MergeBack::Plain : MergeBack::No,
                         verify);
            }
            written = map == nullptr || map->Write(band->pixels, band->alpha, &report->fault);
            return written;
        },
        &report->fault);
    if (!written) {
        return kCannotWrite;
    }
    if (!read) {
        return kNotAnImage;
    }
    if (map != nullptr && !map->Finish(bands->extras(), &report->fault)) {
        return kCannotWrite;
    }
    return verifier.Finish(message);
}

// Colour pixels in memory need no copy: each band's luma is made straight
// from the caller's rows, which are only read.
int DetectColourPixels(const cv::Mat& pixels, bool bgr, const Scheme& scheme, std::string* message,
                       DetectReport* report) {
    BandVerifier verifier(scheme, pixels.rows, pixels.cols, report);
    if (!verifier.ready()) {
        return kNotAnImage;
    }
    // Each thread takes its own run of bands, with buffers of its own, and
    // the two meet once: meeting for every band costs a wake-up whenever the
    // other thread has just gone to sleep, which on a machine coming out of
    // idle made a call up to twice as slow.
    const int bandRows = BandRowsFor(pixels.cols);
    verifier.OverTwoRuns(pixels.rows, [&](int begin, int end, std::vector<BlockPos>* altered) {
        LumaBandWorker luma(nullptr);
        const auto verify = [&](BMAT* band, int firstRow) {
            verifier.VerifyHere(band, firstRow, altered);
        };
        for (int first = begin; first < end; first += bandRows) {
            const int rows = std::min(bandRows, end - first);
            luma.RunOnPixels(pixels.rowRange(first, first + rows), bgr, first, verify);
        }
    });
    return verifier.Finish(message);
}

// Grey pixels in memory are checked where they are, as one plane: split
// once over two threads, as DetectPixels splits it, rather than band by band,
// since every band's meeting of the two threads can cost a wake-up.
int DetectGreyPixels(const cv::Mat& pixels, const Scheme& scheme, std::string* message,
                     DetectReport* report) {
    IplImage header = cvIplImage(pixels);
    VerifiedPlane verified;
    VerifyGreyKept(&header, scheme, &verified);
    report->width = verified.plane->cols;
    report->height = verified.plane->rows;
    report->blockRows = verified.plane->rows / kBlockSize;
    report->blockCols = verified.plane->cols / kBlockSize;
    report->altered = std::move(verified.altered);
    return scheme.ReadMessage(verified.plane, message) ? kDetectOk : kNoEndMarker;
}

int Detect(const char* path, const BandDetectOptions& options, const Scheme& scheme,
           std::string* message, DetectReport* report, StreamReport* stream) {
    if (!CanOpenForReading(path, &report->fault)) {
        return kCannotOpen;
    }
    Source source;
    if (const int error = OpenSource(path, &source, stream, &report->fault); error != 0) {
        return error;
    }
    BandReader* reader = source.reader.get();
    if (reader->channels() != 1 && reader->channels() != 3) {
        return kBadChannels;
    }
    std::unique_ptr<BandWriter> map;
    if (options.mapPath != nullptr) {
        map =
            CreateBandWriter(options.mapPath, FormatOf(*reader), reader->extras(), &report->fault);
        if (map == nullptr) {
            return kCannotWrite;
        }
    }
    const std::unique_ptr<ImageBands> bands =
        ReaderBands(std::move(source.reader), [] { return std::unique_ptr<BandReader>(); });
    return DetectBands(bands.get(), map.get(), scheme, message, report);
}

}  // namespace

int BandEmbedFile(const char* input, const char* output, const char* bits, int bitCount,
                  const Scheme& scheme, EmbedReport* report, StreamReport* stream,
                  const WriterWrap& wrap) noexcept {
    StreamReport local;
    StreamReport* into = stream != nullptr ? stream : &local;
    return StopExceptions("watermarking", input, &report->fault, [&] {
        return Embed(input, output, bits, bitCount, scheme, report, into, wrap);
    });
}

int BandEmbedPixels(const cv::Mat& pixels, bool bgr, cv::Mat& out, const char* bits, int bitCount,
                    const Scheme& scheme, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault, [&] {
        return EmbedPixelsInBands(pixels, bgr, out, bits, bitCount, scheme, report);
    });
}

int BandDetectPixels(const cv::Mat& pixels, bool bgr, const Scheme& scheme, std::string* message,
                     DetectReport* report) noexcept {
    return StopExceptions("checking", "the pixels", &report->fault, [&] {
        if (pixels.depth() == CV_8U && (pixels.channels() == 3 || pixels.channels() == 4)) {
            return DetectColourPixels(pixels, bgr, scheme, message, report);
        }
        if (pixels.type() == CV_8UC1) {
            return DetectGreyPixels(pixels, scheme, message, report);
        }
        return kBadChannels;
    });
}

int BandDetectFile(const char* path, const BandDetectOptions& options, const Scheme& scheme,
                   std::string* message, DetectReport* report, StreamReport* stream) noexcept {
    StreamReport local;
    StreamReport* into = stream != nullptr ? stream : &local;
    return StopExceptions("checking", path, &report->fault,
                          [&] { return Detect(path, options, scheme, message, report, into); });
}

}  // namespace lumisign
