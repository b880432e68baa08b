// The previews of a file marked or checked band by band. Each picture is
// built at the preview's scale (image/preview_picture.h) while the bands go
// by, so that showing a large image never needs it whole; the titles, and
// what each picture shows, are those of the whole-image pipelines.
#pragma once

#include <memory>

#include "engine/keyed/keyed_scheme.h"
#include "engine/pipeline.h"
#include "image/band_io.h"

namespace lumisign {

// Shows the file at path, read band by band, under title. False, with
// nothing shown, when it does not open or read band by band: the
// whole-image pipeline, which loads it, shows it then.
bool ShowFileBands(const char* path, const char* title);

// writer (of an image in format), drawing the rows written through it as
// well; the picture is shown under title once the last row is written,
// before the file is put in place.
std::unique_ptr<BandWriter> PreviewingWriter(std::unique_ptr<BandWriter> writer,
                                             const BandFormat& format, const char* title);

// The "watermarked image" preview of a check made band by band: path read
// again with the report's failing blocks painted as the whole-image check
// paints its map (keyed: that scheme's map; null: the default scheme's).
// Shown for a colour image only with map, as there; a grey one always.
void ShowCheckedBands(const char* path, bool map, const DetectReport& report,
                      const keyed::KeyedReport* keyed);

}  // namespace lumisign
