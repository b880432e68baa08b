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
#include "engine/band_checking.h"
#include "engine/band_driver.h"
#include "engine/band_loop.h"
#include "engine/band_scheme.h"
#include "engine/default_checking.h"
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
    DefaultCheckAsk ask;
    ask.map = map.get();
    DefaultChecking checking(scheme, ask, message);
    return CheckImage(bands.get(), &checking, report);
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
        if (pixels.depth() != CV_8U || pixels.dims != 2) {
            return kBadChannels;
        }
        DefaultCheckAsk ask;
        ask.use = DefaultCheckAsk::Use::kKept;
        ask.bgr = bgr;
        DefaultChecking checking(scheme, ask, message);
        return CheckImage(WholeBands(pixels).get(), &checking, report);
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
