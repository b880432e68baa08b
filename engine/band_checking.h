// The one seam every scheme checks an image through, as marking runs
// through MarkImage (engine/band_scheme.h): the scheme is started with the
// image's shape, sees every band of a first read with all its channels,
// may ask for further reads of its own, and stops with one conclusion. The
// driver owns the reads; the bands come from one source whatever holds the
// image (engine/image_bands.h: a file, a caller's pixels, an image in memory).
#pragma once

#include "base/fault.h"
#include "base/second_thread.h"
#include "engine/band_loop.h"
#include "engine/image_bands.h"
#include "engine/pipeline.h"

namespace lumisign {

class CheckingScheme {
  public:
    virtual ~CheckingScheme() = default;

    // Before any band: 0, or the result code that refuses an image of this
    // shape (the reason in fault). second, when not null, may share the
    // work of a band.
    virtual int Start(const ImageShape& shape, SecondThread* second, Fault* fault) = 0;

    // Each band of the first read, in order from the top. The band's buffers
    // are the read's own: the scheme may change them. 0, or the result code
    // that stops the read (an output that cannot be written).
    virtual int CheckBand(Band* band, int firstRow) = 0;

    // After the first read: the further reads the scheme needs, each through
    // bands->Pass; false when one failed (the reason in fault).
    virtual bool ReadAgain(ImageBands* bands, Fault* fault) {
        static_cast<void>(bands);
        static_cast<void>(fault);
        return true;
    }

    // The conclusion: report's grid and blocks filled, and the result code
    // of base/result_codes.h (kDetectOk, kNoEndMarker, or a refusal).
    virtual int Stop(DetectReport* report) = 0;
};

// Start, the first read, the scheme's further reads, Stop. A band the
// scheme stopped at gives its code; a read that failed gives the read's own
// (bands->failure()), else kNotAnImage. Either way the scheme is not stopped.
int CheckImage(ImageBands* bands, CheckingScheme* scheme, DetectReport* report);

}  // namespace lumisign
