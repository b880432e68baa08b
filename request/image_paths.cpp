#include "request/image_paths.h"

#include <sys/stat.h>

#include <cctype>
#include <memory>

#include "image/band_io.h"
#include "image/file_extension.h"
#include "image/guarded.h"
#include "image/opencv_calls.h"

namespace lumisign {

bool HasBmpExtension(const std::string& path) {
    // Must precede the subtraction below, which would wrap around for a shorter path and make
    // substr throw.
    if (path.size() < 4) {
        return false;
    }
    const std::string tail = path.substr(path.size() - 4);
    return tail == ".bmp" || tail == ".BMP";
}

bool ImageFileName(const std::string& name) {
    ImageKind kind = ImageKind::Other;
    return LosslessKindOf(name, &kind);
}

bool InputPathAccepted(const std::string& path, ImagePathRule rule) {
    return rule == ImagePathRule::Lossless || HasBmpExtension(path);
}

bool OutputPathAccepted(const std::string& path, ImagePathRule rule, Fault* fault) {
    if (rule == ImagePathRule::BmpExtension) {
        return HasBmpExtension(path);
    }
    ImageKind kind = ImageKind::Other;
    return BandWriterFor(path.c_str(), &kind, fault);
}

bool OutputIsFolder(const std::string& path, const char* role, Fault* fault) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    if (role != nullptr) {
        fault->Record("cannot write %s '%s': it is a folder", role, path.c_str());
    } else {
        fault->Record("cannot write '%s': it is a folder", path.c_str());
    }
    return true;
}

bool RefusedForWideSamples(const std::string& path) {
    // The two purposes differ only in the 16-bit samples a check takes.
    Fault ignored;
    std::unique_ptr<BandReader> reader;
    return OpenBandReader(path.c_str(), &reader, &ignored, ReadFor::kSigning) ==
               OpenResult::Refused &&
           OpenBandReader(path.c_str(), &reader, &ignored, ReadFor::kChecking) == OpenResult::Ok;
}

bool PictureWritable(const std::string& path) {
    Fault ignored;
    ImageKind kind = ImageKind::Other;
    if (BandWriterFor(path.c_str(), &kind, &ignored)) {
        return true;
    }
    const CodecCalls* codecs = OpencvCodecs(&ignored);
    return codecs != nullptr &&
           Guarded(false, [&] { return codecs->haveWriter("map" + ExtensionOf(path)); });
}

}  // namespace lumisign
