#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

#include "engine/diag.h"
#include "engine/fast_block_code.h"
#include "engine/fast_message_plane.h"
#include "engine/luma_bands.h"
#include "engine/parallel_rows.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "engine/result_codes.h"
#include "engine/row_view.h"
#include "image/preview.h"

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

int Detect(const char* path, std::string* message, DetectReport* report) {
    if (!CanOpenForReading(path)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(path, &image); error != 0) {
        return error;
    }
    // The working matrix lives in the loaded image where it can: a grey image
    // is its own matrix and its own tamper map. A colour image's luma replaces
    // its colours when nobody will see the map, else it goes to a matrix of
    // its own and is merged back into the colours to make the map.
    const int channels = image.get()->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    const bool colour = channels == 3;
    const bool mapWanted = !colour || PreviewWatched() || (report != nullptr && report->keepMap);
    RowView view;
    MatrixHolder luma;
    BMAT* working = nullptr;
    std::vector<BlockPos> painted;
    if (!colour) {
        view.Reset(image.get());
        working = view.mat();
        MarkAlteredBlocksParallel(working, &painted);
    } else if (!mapWanted) {
        // Each band is verified while its luma is fresh in the cache; the
        // lists, kept per band, join in raster order.
        std::vector<std::vector<BlockPos>> found(image.get()->height / kBlockSize + 1);
        LumaOverRows(image.get(), &view, [&](BMAT* band, int firstRow) {
            MarkAlteredBlockRows(view.mat(), firstRow / kBlockSize,
                                 (firstRow + band->rows) / kBlockSize,
                                 &found[firstRow / kBlockSize]);
        });
        working = view.mat();
        for (const std::vector<BlockPos>& blocks : found) {
            painted.insert(painted.end(), blocks.begin(), blocks.end());
        }
    } else {
        CreateBMAT(luma.slot(), image.get()->height, image.get()->width);
        if (!luma.usable()) {
            return kImageTooLarge;
        }
        ExtractLuma(image.get(), luma.get());
        working = luma.get();
        MarkAlteredBlocksParallel(working, &painted);
        MergeLuma(image.get(), working);
    }
    if (report != nullptr) {
        report->blockRows = working->rows / 8;
        report->blockCols = working->cols / 8;
        report->altered = painted;
        if (report->keepMap) {
            report->map = cv::cvarrToMat(image.get()).clone();
        }
    }
    if (mapWanted) {
        Imshow1(image.slot(), "watermarked image");
    }

    // The message is read from the painted matrix, as the tamper map shows it.
    return ExtractMessagePlaneFast(working, message) == 0 ? kDetectOk : kNoEndMarker;
}

// No exception leaves a pipeline.
int GuardedDetect(const char* path, std::string* message, DetectReport* report) {
    try {
        return Detect(path, message, report);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "out of memory while checking %s\n", path);
        return kImageTooLarge;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kNotAnImage;
    } catch (...) {
        std::fprintf(stderr, "unexpected failure while checking %s\n", path);
        return kNotAnImage;
    }
}

}  // namespace
}  // namespace lumisign

int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report) {
    std::string message;
    const int result = lumisign::GuardedDetect(path, &message, report);
    if (result != lumisign::kDetectOk) {
        return result;
    }
    if (message.size() >= capacity) {
        return lumisign::kBufferTooSmall;
    }
    std::memcpy(bits, message.c_str(), message.size() + 1);
    lumisign::Echo(message);
    return result;
}

int DetectWatermark(const char* path, std::string* bits, lumisign::DetectReport* report) {
    std::string message;
    const int result = lumisign::GuardedDetect(path, &message, report);
    if (result == lumisign::kDetectOk) {
        *bits = std::move(message);
        lumisign::Echo(*bits);
    }
    return result;
}
