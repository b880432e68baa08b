#include <opencv2/core/types_c.h>

#include "base/result_codes.h"
#include "engine/band_driver.h"
#include "engine/column_parity_scheme.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "image/image_io.h"

namespace lumisign {

namespace {

int Embed(const char* input, const char* output, const char* bits, int length, const Scheme& scheme,
          EmbedReport* report) {
    if (!CanOpenForReading(input)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(input, &image, &report->fault); error != 0) {
        return error;
    }
    Imshow1(image.slot(), "original image");
    report->width = image.get()->width;
    report->height = image.get()->height;

    const long long pixels = static_cast<long long>(image.get()->width) * image.get()->height;
    report->capacity = scheme.Capacity(pixels);
    if (report->capacity < length) {
        return kMessageTooLong;
    }
    const int channels = image.get()->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    // The watermark is written into the loaded image's own pixels.
    EmbedBands(image.get(), scheme, bits, length);
    Imshow1(image.slot(), "watermarked image");
    return SaveImageChecked(output, image.get(), &report->fault) == 0 ? kEmbedOk : kCannotWrite;
}

}  // namespace

int EmbedImage(const char* input, const char* output, const char* bits, int bitCount,
               const Scheme& scheme, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", input, &report->fault,
                          [&] { return Embed(input, output, bits, bitCount, scheme, report); });
}

}  // namespace lumisign

int EmbedWatermark(const char* input, const char* output, const char* bits) {
    lumisign::EmbedReport report;
    const int result = lumisign::EmbedImage(input, output, bits, findend(bits),
                                            lumisign::ColumnParityScheme(), &report);
    lumisign::PrintFault(report.fault);
    return result;
}
