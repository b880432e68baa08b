#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

#include "base/diag.h"
#include "base/result_codes.h"
#include "engine/band_checking.h"
#include "engine/column_parity_scheme.h"
#include "engine/default_checking.h"
#include "engine/image_bands.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "image/preview.h"

namespace lumisign {

namespace {

// Verification, the map and the message on a loaded image's own pixels,
// through the check seam with the image as its one band.
int Check(IplImage** image, const DetectOptions& options, const Scheme& scheme,
          std::string* message, DetectReport* report) {
    const int channels = (*image)->nChannels;
    // A grey image is its own tamper map, so it is always shown.
    const bool keepMap = options.keepMap || report->keepMap;
    const bool map = channels == 1 || options.map || keepMap;
    DefaultCheckAsk ask;
    ask.use = DefaultCheckAsk::Use::kInPlace;
    ask.paintMap = map;
    DefaultChecking checking(scheme, ask, message);
    const int result = CheckImage(WholeBands(cv::cvarrToMat(*image)).get(), &checking, report);
    if (result != kDetectOk && result != kNoEndMarker) {
        return result;
    }
    if (keepMap) {
        report->map = cv::cvarrToMat(*image).clone();
    }
    if (map) {
        ShowPreview(image, "watermarked image", options.previews);
    }
    return result;
}

int Detect(const char* path, const DetectOptions& options, const Scheme& scheme,
           std::string* message, DetectReport* report) {
    if (!CanOpenForReading(path, &report->fault)) {
        return kCannotOpen;
    }
    ImageHolder image;
    if (const int error = LoadInput(path, &image, &report->fault); error != 0) {
        return error;
    }
    return Check(image.slot(), options, scheme, message, report);
}

// The classic forms: the map when a preview would be seen, faults on standard error.
int ClassicDetect(const char* path, std::string* message, DetectReport* report) {
    // The caller may pass no report, but the pipeline writes its fault and sizes somewhere in any
    // case, so a local one takes its place.
    DetectReport local;
    DetectReport* into = report != nullptr ? report : &local;
    DetectOptions options;
    options.map = PreviewWatched();
    const int result = DetectImage(path, options, ColumnParityScheme(), message, into);
    PrintFault(into->fault);
    return result;
}

}  // namespace

void EchoMessage(const std::string& message) {
    FILE* out = DiagStream();
    std::fwrite(message.data(), 1, message.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    std::fputc('\n', out);
    std::fflush(out);
}

int DetectImage(const char* path, const DetectOptions& options, const Scheme& scheme,
                std::string* message, DetectReport* report) noexcept {
    return StopExceptions("checking", path, &report->fault,
                          [&] { return Detect(path, options, scheme, message, report); });
}

int DetectPixels(cv::Mat& image, const DetectOptions& options, const Scheme& scheme,
                 std::string* message, DetectReport* report) noexcept {
    return StopExceptions("checking", "the pixels", &report->fault, [&] {
        // Other depths and matrices of more than two dimensions are turned away before a header is
        // made for them; the number of channels is checked in Check.
        if (image.depth() != CV_8U || image.dims != 2) {
            return kBadChannels;
        }
        // The header shares the matrix's pixels, so whatever is painted through it changes the
        // caller's image.
        IplImage header = cvIplImage(image);
        IplImage* view = &header;
        DetectOptions quiet = options;
        // No preview is shown for pixels in memory, whatever the caller asked; the change is made
        // on a copy of the options.
        quiet.previews = false;
        return Check(&view, quiet, scheme, message, report);
    });
}

}  // namespace lumisign

int DetectWatermark(const char* path, char* bits, std::size_t capacity,
                    lumisign::DetectReport* report) {
    std::string message;
    const int result = lumisign::ClassicDetect(path, &message, report);
    if (result != lumisign::kDetectOk) {
        return result;
    }
    // Equality is refused too, since the closing NUL needs a place: a message of 8 characters
    // needs a capacity of 9. The caller's buffer is then left untouched.
    if (message.size() >= capacity) {
        return lumisign::kBufferTooSmall;
    }
    std::memcpy(bits, message.c_str(), message.size() + 1);
    lumisign::EchoMessage(message);
    return result;
}

int DetectWatermark(const char* path, std::string* bits, lumisign::DetectReport* report) {
    std::string message;
    const int result = lumisign::ClassicDetect(path, &message, report);
    // On any other result the caller's string keeps its old value.
    if (result == lumisign::kDetectOk) {
        *bits = std::move(message);
        lumisign::EchoMessage(*bits);
    }
    return result;
}
