// An image as every scheme reads it: its shape, then its bands from the top,
// each with all its channels (the colours, and the alpha plane beside them),
// as many times over as the scheme needs them. A file is opened again for
// each pass; pixels in memory are read where they lie. Marking and checking
// both run through it (engine/band_scheme.h).
#pragma once

#include <functional>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "base/second_thread.h"
#include "engine/band_loop.h"
#include "image/band_io.h"

namespace lumisign {

// What a scheme may look at before the first band: every channel and the
// depth of the samples.
struct ImageShape {
    int rows = 0;
    int cols = 0;
    int colours = 0;  // 1 or 3
    bool alpha = false;
    int sampleBits = 8;
    int channels() const { return colours + (alpha ? 1 : 0); }
};

class ImageBands {
  public:
    virtual ~ImageBands() = default;

    const ImageShape& shape() const { return shape_; }
    // A second thread for splitting a band's work; null for a small image.
    SecondThread* second() const { return second_.get(); }
    // What the source knows beyond its pixels (a PNG's or TIFF's ancillary
    // data), for an output of the same kind; complete after a pass.
    virtual const ImageExtras& extras() const = 0;

    // Calls take(band, firstRow) for each band in order until it returns
    // false. False when a read failed (the reason in fault) or take stopped.
    // A band's buffers are the pass's own: take may change them.
    virtual bool Pass(const std::function<bool(Band*, int)>& take, Fault* fault) = 0;
    // What the last read that failed came to (BandReader::failure); 0 when none did.
    int failure() const { return failure_; }

  protected:
    ImageShape shape_;
    int failure_ = 0;
    std::unique_ptr<SecondThread> second_;
};

// An image in memory (8-bit, 1 or 3 channels, and its alpha plane beside it
// unless empty): one band, itself. A band's change is the image's. extras
// are what its file held besides the pixels.
std::unique_ptr<ImageBands> WholeBands(const cv::Mat& pixels, const cv::Mat& alpha = cv::Mat(),
                                       ImageExtras extras = ImageExtras());

// The bands of readers that open() makes, one for each pass; first is the
// reader of the first pass, already open. A later reader that gives another
// shape fails its pass.
std::unique_ptr<ImageBands> ReaderBands(std::unique_ptr<BandReader> first,
                                        std::function<std::unique_ptr<BandReader>()> open);

// A file's bands, read for purpose: null with what OpenBandReader gave in
// *result when the file does not open band by band.
std::unique_ptr<ImageBands> FileBands(const char* path, OpenResult* result, Fault* fault,
                                      ReadFor purpose = ReadFor::kSigning);

// A caller's pixels (8-bit; 1, 3 or 4 channels, blue first when bgr, a fourth
// channel as alpha), never copied whole.
std::unique_ptr<ImageBands> PixelBands(const cv::Mat& pixels, bool bgr);

}  // namespace lumisign
