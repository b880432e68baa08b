#include "base/result_codes.h"
#include "engine/band_scheme.h"

namespace lumisign {

int MarkImage(ImageBands* bands, MarkingScheme* scheme, BandWriter* out, Fault* fault) {
    if (!scheme->Survey(bands, fault)) {
        return kNotAnImage;
    }
    bool written = true;
    SecondThread* second = bands->second();
    const bool read = bands->Pass(
        [&](Band* band, int firstRow) {
            scheme->MarkBand(band, firstRow, second);
            written = out == nullptr || out->Write(band->pixels, band->alpha, fault);
            return written;
        },
        fault);
    if (!written) {
        return kCannotWrite;
    }
    if (!read) {
        return kNotAnImage;
    }
    return out == nullptr || out->Finish(bands->extras(), fault) ? kEmbedOk : kCannotWrite;
}

}  // namespace lumisign
