// Makes a merged colour image give back exactly the luma that was embedded.
// Converting YCrCb to BGR rounds and clips, so converting the merged colours
// back to YCrCb (as detection does) can move Y by a level or more; on real
// photos that paints untouched blocks and loses messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/types_c.h>

#include "lumisign.h"

namespace lumisign {

// Y of a BGR colour exactly as OpenCV 4.6's 8-bit BGR-to-YCrCb conversion gives it.
inline int LumaOf(int blue, int green, int red) {
    return (blue * 1868 + green * 9617 + red * 4899 + (1 << 13)) >> 14;
}

// The colour nearest to bgr (Euclidean, in BGR) whose LumaOf is target
// (0..255); one always exists, the grey of that level.
void NearestColourWithLuma(const unsigned char bgr[3], int target, unsigned char out[3]);

// NearestColourWithLuma for the pixels of an image, one corrector a thread:
// the same colours, faster. The pixels that need a correction are mostly
// saturated ones, and an image has few of those colours (a 24 MP photo with
// 0.9 million corrections had 20,000 colour and target pairs), so the answers
// are kept in a table of recent ones; a target within kExactLevels of the
// colour's own luma (all that marking asks for) is solved without the
// bisection.
class LumaCorrector {
  public:
    static constexpr int kExactLevels = 3;
    void Nearest(const unsigned char bgr[3], int target, unsigned char out[3]);

  private:
    static constexpr int kMemoBits = 15;
    static constexpr std::size_t kMemoSlots = std::size_t{1} << kMemoBits;
    // Made on the first correction: most images need few or none.
    std::vector<std::uint64_t> memo_;
};

// The colour embed's rows, vectorised (outputs may be their inputs' rows):
// the Y of every BGR pixel, as OpenCV 4.6's 8-bit BGR-to-YCrCb conversion
// gives it; with channels 3 or 4 (a fourth is skipped) and blue first when
// bgr, else red, as its BGR- or RGB-to-YCrCb conversion of such pixels does;
void LumaRow(const unsigned char* bgr, int cols, unsigned char* luma);
void LumaRow(const unsigned char* pixels, int cols, int channels, bool bgr, unsigned char* luma);
// each pixel taken to YCrCb and back to BGR by OpenCV 4.6's 8-bit
// conversions with its Y replaced by luma's byte, as MergeImage does;
void MergeRow(const unsigned char* bgr, const unsigned char* luma, int cols, unsigned char* out);
// and MergeRow corrected as CorrectLuma does: a merged colour that does not
// convert back to luma's byte is replaced by the nearest to bgr's that does.
void MergeCorrectedRow(const unsigned char* bgr, const unsigned char* luma, int cols,
                       LumaCorrector* corrector, unsigned char* out);

// Every pixel of merged (3 channels, 8-bit, as MergeImage made it from the
// luma matrix) whose colour does not convert back to luma's byte is replaced
// by the colour nearest to the same pixel of original that does. Images of
// another kind or size, or a smaller matrix, are left alone.
void CorrectLuma(const IplImage* original, const BMAT* luma, IplImage* merged);

}  // namespace lumisign
