// SaveImageWhole: a pipeline's whole image goes out as a band-wise one would,
// so that a PNG or TIFF output keeps the alpha and extras of its input.
#include <memory>

#include "base/result_codes.h"
#include "image/band_io.h"
#include "image/guarded.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"

namespace lumisign {

int SaveImageWhole(const char* path, const IplImage* image, const ImageAside& aside, Fault* fault) {
    ImageKind kind = ImageKind::Other;
    Fault ignored;
    if (!BandWriterFor(path, &kind, &ignored) ||
        (kind != ImageKind::Png && kind != ImageKind::Tiff)) {
        if (!aside.alpha.empty()) {
            fault->Record("cannot write '%s': it cannot hold the image's alpha channel",
                          path != nullptr ? path : "");
            return kCannotWrite;
        }
        return SaveImageChecked(path, image, fault);
    }
    return Guarded(
        kCannotWrite,
        [&] {
            const cv::Mat pixels = IplView(*image);
            BandFormat format;
            format.width = pixels.cols;
            format.height = pixels.rows;
            format.channels = pixels.channels();
            format.alpha = !aside.alpha.empty();
            const std::unique_ptr<BandWriter> writer =
                CreateBandWriter(path, format, aside.extras, fault);
            const bool saved = writer != nullptr && writer->Write(pixels, aside.alpha, fault) &&
                               writer->Finish(aside.extras, fault);
            return saved ? 0 : kCannotWrite;
        },
        fault);
}

}  // namespace lumisign
