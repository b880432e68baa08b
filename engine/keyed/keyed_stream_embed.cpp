// Keyed embedding of a file that streams: read a band, sign it, write it, so
// that memory stays at a band or two whatever the image's size.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "base/second_thread.h"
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

int Embed(const char* input, const char* output, const std::string& bytes,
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
    report->width = cols;
    report->height = rows;
    report->capacity = static_cast<long long>(keyed::KeyedCapacity(rows, cols)) * 8;
    if (report->capacity < static_cast<long long>(bytes.size()) * 8) {
        return kMessageTooLong;
    }
    if (sodium_init() < 0) {
        return KeyedRefusal(keyed::KeyedStatus::kInternalError, "the crypto library cannot start",
                            input, &report->fault);
    }
    keyed::ImageId id{};
    randombytes_buf(id.data(), id.size());
    keyed::v2::BandSigner signer;
    std::string detail;
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    if (const int error =
            KeyedRefusal(signer.Start(rows, cols, channels, message, key, id, &detail), detail,
                         input, &report->fault);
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
    const std::unique_ptr<SecondThread> second =
        SecondThreadFor(static_cast<long long>(rows) * cols);
    const int bandRows = BandRowsFor(cols);
    cv::Mat pixels;
    cv::Mat alphaPlane;
    for (int first = 0; first < rows;) {
        // Whole block rows; the strip below the last one joins its band, since
        // the last block row's tags cover it.
        int count = std::min(bandRows, rows - first);
        if (rows - (first + count) < kBlock) {
            count = rows - first;
        }
        pixels.create(count, cols, CV_8UC(reader->channels()));
        if (alpha) {
            alphaPlane.create(count, cols, CV_8UC1);
        }
        if (!reader->ReadShared(&pixels, alpha ? &alphaPlane : nullptr, second.get(),
                                &report->fault)) {
            return kNotAnImage;
        }
        // Alpha is signed as the last channel and never changed.
        cv::Mat samples = keyed::WithAlpha(pixels, alphaPlane);
        const int blocks = count / kBlock;
        const int firstBlock = first / kBlock;
        if (second != nullptr && blocks >= 2) {
            second->Both([&](int half) {
                const int middle = firstBlock + blocks / 2;
                if (half == 0) {
                    signer.SignRows(samples, first, firstBlock, middle);
                } else {
                    signer.SignRows(samples, first, middle, firstBlock + blocks);
                }
            });
        } else {
            signer.SignRows(samples, first, firstBlock, firstBlock + blocks);
        }
        if (alpha) {
            keyed::ColoursBack(samples, pixels);
        }
        if (!writer->Write(pixels, alphaPlane, &report->fault)) {
            return kCannotWrite;
        }
        first += count;
    }
    if (!reader->Finish(&report->fault)) {
        return kNotAnImage;
    }
    return writer->Finish(reader->extras(), &report->fault) ? kEmbedOk : kCannotWrite;
}

}  // namespace

int KeyedStreamEmbedFile(const char* input, const char* output, const std::string& bytes,
                         const keyed::SecretKey& key, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", input, &report->fault,
                          [&] { return Embed(input, output, bytes, key, report); });
}

}  // namespace lumisign
