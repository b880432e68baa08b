#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

#include "engine/diag.h"
#include "engine/fast_block_code.h"
#include "engine/fast_message_plane.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "engine/result_codes.h"

namespace lumisign {
namespace {

void Echo(const std::string& message) {
    FILE* out = DiagStream();
    std::fwrite(message.data(), 1, message.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    std::fputc('\n', out);
    std::fflush(out);
}

int Detect(const char* path, char* bits, std::size_t capacity, DetectReport* report) {
    if (!CanOpenForReading(path)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(path, &image); error != 0) {
        return error;
    }
    MatrixHolder working;
    ImageHolder ycrcb;
    if (const int error = MakeWorkingMatrix(image.get(), &working, &ycrcb); error != 0) {
        return error;
    }

    std::vector<BlockPos> painted;
    MarkAlteredBlocksFast(working.get(), &painted);
    const bool colour = image.get()->nChannels != 1;
    ImageHolder map;
    RebuildImage(&working, &ycrcb, colour, &map);
    if (map.get() == nullptr) {
        return kImageTooLarge;
    }
    if (report != nullptr) {
        report->blockRows = working.get()->rows / 8;
        report->blockCols = working.get()->cols / 8;
        report->altered = painted;
        if (report->keepMap) {
            report->map = cv::cvarrToMat(map.get()).clone();
        }
    }
    Imshow1(map.slot(), "watermarked image");

    // The message is read from the painted matrix, as the tamper map shows it.
    std::string message;
    if (ExtractMessagePlaneFast(working.get(), &message) != 0) {
        return kNoEndMarker;
    }
    if (message.size() >= capacity) {
        return kBufferTooSmall;
    }
    std::memcpy(bits, message.c_str(), message.size() + 1);
    Echo(message);
    return kDetectOk;
}

}  // namespace
}  // namespace lumisign

int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report) {
    try {
        return lumisign::Detect(path, bits, capacity, report);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory while checking %s\n", path);
        return lumisign::kImageTooLarge;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return lumisign::kNotAnImage;
    }
}
