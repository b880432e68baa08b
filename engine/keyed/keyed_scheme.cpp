#include "engine/keyed/keyed_scheme.h"

#include <string>
#include <utility>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "engine/keyed/v1_scheme.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_scheme.h"

namespace lumisign::keyed {
namespace {

// Version 2 signs 8-bit images of 1 to 4 channels, alpha included.
bool SupportedByV2(const cv::Mat& image) {
    return !image.empty() && image.dims == 2 && image.depth() == CV_8U && image.channels() >= 1 &&
           image.channels() <= 4;
}

KeyedEmbedResult EmbedV2(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                         const SecretKey& key, const ImageId* fixedId) {
    if (!SupportedByV2(image)) {
        return KeyedEmbedRefusal(KeyedStatus::kUnsupportedImage,
                                 "only images of 8-bit samples with 1 to 4 channels can be signed");
    }
    if (sodium_init() < 0) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError, "the crypto library cannot start");
    }
    KeyedEmbedResult result;
    result.image_id = DrawImageId(fixedId);
    cv::Mat out = inPlace ? image : image.clone();
    result.status = v2::Embed(out, message, key, result.image_id, &result.detail);
    if (result.status == KeyedStatus::kOk) {
        result.image = out;
    }
    return result;
}

}  // namespace

KeyedEmbedResult KeyedEmbedRefusal(KeyedStatus status, std::string detail) {
    KeyedEmbedResult result;
    result.status = status;
    result.detail = std::move(detail);
    return result;
}

ImageId DrawImageId(const ImageId* fixed_id) {
    ImageId id{};
    if (fixed_id != nullptr) {
        id = *fixed_id;
    } else {
        randombytes_buf(id.data(), id.size());
    }
    return id;
}

std::size_t KeyedCapacity(int rows, int cols) {
    return v2::Capacity(rows, cols);
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAuthentic:
            return "authentic";
        case Verdict::kAltered:
            return "altered";
        case Verdict::kResizedOrCropped:
            return "resized_or_cropped";
        case Verdict::kNoWatermarkForKey:
            return "no_watermark_for_key";
    }
    return "no_watermark_for_key";
}

KeyedEmbedResult KeyedEmbed(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                            const SecretKey& key, const ImageId* fixed_id) {
    try {
        cv::Mat source = image;  // a header only: a copy is made before writing
        return EmbedV2(source, false, message, key, fixed_id);
    } catch (...) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError,
                                 "out of memory or image library failure");
    }
}

KeyedEmbedResult KeyedEmbedInPlace(cv::Mat& image, const std::vector<std::uint8_t>& message,
                                   const SecretKey& key, const ImageId* fixed_id) {
    try {
        return EmbedV2(image, true, message, key, fixed_id);
    } catch (...) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError,
                                 "out of memory or image library failure");
    }
}

KeyedEmbedResult KeyedEmbedV1(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                              const SecretKey& key, const ImageId* fixed_id) {
    try {
        cv::Mat source = image;
        return v1::Embed(source, false, message, key, fixed_id);
    } catch (...) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError,
                                 "out of memory or image library failure");
    }
}

bool CarriesKeyedHeader(const cv::Mat& image, bool rgbOrder) {
    const int channels = image.channels();
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        return false;
    }
    if (v2::CarriesLocators(image, rgbOrder)) {
        return true;
    }
    return v1::CarriesHeader(image, rgbOrder);
}

KeyedReport KeyedVerify(const cv::Mat& image, const SecretKey& key) {
    try {
        KeyedReport report;
        if (!SupportedByV2(image)) {
            report.status = KeyedStatus::kUnsupportedImage;
            report.detail = "only images of 8-bit samples with 1 to 4 channels can be verified";
            return report;
        }
        if (sodium_init() < 0) {
            report.status = KeyedStatus::kInternalError;
            report.detail = "the crypto library cannot start";
            return report;
        }
        if (v2::Verify(image, key, &report)) {
            return report;
        }
        if (image.channels() == 1 || image.channels() == 3) {
            return v1::Verify(image, key);
        }
        // Version 1 never signed alpha: a version 1 image that has one now
        // was re-encoded, and what the alpha hides was never checked.
        cv::Mat colours;
        const int from[] = {0, 0, 1, 1, 2, 2};
        colours.create(image.rows, image.cols, image.channels() == 2 ? CV_8UC1 : CV_8UC3);
        cv::mixChannels(&image, 1, &colours, 1, from, image.channels() == 2 ? 1 : 3);
        report = v1::Verify(colours, key);
        if (report.verdict != Verdict::kNoWatermarkForKey) {
            report.verdict = Verdict::kAltered;
            report.detail =
                "an alpha channel was added to a version 1 image, which cannot sign one";
        }
        return report;
    } catch (...) {
        KeyedReport report;
        report.status = KeyedStatus::kInternalError;
        report.detail = "out of memory or image library failure";
        return report;
    }
}

}  // namespace lumisign::keyed
