#include <cstdio>
#include <exception>
#include <new>

#include <opencv2/core/types_c.h>

#include "engine/fast_block_code.h"
#include "engine/fast_message_plane.h"
#include "engine/luma_bands.h"
#include "engine/parallel_rows.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "engine/result_codes.h"
#include "engine/row_view.h"
#include "image/image_io.h"

namespace lumisign {
namespace {

int Embed(const char* input, const char* output, const char* bits) {
    if (!CanOpenForReading(input)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(input, &image); error != 0) {
        return error;
    }
    Imshow1(image.slot(), "original image");

    const long long pixels = static_cast<long long>(image.get()->width) * image.get()->height;
    const int length = findend(bits);
    if (pixels - 33 < length) {
        return kMessageTooLong;
    }

    // The watermark is written into the loaded image's own pixels: its grey
    // values, or its colours band by band through their luma.
    const int channels = image.get()->nChannels;
    if (channels == 1) {
        RowView working;
        working.Reset(image.get());
        // The block code covers bits 7..2 only, so the message plane may follow it.
        EmbedBlockCodesParallel(working.mat());
        EmbedMessagePlaneFast(working.mat(), bits, length);
    } else if (channels == 3) {
        const std::size_t cols = static_cast<std::size_t>(image.get()->width);
        // The colour conversion rounds and clips: every pixel is corrected to
        // convert back to exactly the luma that carries the watermark.
        ForEachLumaBand(image.get(), MergeBack::Corrected, [&](BMAT* band, int firstRow) {
            EmbedBlockCodeRows(band, 0, band->rows / kBlockSize);
            EmbedMessagePlaneRows(band, bits, length, firstRow * cols);
        });
    } else {
        return kBadChannels;
    }
    Imshow1(image.slot(), "watermarked image");
    return SaveImageChecked(output, image.get()) == 0 ? kEmbedOk : kCannotWrite;
}

}  // namespace
}  // namespace lumisign

int EmbedWatermark(const char* input, const char* output, const char* bits) {
    try {
        return lumisign::Embed(input, output, bits);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory while watermarking %s\n", input);
        return lumisign::kImageTooLarge;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return lumisign::kNotAnImage;
    } catch (...) {
        std::fprintf(stderr, "unexpected failure while watermarking %s\n", input);
        return lumisign::kNotAnImage;
    }
}
