// Keyed embedding band by band: a file that streams, or a caller's pixels,
// read a band at a time, signed and written, so that memory stays at a band
// or two whatever the image's size.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "base/second_thread.h"
#include "engine/band_output.h"
#include "engine/band_scheme.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_marking.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_refusal.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/v2_display.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/pipeline_common.h"
#include "engine/recovery/recovery_layout.h"
#include "engine/recovery/recovery_marking.h"
#include "image/band_io.h"
#include "image/image_io.h"

namespace lumisign {
namespace {

// Checks as the whole-image embed does, the capacity first, then the
// scheme's own refusals, and starts the signer under a fresh identifier.
int StartSigner(int rows, int cols, int channels, const std::string& bytes,
                const keyed::SecretKey& key, const char* where, bool recover,
                const keyed::ImageId* fixedId, const std::vector<DisplayItem>& display,
                keyed::v2::BandSigner* signer, keyed::ImageId* id, EmbedReport* report) {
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
    *id = keyed::DrawImageId(fixedId);
    std::string detail;
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    // Images whose file holds no display items keep the plain form, as
    // every image signed before there were any.
    const keyed::v2::DisplayDigest digest = keyed::v2::DigestOf(display);
    return KeyedRefusal(signer->Start(rows, cols, channels, message, key, *id, &detail,
                                      recover ? 1 : 0, display.empty() ? nullptr : &digest),
                        detail, where, &report->fault);
}

}  // namespace

int SignImageBands(ImageBands* bands, const std::function<BandWriter*()>& open,
                   const std::string& bytes, const keyed::SecretKey& key, const char* where,
                   bool recover, EmbedReport* report, const keyed::ImageId* fixedId,
                   const std::vector<DisplayItem>& display) {
    const ImageShape& shape = bands->shape();
    keyed::v2::BandSigner signer;
    keyed::ImageId id{};
    if (const int error = StartSigner(shape.rows, shape.cols, shape.channels(), bytes, key, where,
                                      recover, fixedId, display, &signer, &id, report);
        error != 0) {
        return error;
    }
    // Only once nothing is refused does an output appear.
    BandWriter* writer = nullptr;
    if (open != nullptr && (writer = open()) == nullptr) {
        return kCannotWrite;
    }
    if (!recover) {
        keyed::KeyedMarking marking(signer);
        return MarkImage(bands, &marking, writer, &report->fault);
    }
    keyed::v2::ImageIdBytes idBytes{};
    std::copy(id.begin(), id.end(), idBytes.begin());
    const recovery::Layout layout(shape.rows / 8, shape.cols / 8, shape.colours, key, idBytes,
                                  bytes.size());
    recovery::RecoveryMarking marking(&signer, layout, shape.colours);
    return MarkImage(bands, &marking, writer, &report->fault);
}

namespace {

int EmbedFile(ImageBands* bands, const char* input, const char* output, const std::string& bytes,
              const keyed::SecretKey& key, bool recover, const WriterWrap& wrap,
              EmbedReport* report) {
    std::vector<DisplayItem> display;
    if (const int refused = SignedOutputRefused(*bands, input, output, &display, report);
        refused != 0) {
        return refused;
    }
    std::unique_ptr<BandWriter> writer;
    const auto open = [&]() -> BandWriter* {
        writer = OutputWriter(*bands, output, wrap, &report->fault);
        return writer.get();
    };
    return SignImageBands(bands, open, bytes, key, input, recover, report, nullptr, display);
}

int EmbedPixels(const cv::Mat& pixels, bool bgr, cv::Mat& out, const std::string& bytes,
                const keyed::SecretKey& key, bool recover, EmbedReport* report) {
    const int channels = pixels.channels();
    if (pixels.depth() != CV_8U || pixels.dims != 2 || channels == 2 || channels > 4 ||
        out.size() != pixels.size() || out.type() != pixels.type()) {
        return kBadChannels;
    }
    const std::unique_ptr<ImageBands> bands = PixelBands(pixels, bgr);
    std::unique_ptr<BandWriter> writer;
    const auto open = [&]() -> BandWriter* {
        writer = PixelBandWriter(out, bgr);
        return writer.get();
    };
    return SignImageBands(bands.get(), open, bytes, key, "the pixels", recover, report);
}

}  // namespace

int KeyedSignFileBands(ImageBands* bands, const char* input, const char* output,
                       const std::string& bytes, const keyed::SecretKey& key, EmbedReport* report,
                       bool recover, const WriterWrap& wrap) noexcept {
    return StopExceptions("watermarking", input, &report->fault, [&] {
        return EmbedFile(bands, input, output, bytes, key, recover, wrap, report);
    });
}

int KeyedEmbedPixelsInBands(const cv::Mat& pixels, bool bgr, cv::Mat& out, const std::string& bytes,
                            const keyed::SecretKey& key, EmbedReport* report,
                            bool recover) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault, [&] {
        return EmbedPixels(pixels, bgr, out, bytes, key, recover, report);
    });
}

}  // namespace lumisign
