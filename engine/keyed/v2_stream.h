// The version 2 check of an image file read band by band: memory stays at a
// band or two and one byte in eight of the image (the blocks' stream bits),
// whatever its size.
//
// It covers what most checks meet: an image at its signed size, on its own
// grid, under one header. It assumes, from the first block rows, the header
// the blocks name (the size and channels are the file's), checks every block
// under it as the bands go by, and then looks for the header copies among the
// stream bits kept. When they confirm the assumption the result is the
// whole-image check's; when they do not (a crop, a collage, another key, no
// version 2 watermark, a file that does not stream) it declines and the
// caller checks the image whole.
#pragma once

#include "engine/keyed/keyed_scheme.h"
#include "image/band_io.h"

namespace lumisign::keyed::v2 {

// True with report (and the file's width and height) filled when the check
// reached its result; false when the whole-image check must decide.
bool StreamVerifyFile(const char* path, const SecretKey& key, KeyedReport* report, int* width,
                      int* height);

// The same over any band reader (a file's, or one over a caller's pixels).
bool StreamVerify(BandReader* reader, const SecretKey& key, KeyedReport* report, int* width,
                  int* height);

}  // namespace lumisign::keyed::v2
