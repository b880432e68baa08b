// The file a scheme writes from an image's bands: what it must be able to
// hold before anything is written, and its band writer. Signing and
// restoring in every scheme make their outputs so.
#pragma once

#include <memory>
#include <vector>

#include "base/fault.h"
#include "engine/band_pipeline.h"
#include "engine/image_bands.h"
#include "engine/pipeline.h"
#include "image/band_io.h"

namespace lumisign {

// The format of a file written from bands of this shape.
BandFormat FormatOf(const ImageShape& shape);

// Whether output (written from bands read from input) can hold what a
// signature covers: the alpha plane beside the colours, and the display
// items. 0 with display set to the items output will hold, or kBadChannels
// (report->alphaRefused) or kCannotWrite, the reason in report->fault.
int SignedOutputRefused(const ImageBands& bands, const char* input, const char* output,
                        std::vector<DisplayItem>* display, EmbedReport* report);

// output's band writer for bands, with their extras, passed through wrap
// when one is given; null with the reason in fault.
std::unique_ptr<BandWriter> OutputWriter(const ImageBands& bands, const char* output,
                                         const WriterWrap& wrap, Fault* fault);

}  // namespace lumisign
