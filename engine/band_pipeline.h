// The embedding and detection pipelines over files read and written band by
// band (image/band_io.h): memory stays at a few bands (and, for detection, the
// packed message plane, one bit a pixel), whatever the image's size. Files and
// reports are those of EmbedImage and DetectImage on the same input.
//
// An input whose kind does not stream (image/band_io.h lists those that do) is
// loaded whole, as EmbedImage loads it, and then written band by band; the
// report says so. The pixel cap applies only to such inputs.
//
// The output's format follows its extension: .bmp, .png, .tif/.tiff, or any
// other that OpenCV writes (then collected in memory); .jpg/.jpeg/.webp are
// refused, since a lossy encoder destroys the watermark. Alpha goes into a
// PNG or TIFF output, and an input with alpha is refused for any other; the
// ancillary data of a PNG or TIFF input go into an output of the same kind.
//
// No exception leaves; every fault is recorded in the report. Nothing is
// written on a failure: the output appears only once complete.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/pipeline.h"
#include "engine/scheme.h"
#include "image/band_io.h"

namespace lumisign {

struct StreamReport {
    bool wholeImage = false;  // the input was loaded whole
};

// Takes the output's writer once nothing is refused, and gives the one to
// write through (the previews draw from it); empty for the writer itself.
using WriterWrap =
    std::function<std::unique_ptr<BandWriter>(std::unique_ptr<BandWriter>, const BandFormat&)>;

// Result codes as EmbedImage's: kEmbedOk, kCannotOpen, kNotAnImage (a broken
// file, more pages or frames than one, samples wider than 8 bits, a header
// larger than its file), kBadChannels (a colour model or extra samples that
// cannot be carried whole, alpha into an output without it), kImageTooLarge
// (a whole load over the cap, or a header larger than its file and over the
// cap), kMessageTooLong, kCannotWrite.
int BandEmbedFile(const char* input, const char* output, const char* bits, int bitCount,
                  const Scheme& scheme, EmbedReport* report, StreamReport* stream = nullptr,
                  const WriterWrap& wrap = nullptr) noexcept;

struct BandDetectOptions {
    // Where to write the tamper map (the painted image, as DetectImage's map);
    // null for none.
    const char* mapPath = nullptr;
};

// Result codes as DetectImage's: kDetectOk (message holds the bits),
// kNoEndMarker, kCannotOpen, kNotAnImage, kImageTooLarge, and kCannotWrite
// when the map cannot be written. A scheme without a band-wise message reader
// gives kNotAnImage with a fault saying so.
int BandDetectFile(const char* path, const BandDetectOptions& options, const Scheme& scheme,
                   std::string* message, DetectReport* report,
                   StreamReport* stream = nullptr) noexcept;

// The same embedding from a caller's pixels (8-bit; 1, 3 or 4 channels,
// blue-green-red or red-green-blue) into out (the same size and type; it may
// be pixels itself), band by band, never copying them whole: out gets what
// EmbedPixels gives on the pixels as BGR, a fourth channel carried unchanged.
int BandEmbedPixels(const cv::Mat& pixels, bool bgr, cv::Mat& out, const char* bits, int bitCount,
                    const Scheme& scheme, EmbedReport* report) noexcept;

// The same detection over a caller's pixels (8-bit; 1, 3 or 4 channels,
// blue-green-red or red-green-blue), which are never changed and never copied
// whole: colour band by band, grey as one plane whose altered block rows alone
// are copied to be painted. The report is DetectPixels' on the same pixels as
// BGR. Other types give kBadChannels.
int BandDetectPixels(const cv::Mat& pixels, bool bgr, const Scheme& scheme, std::string* message,
                     DetectReport* report) noexcept;

}  // namespace lumisign
