/*
 * Prepares caller pixels for the pipelines: one function makes a reordered copy, the other tells
 * when two buffers collide.
 */
#include "request/pixel_copy.h"

#include <functional>

#include <opencv2/core.hpp>

namespace lumisign {

cv::Mat EngineCopy(const cv::Mat& pixels, bool bgr, bool withAlpha) {
    const int channels = pixels.channels();
    const bool alpha = withAlpha && channels == 4;
    cv::Mat engine(pixels.rows, pixels.cols, channels == 1 ? CV_8UC1 : alpha ? CV_8UC4 : CV_8UC3);
    if (channels == 1) {
        pixels.copyTo(engine);
        return engine;
    }
    // B, G, R from wherever the caller's order keeps them.
    const int blue = bgr ? 0 : 2;
    const int red = bgr ? 2 : 0;
    // Source, then target channel: red-first input maps 2 to 0, 1 to 1, 0 to 2. The fourth pair
    // counts only with alpha.
    const int pairs[] = {blue, 0, 1, 1, red, 2, 3, 3};
    cv::mixChannels(&pixels, 1, &engine, 1, pairs, alpha ? 4 : 3);
    return engine;
}

bool OverlapsWithoutBeing(const cv::Mat& pixels, const cv::Mat& out) {
    if (out.data == pixels.data && out.step == pixels.step) {
        return false;
    }
    // std::less orders pointers into unrelated buffers, which plain < does not guarantee.
    const std::less<const unsigned char*> before;
    return before(out.datastart, pixels.dataend) && before(pixels.datastart, out.dataend);
}

}  // namespace lumisign
