#include "engine/keyed/keyed_pipeline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>
#include <sodium.h>
#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/band_checking.h"
#include "engine/band_output.h"
#include "engine/block_code.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_checking.h"
#include "engine/keyed/keyed_refusal.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/pipeline_common.h"
#include "engine/recovery/parity_search.h"
#include "engine/recovery/restore.h"
#include "image/band_io.h"
#include "image/image_io.h"
#include "image/preview.h"

namespace lumisign {

namespace {

// Everything between loading and saving, on the image's own pixels (alpha,
// when there is one, beside them: the scheme never changes it, only signs
// it); where names the image in a fault. Returns 0 when the image is marked.
// display is what the output file holds that viewers apply to the picture.
int Mark(IplImage** image, const cv::Mat& alpha, const char* where, const std::string& bytes,
         const keyed::SecretKey& key, bool previews, bool recover,
         const std::vector<DisplayItem>& display, EmbedReport* report) {
    ShowPreview(image, "original image", previews);
    const IplImage* loaded = *image;
    report->width = loaded->width;
    report->height = loaded->height;
    report->capacity =
        static_cast<long long>(keyed::KeyedCapacity(loaded->height, loaded->width)) * 8;
    if (report->capacity < static_cast<long long>(bytes.size()) * 8) {
        return kMessageTooLong;
    }
    if (loaded->nChannels < 1 || loaded->nChannels > 4) {
        return kBadChannels;
    }
    // Signed where they lie, through the same driver as a file's bands; the
    // alpha plane is signed and stays as it was.
    const std::unique_ptr<ImageBands> bands = WholeBands(cv::cvarrToMat(*image), alpha);
    if (const int error = SignImageBands(bands.get(), nullptr, bytes, key, where, recover, report,
                                         nullptr, display);
        error != kEmbedOk) {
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
    // The alpha plane is signed with the colours and goes out beside them,
    // or nothing does.
    if (!aside.alpha.empty() && !OutputKeepsAlpha(output, input, &report->fault)) {
        report->alphaRefused = true;
        return kBadChannels;
    }
    std::vector<DisplayItem> display;
    if (!DisplayItemsWritten(output, aside.extras, &display, &report->fault)) {
        return kCannotWrite;
    }
    if (const int error = Mark(image.slot(), aside.alpha, input, bytes, key, options.previews,
                               options.recover, display, report);
        error != 0) {
        return error;
    }
    return SaveImageWhole(output, image.get(), aside, &report->fault) == 0 ? kEmbedOk
                                                                           : kCannotWrite;
}

// Whether what the check found rules a restore out; the reason goes into
// the report. name is how a fault line names the image, colours its samples
// as checked (where a grey image's parity is looked for when no header
// copy says).
// Whether what the check found rules any restore out, before a pixel is
// read for it; the reason goes into the report.
bool RestoreRuledOut(const keyed::KeyedReport& keyed, const std::string& name,
                     DetectReport* report) {
    if (keyed.verdict == keyed::Verdict::kNoWatermarkForKey) {
        report->restore = RestoreState::kNotChecked;
        report->fault.Record("cannot restore %s: nothing in it verifies under this key",
                             name.c_str());
        return true;
    }
    if (keyed.block_rows <= 0 || keyed.block_cols <= 0 ||
        std::find(keyed.failed.begin(), keyed.failed.end(), 0) == keyed.failed.end()) {
        // Nothing was checked, or no block holds: there is nothing to rebuild from.
        report->restore = RestoreState::kNotChecked;
        report->fault.Record("cannot restore %s: no block of it verifies under this key",
                             name.c_str());
        return true;
    }
    if (!recovery::Recoverable(keyed)) {
        report->restore = RestoreState::kNoPayload;
        report->fault.Record(
            "cannot restore: the image carries no recovery payload (it was "
            "not signed with --recover)");
        return true;
    }
    return false;
}

void RefuseUnknownParity(const std::string& name, DetectReport* report) {
    report->restore = RestoreState::kNotChecked;
    report->fault.Record(
        "cannot restore %s: no header copy holds, so where its recovery parity "
        "lies is not known",
        name.c_str());
}

bool RestoreRefused(keyed::KeyedReport* found, const cv::Mat& colours, const keyed::SecretKey& key,
                    const std::string& name, DetectReport* report) {
    const keyed::KeyedReport& keyed = *found;
    if (RestoreRuledOut(keyed, name, report)) {
        return true;
    }
    if (!keyed.header_held && keyed.signed_channels < 3 &&
        !(keyed.signed_channels == 1 && recovery::LocateGreyParity(colours, key, found))) {
        // A grey image's parity lies in the blocks after its message, whose
        // length only a header copy gives, or the parity itself where enough
        // of it holds.
        RefuseUnknownParity(name, report);
        return true;
    }
    return false;
}

// Writes restored (the colours with the failing blocks rebuilt; null when
// memory ran out) to path beside the image's alpha and extras.
void WriteRestored(const cv::Mat* restored, recovery::RestoreReport* rebuilt, const char* path,
                   const ImageAside& aside, DetectReport* report) {
    if (restored == nullptr) {
        report->restore = RestoreState::kCannotWrite;
        report->fault.Record("cannot restore: not enough memory");
        return;
    }
    IplImage header = cvIplImage(*restored);
    if (SaveImageWhole(path, &header, aside, &report->fault) != 0) {
        report->restore = RestoreState::kCannotWrite;
        return;
    }
    report->restore = RestoreState::kWritten;
    report->restored = std::move(rebuilt->restored);
    report->unrestorable = std::move(rebuilt->unrestorable);
}

// The keyed check of an image in memory (8-bit; 1 to 4 channels, alpha
// last), whose file held extras, through the check seam; where names it.
int CheckInMemory(const cv::Mat& checked, const ImageAside& aside, const char* where,
                  const keyed::SecretKey& key, keyed::KeyedReport* keyed, DetectReport* report) {
    const int channels = checked.channels();
    if (checked.empty() || channels < 1 || channels > 4) {
        *keyed = keyed::KeyedReport();
        keyed->status = keyed::KeyedStatus::kUnsupportedImage;
        keyed->detail = "only images of 8-bit samples with 1 to 4 channels can be verified";
        return KeyedRefusal(keyed->status, keyed->detail, where, &report->fault);
    }
    // Alpha, where there is one, is the last channel.
    cv::Mat colours = checked;
    cv::Mat alpha;
    if (channels == 2 || channels == 4) {
        colours.create(checked.rows, checked.cols, CV_8UC(channels - 1));
        const int pairs[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&checked, 1, &colours, 1, pairs, static_cast<std::size_t>(channels - 1));
        cv::extractChannel(checked, alpha, channels - 1);
    }
    const std::unique_ptr<ImageBands> bands = WholeBands(colours, alpha, aside.extras);
    keyed::KeyedChecking checking(key, keyed, where);
    checking.SetUnsignedFourthByte(alpha.empty() && aside.fourthByteUnread);
    return CheckImage(bands.get(), &checking, report);
}

// checked holds the samples as signed (alpha included); image is what the
// map is painted on.
int Check(IplImage** image, const cv::Mat& checked, const char* where, const DetectOptions& options,
          const keyed::SecretKey& key, const ImageAside& aside, keyed::KeyedReport* keyed,
          DetectReport* report) {
    cv::Mat pixels = cv::cvarrToMat(*image);
    const int result = CheckInMemory(checked, aside, where, key, keyed, report);
    if (result != kDetectOk && result != kNoEndMarker) {
        return result;
    }
    const bool restoring =
        options.restorePath != nullptr &&
        !RestoreRefused(keyed, checked, key, "'" + std::string(where) + "'", report);
    if (keyed->verdict == keyed::Verdict::kNoWatermarkForKey) {
        return kNoEndMarker;
    }
    // As for the default scheme: a grey image is its own map, so it is always shown.
    const bool keepMap = options.keepMap || report->keepMap;
    if (keepMap) {
        report->unverified = keyed::UnverifiedMask(*keyed, pixels.rows, pixels.cols);
    }
    const bool showMap = pixels.channels() == 1 || options.map || keepMap;
    // The picture is rebuilt once, before the map covers the failing blocks,
    // for the restore file and for the preview that follows the map's.
    const bool recoverable = recovery::Recoverable(*keyed);
    const bool preview =
        showMap && options.previews && !report->altered.empty() && PreviewWatched();
    cv::Mat restored;
    recovery::RestoreReport rebuilt;
    if (recoverable && (restoring || preview)) {
        restored = pixels.clone();
        if (!recovery::RestoreBlocks(restored, key, *keyed, &rebuilt)) {
            restored.release();
        }
    }
    const bool showRestored = preview && !restored.empty() && !rebuilt.restored.empty();
    if (restoring) {
        WriteRestored(restored.empty() ? nullptr : &restored, &rebuilt, options.restorePath, aside,
                      report);
    }
    if (showMap) {
        keyed::PaintKeyedMap(pixels, *keyed);
        if (keepMap) {
            report->map = pixels.clone();
        }
        ShowPreview(image, "watermarked image", options.previews);
    }
    if (showRestored) {
        IplImage header = cvIplImage(restored);
        IplImage* view = &header;
        ShowPreview(&view, "restored image", options.previews);
    }
    return keyed->message.empty() ? kNoEndMarker : kDetectOk;
}

int Detect(const char* path, const DetectOptions& options, const keyed::SecretKey& key,
           keyed::KeyedReport* keyed, DetectReport* report) {
    if (!CanOpenForReading(path, &report->fault)) {
        return kCannotOpen;
    }
    ImageHolder image;
    ImageAside aside;
    int error = kNotAnImage;
    *image.slot() = LoadImageWhole(path, &error, &report->fault, &aside, ReadFor::kChecking);
    if (image.get() == nullptr) {
        return error;
    }
    // Whatever a viewer may show is checked: the alpha plane, or a 32-bit
    // BMP's fourth byte, which a signed image never has.
    const cv::Mat& alpha = aside.alpha.empty() ? aside.padding : aside.alpha;
    const cv::Mat checked = keyed::WithAlpha(cv::cvarrToMat(image.get()), alpha);
    return Check(image.slot(), checked, path, options, key, aside, keyed, report);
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

namespace {

// The restore of a band-wise check, band by band again, to path.
void RestoreInBands(ImageBands* bands, const char* what, const keyed::SecretKey& key,
                    keyed::KeyedReport* keyed, const char* path, DetectReport* report) {
    const std::string name = "'" + std::string(what) + "'";
    if (RestoreRuledOut(*keyed, name, report)) {
        return;
    }
    const std::unique_ptr<BandWriter> out =
        OutputWriter(*bands, path, WriterWrap(), &report->fault);
    if (out == nullptr) {
        report->restore = RestoreState::kCannotWrite;
        return;
    }
    recovery::RestoreReport rebuilt;
    switch (recovery::RestoreBands(bands, key, keyed, out.get(), &rebuilt, &report->fault)) {
        case recovery::BandRestore::kWritten:
            report->restore = RestoreState::kWritten;
            report->restored = std::move(rebuilt.restored);
            report->unrestorable = std::move(rebuilt.unrestorable);
            return;
        case recovery::BandRestore::kParityUnknown:
            RefuseUnknownParity(name, report);
            return;
        case recovery::BandRestore::kOutOfMemory:
            report->restore = RestoreState::kCannotWrite;
            report->fault.Record("cannot restore: not enough memory");
            return;
        case recovery::BandRestore::kUnreadable:
        case recovery::BandRestore::kCannotWrite:
            report->restore = RestoreState::kCannotWrite;  // the reason is recorded
            return;
    }
}

// A band-wise check through the seam, and the restore asked for; what names
// the image in a fault.
int BandCheck(ImageBands* bands, const char* what, const keyed::SecretKey& key,
              keyed::KeyedReport* keyed, DetectReport* report, const char* restorePath = nullptr) {
    keyed::KeyedChecking checking(key, keyed, what);
    const int result = CheckImage(bands, &checking, report);
    if (restorePath != nullptr && (result == kDetectOk || result == kNoEndMarker)) {
        RestoreInBands(bands, what, key, keyed, restorePath, report);
    }
    return result;
}

}  // namespace

int KeyedCheckBands(ImageBands* bands, const char* where, const keyed::SecretKey& key,
                    keyed::KeyedReport* keyed, DetectReport* report,
                    const char* restorePath) noexcept {
    return StopExceptions("checking", where, &report->fault,
                          [&] { return BandCheck(bands, where, key, keyed, report, restorePath); });
}

int KeyedBandDetectPixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                          keyed::KeyedReport* keyed, DetectReport* report) noexcept {
    return StopExceptions("checking", "the pixels", &report->fault, [&] {
        if (pixels.depth() != CV_8U || pixels.dims != 2 || pixels.channels() == 2 ||
            pixels.channels() > 4) {
            return kBadChannels;
        }
        // Grey, or colour in stored order, is checked where it lies; others
        // are turned around a band at a time.
        const bool stored = pixels.channels() == 1 || (bgr && pixels.channels() == 3);
        const std::unique_ptr<ImageBands> bands =
            stored ? WholeBands(pixels) : PixelBands(pixels, bgr);
        return BandCheck(bands.get(), "the pixels", key, keyed, report);
    });
}

int KeyedRestorePixels(const cv::Mat& pixels, bool bgr, const keyed::SecretKey& key,
                       cv::Mat& restored, keyed::KeyedReport* keyed,
                       DetectReport* report) noexcept {
    const int result = KeyedBandDetectPixels(pixels, bgr, key, keyed, report);
    if (result != kDetectOk && result != kNoEndMarker) {
        return result;
    }
    return StopExceptions("restoring", "the pixels", &report->fault, [&] {
        if (RestoreRuledOut(*keyed, "the pixels", report)) {
            return result;
        }
        // Read band by band again and written band by band into restored,
        // in the caller's order, the pixels never copied whole.
        if (restored.data != pixels.data) {
            restored.create(pixels.rows, pixels.cols, pixels.type());
        }
        const std::unique_ptr<ImageBands> bands = PixelBands(pixels, bgr);
        const std::unique_ptr<BandWriter> out = PixelBandWriter(restored, bgr);
        recovery::RestoreReport rebuilt;
        switch (
            recovery::RestoreBands(bands.get(), key, keyed, out.get(), &rebuilt, &report->fault)) {
            case recovery::BandRestore::kWritten:
                report->restore = RestoreState::kWritten;
                report->restored = std::move(rebuilt.restored);
                report->unrestorable = std::move(rebuilt.unrestorable);
                break;
            case recovery::BandRestore::kParityUnknown:
                RefuseUnknownParity("the pixels", report);
                break;
            case recovery::BandRestore::kOutOfMemory:
                report->restore = RestoreState::kCannotWrite;
                report->fault.Record("cannot restore: not enough memory");
                break;
            case recovery::BandRestore::kUnreadable:
            case recovery::BandRestore::kCannotWrite:
                report->restore = RestoreState::kCannotWrite;  // the reason is recorded
                break;
        }
        return result;
    });
}

int KeyedEmbedPixels(cv::Mat& image, const std::string& bytes, const keyed::SecretKey& key,
                     EmbedReport* report) noexcept {
    return StopExceptions("watermarking", "the pixels", &report->fault, [&] {
        if (const int error = PixelsRefused(image); error != 0) {
            return error;
        }
        // A fourth channel is alpha: signed, never changed.
        cv::Mat colours = image;
        cv::Mat alpha;
        if (image.channels() == 4) {
            cv::extractChannel(image, alpha, 3);
            colours = cv::Mat(image.rows, image.cols, CV_8UC3);
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&image, 1, &colours, 1, pairs, 3);
        }
        IplImage header = cvIplImage(colours);
        IplImage* view = &header;
        const int error = Mark(&view, alpha, "the pixels", bytes, key, false, false, {}, report);
        if (error == 0 && colours.data != image.data) {
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&colours, 1, &image, 1, pairs, 3);
        }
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
        // The map is painted on the colours; all channels are checked.
        cv::Mat colours = image;
        if (image.channels() == 4) {
            colours = cv::Mat(image.rows, image.cols, CV_8UC3);
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&image, 1, &colours, 1, pairs, 3);
        }
        IplImage header = cvIplImage(colours);
        IplImage* view = &header;
        DetectOptions quiet = options;
        quiet.previews = false;
        const int result =
            Check(&view, image, "the pixels", quiet, key, ImageAside(), keyed, report);
        if (colours.data != image.data) {
            const int pairs[] = {0, 0, 1, 1, 2, 2};
            cv::mixChannels(&colours, 1, &image, 1, pairs, 3);
        }
        return result;
    });
}

}  // namespace lumisign
