// Plain BMP files (uncompressed, 40-byte header, bottom-up rows; 24-bit, or
// 8-bit with the identity grey palette), read straight into an image's rows
// and written straight from them. Their rows are exactly an IplImage's rows
// (4-byte aligned) in reverse order, so neither direction needs the whole
// file in memory beside the image. Anything else goes through OpenCV.
#pragma once

#include <cstdint>
#include <vector>

#include <cstdint>

#include <opencv2/core/types_c.h>
#include <opencv2/core.hpp>

namespace lumisign {

struct PlainBmpHeader {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 or 3
    std::int64_t pixelOffset = 0;
};

// True when fd holds a plain BMP whose pixels the file contains in full.
bool ReadPlainBmpHeader(int fd, PlainBmpHeader* header);

// A new image with the file's pixels exactly as OpenCV decodes them (the
// caller releases it), or null when a read fails.
IplImage* ReadPlainBmpPixels(int fd, const PlainBmpHeader& header);

// Writes image (8-bit, 1 or 3 channels) to fd as the very bytes that
// cv::imencode(".bmp") gives. False when a write fails (errno tells why).
bool WritePlainBmp(int fd, const cv::Mat& image);

// The headers every BMP this program writes starts with (the whole saver's
// and the band writer's alike): file and 40-byte info header, then for grey
// the identity palette. fileSize: the header and the padded rows.
std::vector<unsigned char> PlainBmpHeaderBytes(int width, int height, int channels);
std::int64_t PlainBmpFileSize(int width, int height, int channels);

}  // namespace lumisign
