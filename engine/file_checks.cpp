#include "engine/file_checks.h"

#include <memory>

#include "engine/band_pipeline.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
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
    if (bands && !NeedsWhole(options)) {
        if (const auto source = BandsOf(path, ReadFor::kChecking); source != nullptr) {
            return KeyedCheckBands(source.get(), path, key, keyed, report, options.restorePath);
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
    return EmbedImage(input, output, bits.c_str(), static_cast<int>(bits.size()), scheme, report,
                      options);
}

int SignFile(const char* input, const char* output, const std::string& bytes,
             const EmbedOptions& options, bool bands, const keyed::SecretKey& key,
             EmbedReport* report) noexcept {
    if (bands && !PreviewsShown(options.previews)) {
        if (const auto source = BandsOf(input, ReadFor::kSigning); source != nullptr) {
            return KeyedSignFileBands(source.get(), input, output, bytes, key, report,
                                      options.recover);
        }
    }
    return KeyedEmbedImage(input, output, bytes, key, report, options);
}

}  // namespace lumisign
