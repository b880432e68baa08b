// Keyed embedding band by band: a file that streams, or a caller's pixels,
// read a band at a time, signed and written, so that memory stays at a band
// or two whatever the image's size.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "base/second_thread.h"
#include "engine/band_scheme.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_marking.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_refusal.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/pipeline_common.h"
#include "image/band_io.h"
#include "image/image_io.h"

namespace lumisign {
namespace {

// Checks as the whole-image embed does, the capacity first, then the
// scheme's own refusals, and starts the signer under a fresh identifier.
int StartSigner(int rows, int cols, int channels, const std::string& bytes,
                const keyed::SecretKey& key, const char* where, keyed::v2::BandSigner* signer,
                EmbedReport* report) {
    report->width = cols;
    report->height = rows;
    report->capacity = static_cast<long long>(keyed::KeyedCapacity(rows, cols)) * 8;
    if (report->capacity < static_cast<long long>(bytes.size()) * 8) {
        return kMessageTooLong;
    }
    if (sodium_init() < 0) {
        return KeyedRefusal(keyed::KeyedStatus::kInternalError, "the crypto library cannot start",
                            where, &report->fault);
    }
    const keyed::ImageId id = keyed::DrawImageId(nullptr);
    std::string detail;
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    return KeyedRefusal(signer->Start(rows, cols, channels, message, key, id, &detail), detail,
                        where, &report->fault);
}

// Signs every band from reader (read once) into writer.
int SignBands(std::unique_ptr<BandReader> reader, BandWriter* writer,
              const keyed::v2::BandSigner& signer, Fault* fault) {
    keyed::KeyedMarking marking(signer);
    const std::unique_ptr<ImageBands> bands =
        ReaderBands(std::move(reader), [] { return std::unique_ptr<BandReader>(); });
    return MarkImage(bands.get(), &marking, writer, fault);
}

int EmbedFile(const char* input, const char* output, const std::string& bytes,
              const keyed::SecretKey& key, EmbedReport* report) {
    if (!CanOpenForReading(input, &report->fault)) {
        return kCannotOpen;
    }
    std::unique_ptr<BandReader> reader;
    Fault notStreamed;
    if (OpenBandReader(input, &reader, &notStreamed) != OpenResult::Ok) {
        return 0;  // the whole-image embed loads it, or names what is wrong
    }
    const int rows = reader->height();
    const int cols = reader->width();
    const bool alpha = reader->hasAlpha();
    const int channels = reader->channels() + (alpha ? 1 : 0);
    // The alpha plane is signed with the colours and goes out beside them,
    // or nothing does.
    if (alpha && !OutputKeepsAlpha(output, input, &report->fault)) {
        return kBadChannels;
    }
    keyed::v2::BandSigner signer;
    if (const int error = StartSigner(rows, cols, channels, bytes, key, input, &signer, report);
        error != 0) {
        return error;
    }
    BandFormat format;
    format.width = cols;
    format.height = rows;
    format.channels = reader->channels();
    format.alpha = alpha;
    std::unique_ptr<BandWriter> writer =
        CreateBandWriter(output, format, reader->extras(), &report->fault);
    if (writer == nullptr) {
        return kCannotWrite;
    }
    return SignBands(std::move(reader), writer.get(), signer, &report->fault);
}

int EmbedPixels(const cv::Mat& pixels, bool bgr, cv::Mat& out, const std::string& bytes,
                const keyed::SecretKey& key, EmbedReport* report) {
    const int channels = pixels.channels();
    if (pixels.depth() != CV_8U || pixels.dims != 2 || channels == 2 || channels > 4 ||
        out.size() != pixels.size() || out.type() != pixels.type()) {
        return kBadChannels;
    }
    const int rows = pixels.rows;
    const int cols = pixels.cols;
    keyed::v2::BandSigner signer;
    if (const int error =
            StartSigner(rows, cols, channels, bytes, key, "the pixels", &signer, report);
        error != 0) {
        return error;
    }
    const std::unique_ptr<BandWriter> writer = PixelBandWriter(out, bgr);
    return SignBands(PixelBandReader(pixels, bgr), writer.get(), signer, &report->fault);
}

}  // namespace

int KeyedStreamEmbedFile(const char* input, const char* output, const std::string& bytes,
                         const keyed::SecretKey& key, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", input, &report->fault,
                          [&] { return EmbedFile(input, output, bytes, key, report); });
}

int KeyedEmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out, const std::string& bytes,
                            const keyed::SecretKey& key, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault,
                          [&] { return EmbedPixels(pixels, bgr, out, bytes, key, report); });
}

}  // namespace lumisign
