/*
 * Checks an image for altered blocks and reads its message, from a file or from pixels in memory.
 * Both routes end in Check, which verifies the blocks, fills the report and only then reads the
 * message from the verified plane. The file route first makes sure that the path opens and the
 * image loads. The DetectWatermark forms run the file route with the column parity scheme, print
 * its fault and echo a message that was found.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <opencv2/core/core_c.h>
#include <opencv2/core/mat.hpp>

#include "base/diag.h"
#include "base/result_codes.h"
#include "engine/band_driver.h"
#include "engine/column_parity_scheme.h"
#include "engine/pipeline.h"
#include "engine/pipeline_common.h"
#include "image/preview.h"

namespace lumisign {

namespace {

// Verification, the map and the message on a loaded image's own pixels.
int Check(IplImage** image, const DetectOptions& options, const Scheme& scheme,
          std::string* message, DetectReport* report) {
    const int channels = (*image)->nChannels;
    if (channels != 1 && channels != 3) {
        return kBadChannels;
    }
    // The working plane lives in the loaded image where it can (band_driver.h);
    // a grey image is its own tamper map, so it is always shown.
    const bool keepMap = options.keepMap || report->keepMap;
    // Keeping the map implies making it, because the kept copy is taken from the image after
    // VerifyBands.
    const bool map = channels == 1 || options.map || keepMap;
    VerifiedPlane verified;
    if (const int error = VerifyBands(*image, scheme, map, &verified); error != 0) {
        return error;
    }
    report->width = verified.plane->cols;
    report->height = verified.plane->rows;
    report->blockRows = verified.plane->rows / kBlockSize;
    report->blockCols = verified.plane->cols / kBlockSize;
    // The blocks are handed over before the message is read, so the report has them even when the
    // result is kNoEndMarker.
    report->altered = std::move(verified.altered);
    if (keepMap) {
        // cvarrToMat only wraps the image's pixels; the clone gives the report its own, which
        // outlast the image.
        report->map = cv::cvarrToMat(*image).clone();
    }
    if (map) {
        ShowPreview(image, "watermarked image", options.previews);
    }
    // The message is read from the painted plane, as the tamper map shows it.
    return scheme.ReadMessage(verified.plane, message) ? kDetectOk : kNoEndMarker;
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
