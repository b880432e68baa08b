#include <cstdio>
#include <exception>
#include <new>

#include <opencv2/core/types_c.h>

#include "engine/fast_block_code.h"
#include "engine/fast_message_plane.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "engine/result_codes.h"
#include "image/image_io.h"
#include "image/luma_correction.h"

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

    MatrixHolder working;
    ImageHolder ycrcb;
    if (const int error = MakeWorkingMatrix(image.get(), &working, &ycrcb); error != 0) {
        return error;
    }
    // The block code covers bits 7..2 only, so the message plane may follow it.
    EmbedBlockCodesFast(working.get());
    EmbedMessagePlaneFast(working.get(), bits, length);

    const bool colour = image.get()->nChannels != 1;
    ImageHolder marked;
    RebuildImage(&working, &ycrcb, colour, &marked);
    if (marked.get() == nullptr) {
        return kImageTooLarge;
    }
    if (colour) {
        // The colour conversion rounds and clips: make every pixel convert back
        // to exactly the luma that carries the watermark.
        CorrectLuma(image.get(), working.get(), marked.get());
    }
    Imshow1(marked.slot(), "watermarked image");
    return SaveImageChecked(output, marked.get()) == 0 ? kEmbedOk : kCannotWrite;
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
    }
}
