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
#include "engine/band_loop.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_refusal.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/pipeline_common.h"
#include "image/band_io.h"
#include "image/image_io.h"

namespace lumisign {
namespace {

constexpr int kBlock = 8;

// Signs the block rows of band (image rows from firstRow), split over the
// second thread where there is one.
void SignSplit(const keyed::v2::BandSigner& signer, SecondThread* second, cv::Mat& band,
               int firstRow) {
    const int blocks = band.rows / kBlock;
    const int firstBlock = firstRow / kBlock;
    if (second != nullptr && blocks >= 2) {
        const int middle = firstBlock + blocks / 2;
        second->Both([&](int half) {
            if (half == 0) {
                signer.SignRows(band, firstRow, firstBlock, middle);
            } else {
                signer.SignRows(band, firstRow, middle, firstBlock + blocks);
            }
        });
    } else {
        signer.SignRows(band, firstRow, firstBlock, firstBlock + blocks);
    }
}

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

// Signs every band from reader into writer: the colours with the alpha plane
// as their last channel, which is signed and goes out unchanged.
int SignBands(BandReader* reader, BandWriter* writer, const keyed::v2::BandSigner& signer,
              Fault* fault) {
    const std::unique_ptr<SecondThread> second =
        SecondThreadFor(static_cast<long long>(reader->height()) * reader->width());
    const int error = ForEachBand(reader, second.get(), fault, [&](Band* band, int first) {
        cv::Mat samples = keyed::WithAlpha(band->pixels, band->alpha);
        SignSplit(signer, second.get(), samples, first);
        if (!band->alpha.empty()) {
            keyed::ColoursBack(samples, band->pixels);
        }
        return writer->Write(band->pixels, band->alpha, fault) ? 0 : kCannotWrite;
    });
    if (error != 0) {
        return error;
    }
    return writer->Finish(reader->extras(), fault) ? kEmbedOk : kCannotWrite;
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
    return SignBands(reader.get(), writer.get(), signer, &report->fault);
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
    const std::unique_ptr<BandReader> reader = PixelBandReader(pixels, bgr);
    const std::unique_ptr<BandWriter> writer = PixelBandWriter(out, bgr);
    return SignBands(reader.get(), writer.get(), signer, &report->fault);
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
