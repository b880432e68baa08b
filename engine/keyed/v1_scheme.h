// Version 1 of the keyed watermark, as the keyed scheme's entry points use
// it: read-only signing for tests of reading it, verifying an image, and the
// public sign of a version 1 image that needs no key.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/image_bands.h"
#include "engine/keyed/key_file.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/stream_plane.h"

namespace lumisign::keyed::v1 {

// Checks everything before the first write; with inPlace the image itself is
// watermarked, otherwise a copy.
KeyedEmbedResult Embed(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                       const SecretKey& key, const ImageId* fixedId);

// Verifies an image of 8-bit samples read from bands, whose stream plane is
// plane: grey or colour, or either with an alpha channel, which version 1
// never signed and which makes the verdict altered. Reads the bands once
// more when a header is found.
KeyedReport Verify(ImageBands* bands, const StreamPlane& plane, const SecretKey& key, Fault* fault);

// Whether one of the three header copies of an 8-bit image of 1, 3 or 4
// channels names version 1 and the image's own size and channels; rgbOrder
// says red is the first sample of a pixel.
bool CarriesHeader(const cv::Mat& image, bool rgbOrder);

}  // namespace lumisign::keyed::v1
