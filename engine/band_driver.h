// Runs a scheme over a loaded image's own pixels, band by band on up to two
// threads: a grey image is its own working plane, a colour image's luma is
// worked band by band (image/luma_bands.h).
#pragma once

#include <vector>

#include <opencv2/core/types_c.h>

#include "engine/scheme.h"
#include "image/holders.h"
#include "image/row_view.h"

namespace lumisign {

// Marks an image with 1 or 3 channels. A colour image's pixels are corrected
// so that each converts back to exactly the luma that carries the marks.
void EmbedBands(IplImage* image, const Scheme& scheme, const char* bits, int bitCount);

// Where verification left the working plane.
struct VerifiedPlane {
    RowView view;       // over the image's own rows
    MatrixHolder luma;  // a colour image's luma, when a map was wanted
    BMAT* plane = nullptr;
    std::vector<BlockPos> altered;      // raster order
    std::vector<unsigned char> copies;  // painted block rows of an image kept as it was
};

// Paints the altered blocks of an image with 1 or 3 channels. A grey image
// always becomes its tamper map. A colour image becomes one only with map;
// without, its luma overwrites its colours, which saves a whole matrix.
// Returns 0, or kImageTooLarge when the luma matrix cannot be had.
int VerifyBands(IplImage* image, const Scheme& scheme, bool map, VerifiedPlane* verified);

// The same check of a grey image whose pixels must not change: the plane's
// rows are the image's own, but for each block row that holds an altered
// block, whose rows are copies painted in verified->copies. The plane then
// reads as VerifyBands would leave it.
void VerifyGreyKept(IplImage* image, const Scheme& scheme, VerifiedPlane* verified);

}  // namespace lumisign
