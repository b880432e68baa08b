#include "engine/keyed/keyed_scheme.h"

#include <memory>
#include <string>
#include <utility>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "engine/band_checking.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_checking.h"
#include "engine/keyed/keyed_conclusion.h"
#include "engine/keyed/v1_scheme.h"
#include "engine/keyed/v2_first_pass.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_scheme.h"
#include "engine/keyed/v2_verdict.h"

namespace lumisign::keyed {
namespace {

// Version 2 signs 8-bit images of 1 to 4 channels, alpha included.
bool SupportedByV2(const cv::Mat& image) {
    // The test of dims comes with the others because OpenCV sets rows and cols to -1 in a matrix
    // of more than two dimensions.
    return !image.empty() && image.dims == 2 && image.depth() == CV_8U && image.channels() >= 1 &&
           image.channels() <= 4;
}

KeyedEmbedResult EmbedV2(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                         const SecretKey& key, const ImageId* fixedId) {
    if (!SupportedByV2(image)) {
        return KeyedEmbedRefusal(KeyedStatus::kUnsupportedImage,
                                 "only images of 8-bit samples with 1 to 4 channels can be signed");
    }
    // sodium_init returns 1 when the library has already started, so only a negative result is a
    // failure and each signing can call it again.
    if (sodium_init() < 0) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError, "the crypto library cannot start");
    }
    KeyedEmbedResult result;
    result.image_id = DrawImageId(fixedId);
    // Assigning a Mat shares its pixels, so in place v2::Embed writes into the caller's image;
    // otherwise clone gives it pixels of its own to write.
    cv::Mat out = inPlace ? image : image.clone();
    result.status = v2::Embed(out, message, key, result.image_id, &result.detail);
    // The image is handed over only on success; after a refusal result.image stays empty, even
    // when the signing was to be in place.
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
    // A 2-channel image gives false here, although SupportedByV2 lets one be signed.
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        return false;
    }
    // Signs of either version are enough, and version 1 is looked for only when the version 2
    // locators do not show.
    if (v2::CarriesLocators(image, rgbOrder)) {
        return true;
    }
    return v1::CarriesHeader(image, rgbOrder);
}

KeyedReport KeyedVerifyBands(ImageBands* bands, const SecretKey& key, Fault* fault) {
    KeyedReport report;
    try {
        KeyedChecking checking(key, &report, "the image");
        DetectReport checked;
        CheckImage(bands, &checking, &checked);
        fault->Append(checked.fault);
        if (!checking.stopped()) {
            report.status = KeyedStatus::kUnreadable;
            report.detail = checking.firstReadDone() ? "the image could not be read again"
                                                     : "the image could not be read";
        }
        return report;
    } catch (...) {
        report = KeyedReport();
        report.status = KeyedStatus::kInternalError;
        report.detail = "out of memory or image library failure";
        return report;
    }
}

KeyedReport KeyedVerify(const cv::Mat& image, const SecretKey& key,
                        const std::vector<DisplayItem>& display) {
    if (!SupportedByV2(image)) {
        KeyedReport report;
        report.status = KeyedStatus::kUnsupportedImage;
        report.detail = "only images of 8-bit samples with 1 to 4 channels can be verified";
        return report;
    }
    try {
        // Alpha, where there is one, is the last channel.
        cv::Mat colours = image;
        cv::Mat alpha;
        if (image.channels() == 2 || image.channels() == 4) {
            colours.create(image.rows, image.cols, CV_8UC(image.channels() - 1));
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&image, 1, &colours, 1, pairs,
                            static_cast<std::size_t>(image.channels() - 1));
            cv::extractChannel(image, alpha, image.channels() - 1);
        }
        ImageExtras extras;
        extras.display = display;
        const std::unique_ptr<ImageBands> bands = WholeBands(colours, alpha, std::move(extras));
        Fault ignored;  // an image in memory is never read again in vain
        return KeyedVerifyBands(bands.get(), key, &ignored);
    } catch (...) {
        KeyedReport report;
        report.status = KeyedStatus::kInternalError;
        report.detail = "out of memory or image library failure";
        return report;
    }
}

}  // namespace lumisign::keyed
