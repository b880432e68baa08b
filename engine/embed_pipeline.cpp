#include <opencv2/core/types_c.h>

#include "base/result_codes.h"
#include "engine/band_driver.h"
#include "engine/column_parity_scheme.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "image/image_io.h"

namespace lumisign {

namespace {

// Everything between loading and saving, on the image's own pixels. Returns 0
// when the image is marked, else the pipeline's failure code.
int Mark(IplImage** image, const char* bits, int length, const Scheme& scheme, bool previews,
         EmbedReport* report) {
    ShowPreview(image, "original image", previews);
    report->width = (*image)->width;
    report->height = (*image)->height;

    // One factor is widened before multiplying: 50000 by 50000 pixels is 2500000000, more than a
    // 32-bit int holds.
    const long long pixels = static_cast<long long>((*image)->width) * (*image)->height;
    // The capacity is stored before the test, so a caller told that the message is too long can
    // read the limit from the report. With the column parity scheme, 64 by 64 pixels give 4096 -
    // 33 = 4063 bits. A tiny image gives a negative number, which refuses even an empty message.
    report->capacity = scheme.Capacity(pixels);
    if (report->capacity < length) {
        return kMessageTooLong;
    }
    const int channels = (*image)->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    EmbedBands(*image, scheme, bits, length);
    ShowPreview(image, "watermarked image", previews);
    return 0;
}

int Embed(const char* input, const char* output, const char* bits, int length, const Scheme& scheme,
          const EmbedOptions& options, EmbedReport* report) {
    if (!CanOpenForReading(input, &report->fault)) {
        return kCannotOpen;
    }
    ImageHolder image;
    ImageAside aside;
    int error = kNotAnImage;
    *image.slot() = LoadImageWhole(input, &error, &report->fault, &aside);
    if (image.get() == nullptr) {
        return error;
    }
    // The alpha plane goes out beside the marked pixels, or nothing does.
    if (!aside.alpha.empty() && !OutputKeepsAlpha(output, input, &report->fault)) {
        report->alphaRefused = true;
        return kBadChannels;
    }
    // The watermark is written into the loaded image's own pixels.
    if (const int error = Mark(image.slot(), bits, length, scheme, options.previews, report);
        error != 0) {
        return error;
    }
    return SaveImageWhole(output, image.get(), aside, &report->fault) == 0 ? kEmbedOk
                                                                           : kCannotWrite;
}

}  // namespace

int EmbedImage(const char* input, const char* output, const char* bits, int bitCount,
               const Scheme& scheme, EmbedReport* report, const EmbedOptions& options) noexcept {
    return StopExceptions("watermarking", input, &report->fault, [&] {
        return Embed(input, output, bits, bitCount, scheme, options, report);
    });
}

int EmbedPixels(cv::Mat& image, const char* bits, int bitCount, const Scheme& scheme,
                EmbedReport* report) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault, [&] {
        if (image.depth() != CV_8U || image.dims != 2) {
            return kBadChannels;
        }
        // Only a header is made here, over the matrix's own pixels, so the caller's image itself
        // is marked.
        IplImage header = cvIplImage(image);
        IplImage* view = &header;
        const int error = Mark(&view, bits, bitCount, scheme, false, report);
        // Mark reports success as 0, which is turned into kEmbedOk so that both routes answer with
        // the same code.
        return error != 0 ? error : kEmbedOk;
    });
}

}  // namespace lumisign

int EmbedWatermark(const char* input, const char* output, const char* bits) {
    lumisign::EmbedReport report;
    const int result = lumisign::EmbedImage(input, output, bits, findend(bits),
                                            lumisign::ColumnParityScheme(), &report);
    // Of the report only the fault is used here; the size and the capacity are dropped with it.
    lumisign::PrintFault(report.fault);
    return result;
}
