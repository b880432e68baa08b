#include "engine/file_checks.h"

#include "engine/band_pipeline.h"
#include "engine/keyed/keyed_pipeline.h"
#include "image/preview.h"

namespace lumisign {
namespace {

bool PreviewsShown(bool previews) {
    return previews && PreviewWatched();
}

// What a check is asked for that only the whole image gives.
bool NeedsWhole(const DetectOptions& options) {
    return options.map || options.keepMap || PreviewsShown(options.previews);
}

}  // namespace

int CheckFile(const char* path, const DetectOptions& options, bool bands, const Scheme& scheme,
              std::string* messageBits, DetectReport* report) noexcept {
    if (bands && !NeedsWhole(options)) {
        return BandDetectFile(path, BandDetectOptions(), scheme, messageBits, report);
    }
    return DetectImage(path, options, scheme, messageBits, report);
}

int KeyedCheckFile(const char* path, const DetectOptions& options, bool bands,
                   const keyed::SecretKey& key, keyed::KeyedReport* keyed,
                   DetectReport* report) noexcept {
    if (bands && !NeedsWhole(options) && options.restorePath == nullptr) {
        // 0: the file does not open band by band, and is loaded whole.
        if (const int result = KeyedBandDetectFile(path, key, keyed, report); result != 0) {
            return result;
        }
        *report = DetectReport();
        *keyed = keyed::KeyedReport();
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
    return EmbedImage(input, output, bits.c_str(), static_cast<int>(bits.size()), scheme, report,
                      options);
}

int SignFile(const char* input, const char* output, const std::string& bytes,
             const EmbedOptions& options, bool bands, const keyed::SecretKey& key,
             EmbedReport* report) noexcept {
    if (bands && !PreviewsShown(options.previews)) {
        // 0: what does not stream is embedded whole.
        if (const int result =
                KeyedBandEmbedFile(input, output, bytes, key, report, options.recover);
            result != 0) {
            return result;
        }
        *report = EmbedReport();
    }
    return KeyedEmbedImage(input, output, bytes, key, report, options);
}

}  // namespace lumisign
