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
    fault->Record("keyed watermark failed for '%s': %s", path, detail.c_str());
    return kNotAnImage;
}

// Everything between loading and saving, on the image's own pixels; where
// names the image in a fault. Returns 0 when the image is marked.
int Mark(IplImage** image, const char* where, const std::string& bytes, const keyed::SecretKey& key,
         bool previews, EmbedReport* report) {
    ShowPreview(image, "original image", previews);
    const IplImage* loaded = *image;
    report->width = loaded->width;
    report->height = loaded->height;
    report->capacity =
        static_cast<long long>(keyed::KeyedCapacity(loaded->height, loaded->width)) * 8;
    if (report->capacity < static_cast<long long>(bytes.size()) * 8) {
        return kMessageTooLong;
    }
    if (loaded->nChannels != 1 && loaded->nChannels != 3) {
        return kBadChannels;
    }
    // The watermark is written into the image's own pixels.
    cv::Mat pixels = cv::cvarrToMat(*image);
    const std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    const keyed::KeyedEmbedResult embedded = keyed::KeyedEmbedInPlace(pixels, message, key);
    if (const int error = Refused(embedded.status, embedded.detail, where, &report->fault);
        error != 0) {
        return error;
    }
    ShowPreview(image, "watermarked image", previews);
    return 0;
}

int Embed(const char* input, const char* output, const std::string& bytes,
          const keyed::SecretKey& key, const EmbedOptions& options, EmbedReport* report) {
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
    // The tags cover the colour channels only: an alpha plane carried beside
    // them unsigned could be edited without any block failing.
    if (!aside.alpha.empty()) {
        report->fault.Record(
            "'%s' has an alpha channel, and the keyed scheme cannot sign an "
            "alpha channel",
            input);
        return kBadChannels;
    }
    if (const int error = Mark(image.slot(), input, bytes, key, options.previews, report);
        error != 0) {
        return error;
    }
    return SaveImageWhole(output, image.get(), aside, &report->fault) == 0 ? kEmbedOk
                                                                           : kCannotWrite;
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

int Check(IplImage** image, const char* where, const DetectOptions& options,
          const keyed::SecretKey& key, keyed::KeyedReport* keyed, DetectReport* report) {
    const int channels = (*image)->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    cv::Mat pixels = cv::cvarrToMat(*image);
    report->width = pixels.cols;
    report->height = pixels.rows;
    *keyed = keyed::KeyedVerify(pixels, key);
    if (const int error = Refused(keyed->status, keyed->detail, where, &report->fault);
        error != 0) {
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
        ShowPreview(image, "watermarked image", options.previews);
    }
    // An empty message cannot be signed, so an empty one was not read.
    return keyed->message.empty() ? kNoEndMarker : kDetectOk;
}

int Detect(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
           keyed::KeyedReport* keyed, DetectReport* report) {
    if (!CanOpenForReading(path, &report->fault)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(path, &image, &report->fault); error != 0) {
        return error;
    }
    return Check(image.slot(), path, options, key, keyed, report);
}

// Pixels the scheme cannot take: not 8-bit, or not a plain 2-D image.
int PixelsRefused(const cv::Mat& image) {
    return image.depth() != CV_8U || image.dims != 2 ? kBadChannels : 0;
}

}  // namespace

int KeyedEmbedImage(const char* input, const char* output, const std::string& bytes,
                    const keyed::SecretKey& key, EmbedReport* report,
                    const EmbedOptions& options) noexcept {
    return StopExceptions("watermarking", input, &report->fault,
                          [&] { return Embed(input, output, bytes, key, options, report); });
}

int KeyedDetectImage(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
                     keyed::KeyedReport* keyed, DetectReport* report) noexcept {
    return StopExceptions("checking", path, &report->fault,
                          [&] { return Detect(path, options, key, keyed, report); });
}

int KeyedEmbedPixels(cv::Mat& image, const std::string& bytes, const keyed::SecretKey& key,
                     EmbedReport* report) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault, [&] {
        if (const int error = PixelsRefused(image); error != 0) {
            return error;
        }
        IplImage header = cvIplImage(image);
        IplImage* view = &header;
        const int error = Mark(&view, "the pixels", bytes, key, false, report);
        return error != 0 ? error : kEmbedOk;
    });
}

bool KeyedHeaderInFile(const char* path) noexcept {
    Fault ignored;
    const int found = StopExceptions("checking", path, &ignored, [&] {
        ImageHolder image;
        if (LoadInput(path, &image, &ignored) != 0) {
            return 0;
        }
        return keyed::CarriesKeyedHeader(cv::cvarrToMat(*image.slot())) ? 1 : 0;
    });
    return found == 1;
}

int KeyedDetectPixels(cv::Mat& image, const DetectOptions& options, const keyed::SecretKey& key,
                      keyed::KeyedReport* keyed, DetectReport* report) noexcept {
    return StopExceptions("checking", "the pixels", &report->fault, [&] {
        if (const int error = PixelsRefused(image); error != 0) {
            return error;
        }
        IplImage header = cvIplImage(image);
        IplImage* view = &header;
        DetectOptions quiet = options;
        quiet.previews = false;
        return Check(&view, "the pixels", quiet, key, keyed, report);
    });
}

}  // namespace lumisign
