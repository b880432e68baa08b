#include "engine/file_checks.h"

#include <memory>
#include <utility>

#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/band_previews.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/recovery/restore.h"
#include "image/preview.h"

namespace lumisign {
namespace {

bool PreviewsShown(bool previews) {
    return previews && PreviewWatched();
}

// The file's bands, for a check or a signing: null when it does not open
// band by band, and the whole-image pipeline then loads it and names what is
// wrong with it.
std::unique_ptr<ImageBands> BandsOf(const char* path, ReadFor purpose) noexcept {
    try {
        OpenResult opened = OpenResult::Ok;
        Fault named;  // the whole-image pipeline names it again
        return FileBands(path, &opened, &named, purpose);
    } catch (...) {
        return nullptr;
    }
}

// What a check is asked for that only the whole image gives. A map and the
// previews are drawn band by band (engine/band_previews.h).
bool NeedsWhole(const DetectOptions& options) {
    return options.keepMap;
}

bool Verified(int result) {
    return result == kDetectOk || result == kNoEndMarker;
}

// The embed's "watermarked image" preview, drawn from the rows written.
std::unique_ptr<BandWriter> WatermarkedPreview(std::unique_ptr<BandWriter> writer,
                                               const BandFormat& format) {
    return PreviewingWriter(std::move(writer), format, "watermarked image");
}

}  // namespace

int CheckFile(const char* path, const DetectOptions& options, bool bands, const Scheme& scheme,
              std::string* messageBits, DetectReport* report) noexcept {
    if (bands && !NeedsWhole(options)) {
        const int result = BandDetectFile(path, BandDetectOptions(), scheme, messageBits, report);
        if (PreviewsShown(options.previews) && Verified(result)) {
            ShowCheckedBands(path, options.map, *report, nullptr);
        }
        return result;
    }
    return DetectImage(path, options, scheme, messageBits, report);
}

int KeyedCheckFile(const char* path, const DetectOptions& options, bool bands,
                   const keyed::SecretKey& key, keyed::KeyedReport* keyed,
                   DetectReport* report) noexcept {
    const bool previews = PreviewsShown(options.previews);
    // A restore that is watched shows the restored image, which is made whole.
    if (bands && !NeedsWhole(options) && !(previews && options.restorePath != nullptr)) {
        if (const auto source = BandsOf(path, ReadFor::kChecking); source != nullptr) {
            const int result =
                KeyedCheckBands(source.get(), path, key, keyed, report, options.restorePath);
            const bool shown = previews && Verified(result) &&
                               keyed->verdict != keyed::Verdict::kNoWatermarkForKey;
            // The "restored image" preview of failing blocks that the recovery
            // payload rebuilds is made from the image whole: checked again so.
            if (!shown || report->altered.empty() || !recovery::Recoverable(*keyed)) {
                if (shown) {
                    ShowCheckedBands(path, options.map, *report, keyed);
                }
                return result;
            }
            *report = DetectReport();
            *keyed = keyed::KeyedReport();
        }
    }
    return KeyedDetectImage(path, options, key, keyed, report);
}

int MarkFile(const char* input, const char* output, const std::string& bits,
             const EmbedOptions& options, bool bands, const Scheme& scheme,
             EmbedReport* report) noexcept {
    if (bands && !PreviewsShown(options.previews)) {
        return BandEmbedFile(input, output, bits.c_str(), static_cast<int>(bits.size()), scheme,
                             report);
    }
    // Its previews band by band too, unless the input does not stream.
    if (bands && ShowFileBands(input, "original image")) {
        return BandEmbedFile(input, output, bits.c_str(), static_cast<int>(bits.size()), scheme,
                             report, nullptr, WatermarkedPreview);
    }
    return EmbedImage(input, output, bits.c_str(), static_cast<int>(bits.size()), scheme, report,
                      options);
}

int SignFile(const char* input, const char* output, const std::string& bytes,
             const EmbedOptions& options, bool bands, const keyed::SecretKey& key,
             EmbedReport* report) noexcept {
    const bool previews = PreviewsShown(options.previews);
    // With previews, the input streams only if its preview could be drawn band by band.
    if (bands && (!previews || ShowFileBands(input, "original image"))) {
        if (const auto source = BandsOf(input, ReadFor::kSigning); source != nullptr) {
            return KeyedSignFileBands(source.get(), input, output, bytes, key, report,
                                      options.recover,
                                      previews ? WriterWrap(WatermarkedPreview) : WriterWrap());
        }
    }
    return KeyedEmbedImage(input, output, bytes, key, report, options);
}

}  // namespace lumisign
