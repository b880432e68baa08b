/*
 * Joins an alpha plane to the colours as one more channel and copies the colour channels back out,
 * both through mixChannels with each channel keeping its index.
 */
#include "engine/keyed/keyed_samples.h"

#include <vector>

#include <opencv2/core.hpp>

namespace lumisign::keyed {

cv::Mat WithAlpha(const cv::Mat& colours, const cv::Mat& alpha) {
    if (alpha.empty()) {
        return colours;
    }
    const int channels = colours.channels();
    cv::Mat samples(colours.rows, colours.cols, CV_8UC(channels + 1));
    std::vector<int> pairs;
    for (int c = 0; c <= channels; ++c) {
        // mixChannels numbers the channels of its inputs one after the other: with 3 colours,
        // index 3 is the first channel of alpha, so the pair {3, 3} puts it last.
        pairs.insert(pairs.end(), {c, c});
    }
    const cv::Mat from[] = {colours, alpha};
    cv::mixChannels(from, 2, &samples, 1, pairs.data(), pairs.size() / 2);
    return samples;
}

void ColoursBack(const cv::Mat& samples, cv::Mat& colours) {
    std::vector<int> pairs;
    for (int c = 0; c < colours.channels(); ++c) {
        pairs.insert(pairs.end(), {c, c});
    }
    cv::mixChannels(&samples, 1, &colours, 1, pairs.data(), pairs.size() / 2);
}

}  // namespace lumisign::keyed
