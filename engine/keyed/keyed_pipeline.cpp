#include "engine/keyed/keyed_pipeline.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/block_code.h"
#include "engine/pipeline_common.h"
#include "image/image_io.h"

namespace lumisign {

namespace {

// The scheme's refusals in the pipelines' codes; the detail names the image.
int Refused(keyed::KeyedStatus status, const std::string& detail, const char* path, Fault* fault) {
    switch (status) {
        case keyed::KeyedStatus::kOk:
            return 0;
        case keyed::KeyedStatus::kUnsupportedImage:
            return kBadChannels;
        case keyed::KeyedStatus::kImageTooSmall:
        case keyed::KeyedStatus::kMessageTooLong:
            return kMessageTooLong;
        case keyed::KeyedStatus::kInternalError:
            break;
    }
    fault->Record("keyed watermark failed for %s: %s", path, detail.c_str());
    return kNotAnImage;
}

int Embed(const char* input, const char* output, const std::string& bytes,
          const keyed::SecretKey& key, EmbedReport* report) {
    if (!CanOpenForReading(input)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(input, &image, &report->fault); error != 0) {
        return error;
    }
    Imshow1(image.slot(), "original image");
    const IplImage* loaded = image.get();
    report->capacity =
        static_cast<long long>(keyed::KeyedCapacity(loaded->height, loaded->width)) * 8;
    if (report->capacity < static_cast<long long>(bytes.size()) * 8) {
        return kMessageTooLong;
    }
    if (loaded->nChannels != 1 && loaded->nChannels != 3) {
        return kBadChannels;
    }
    // The watermark is written into the loaded image's own pixels.
    cv::Mat pixels = cv::cvarrToMat(image.get());
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    const keyed::KeyedEmbedResult embedded = keyed::KeyedEmbedInPlace(pixels, message, key);
    if (const int error = Refused(embedded.status, embedded.detail, input, &report->fault);
        error != 0) {
        return error;
    }
    Imshow1(image.slot(), "watermarked image");
    return SaveImageChecked(output, image.get(), &report->fault) == 0 ? kEmbedOk : kCannotWrite;
}

void PaintFailed(cv::Mat& image, const keyed::KeyedReport& keyed) {
    for (int i = 0; i < keyed.block_rows; ++i) {
        for (int j = 0; j < keyed.block_cols; ++j) {
            if (keyed.failed[static_cast<std::size_t>(i) * keyed.block_cols + j] != 0) {
                const cv::Rect area(keyed.grid_x + j * kBlockSize, keyed.grid_y + i * kBlockSize,
                                    kBlockSize, kBlockSize);
                image(area).setTo(cv::Scalar::all(255));
            }
        }
    }
}

int Detect(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
           keyed::KeyedReport* keyed, DetectReport* report) {
    if (!CanOpenForReading(path)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(path, &image, &report->fault); error != 0) {
        return error;
    }
    const int channels = image.get()->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    cv::Mat pixels = cv::cvarrToMat(image.get());
    *keyed = keyed::KeyedVerify(pixels, key);
    if (const int error = Refused(keyed->status, keyed->detail, path, &report->fault); error != 0) {
        return error;
    }
    if (keyed->verdict == keyed::Verdict::kNoWatermarkForKey) {
        return kNoEndMarker;
    }
    report->blockRows = keyed->block_rows;
    report->blockCols = keyed->block_cols;
    for (int i = 0; i < keyed->block_rows; ++i) {
        for (int j = 0; j < keyed->block_cols; ++j) {
            if (keyed->failed[static_cast<std::size_t>(i) * keyed->block_cols + j] != 0) {
                report->altered.push_back(BlockPos{i, j});
            }
        }
    }
    // As for the default scheme: a grey image is its own map, so it is always shown.
    const bool keepMap = options.keepMap || report->keepMap;
    if (channels == 1 || options.map || keepMap) {
        PaintFailed(pixels, *keyed);
        if (keepMap) {
            report->map = pixels.clone();
        }
        Imshow1(image.slot(), "watermarked image");
    }
    // An empty message cannot be signed, so an empty one was not read.
    return keyed->message.empty() ? kNoEndMarker : kDetectOk;
}

}  // namespace

int KeyedEmbedImage(const char* input, const char* output, const std::string& bytes,
                    const keyed::SecretKey& key, EmbedReport* report) noexcept {
    return StopExceptions("watermarking", input, &report->fault,
                          [&] { return Embed(input, output, bytes, key, report); });
}

int KeyedDetectImage(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
                     keyed::KeyedReport* keyed, DetectReport* report) noexcept {
    return StopExceptions("checking", path, &report->fault,
                          [&] { return Detect(path, options, key, keyed, report); });
}

}  // namespace lumisign
