// The first read of an image in a keyed check: the stream plane that the
// header search needs, and, where the first block rows name an identifier
// without doubt, the image's own grid checked under the header its blocks
// were then signed under (its size and channels, that identifier). For an
// image at its signed size, which is what most checks meet, the search then
// only confirms that header and the image is read once.
#pragma once

#include <vector>

#include "base/fault.h"
#include "engine/image_bands.h"
#include "engine/keyed/stream_plane.h"
#include "engine/keyed/tag_check.h"
#include "engine/keyed/v2_header.h"

namespace lumisign::keyed::v2 {

struct FirstPass {
    explicit FirstPass(int rows, int cols) : plane(rows, cols) {}
    StreamPlane plane;
    // The own grid was checked under guess (message length 0, which the
    // block key leaves out); blocks holds the result.
    bool guessed = false;
    Header guess;
    CheckedBlocks blocks;
};

// The bits of every pixel into first->plane, and the guess when there is
// one; false when the image could not be read (the reason in fault).
bool ReadFirstPass(ImageBands* bands, const SecretKey& key, FirstPass* first, Fault* fault);

// The own grid of a rows x cols image signed at that size: every window,
// the last row and column with the strips below and right of them.
CheckGrid OwnGrid(int rows, int cols);

}  // namespace lumisign::keyed::v2
