// The first read of an image in a keyed check: the stream plane that the
// header search needs, and, where the first block rows name an identifier
// without doubt, the image's own grid checked under the header its blocks
// were then signed under (its size and channels, that identifier). For an
// image at its signed size, which is what most checks meet, the search then
// only confirms that header and the image is read once.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "engine/image_bands.h"
#include "engine/keyed/stream_plane.h"
#include "engine/keyed/tag_check.h"
#include "engine/keyed/v2_blocks.h"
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

// The first read band by band: Add each band of an image of shape in order
// from the top, then Finish. It fills first->plane with the bits of every
// pixel, and gives the guess when there is one.
class FirstPassReader {
  public:
    FirstPassReader(const ImageShape& shape, const SecretKey& key, FirstPass* first,
                    SecondThread* second);
    ~FirstPassReader();
    FirstPassReader(const FirstPassReader&) = delete;
    FirstPassReader& operator=(const FirstPassReader&) = delete;

    void Add(const Band& band, int firstRow);
    void Finish();

  private:
    const SecretKey& key_;
    FirstPass* first_;
    SecondThread* second_;
    int rows_;
    int cols_;
    int channels_;
    long long blockRows_;
    long long blockCols_;
    BitPlaces bits_;
    bool guessing_;
    std::vector<std::array<int, 256>> counts_;
    std::vector<std::array<int, 256>> coded_;
    // Bands read before the identifier was sure, kept to be checked once it is.
    std::vector<std::pair<cv::Mat, int>> early_;
    std::unique_ptr<BandTagCheck> check_;
    long long voted_ = 0;  // block rows whose identifier bytes are counted
};

// The same over a whole read of bands; false when the image could not be
// read (the reason in fault).
bool ReadFirstPass(ImageBands* bands, const SecretKey& key, FirstPass* first, Fault* fault);

// The own grid of a rows x cols image signed at that size: every window,
// the last row and column with the strips below and right of them.
CheckGrid OwnGrid(int rows, int cols);

}  // namespace lumisign::keyed::v2
