// A scheme as the one band driver runs it. Marking: the scheme sees the
// image's shape (every channel, the sample depth) before any band, may read
// the whole image once before it marks (a payload that depends on all of
// it), then marks each band, with all its channels, as the band goes by to
// the output. The default scheme marks a band's luma, the keyed one signs
// every sample. Checking reads the same bands (engine/image_bands.h), as many
// passes as the scheme needs.
#pragma once

#include "base/fault.h"
#include "base/second_thread.h"
#include "engine/band_loop.h"
#include "engine/image_bands.h"
#include "image/band_io.h"

namespace lumisign {

class MarkingScheme {
  public:
    virtual ~MarkingScheme() = default;

    // Reads the image before the marking pass, for marks that depend on all
    // of it; false with the reason in fault when a read fails.
    virtual bool Survey(ImageBands* bands, Fault* fault) {
        static_cast<void>(bands);
        static_cast<void>(fault);
        return true;
    }

    // Marks one band in place: its colours, and its alpha plane where the
    // scheme changes it. Bands come in order, from row firstRow; second,
    // when not null, may share the work.
    virtual void MarkBand(Band* band, int firstRow, SecondThread* second) = 0;
};

// The driver: the survey, then one pass that marks every band and writes it
// to out, then what follows the pixels; with out null the bands are marked
// where they lie (an image in memory). Result codes: kEmbedOk, kNotAnImage
// (a read failed), kCannotWrite.
int MarkImage(ImageBands* bands, MarkingScheme* scheme, BandWriter* out, Fault* fault);

}  // namespace lumisign
