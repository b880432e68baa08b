#include "engine/keyed/stream_plane.h"

namespace lumisign::keyed {

StreamPlane::StreamPlane(int rows, int cols)
    : rows_(rows),
      cols_(cols),
      // The extra byte lets Read take any eight columns as two whole bytes.
      stride_(static_cast<std::size_t>(cols) / 8 + 2),
      bits_(stride_ * static_cast<std::size_t>(rows), 0) {}

void StreamPlane::AddRows(const cv::Mat& band, int firstRow, int channel, std::uint8_t mask) {
    const int channels = band.channels();
    for (int y = 0; y < band.rows; ++y) {
        const std::uint8_t* p = band.ptr<std::uint8_t>(y) + channel;
        std::uint8_t* out = bits_.data() + stride_ * static_cast<std::size_t>(firstRow + y);
        int x = 0;
        for (; x + 8 <= band.cols; x += 8, p += 8 * channels) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) {
                byte = (byte << 1) | ((p[k * channels] & mask) != 0);
            }
            out[x >> 3] = static_cast<std::uint8_t>(byte);
        }
        // The last columns, fewer than eight, fill their byte from the top: with 10 columns,
        // column 8 sets 0x80 and column 9 sets 0x40 of byte 1, and the other bits stay 0.
        unsigned byte = 0;
        for (int k = 0; x + k < band.cols; ++k, p += channels) {
            byte |= ((*p & mask) != 0 ? 0x80u : 0u) >> k;
        }
        if (x < band.cols) {
            out[x >> 3] = static_cast<std::uint8_t>(byte);
        }
    }
}

void StreamPlane::Read(int y, int x, std::uint8_t out[8]) const {
    Read(y, x, 8, out);
}

void StreamPlane::Read(int y, int x, int count, std::uint8_t* out) const {
    const std::size_t byte = static_cast<std::size_t>(x) >> 3;
    const int shift = x & 7;
    for (int r = 0; r < count; ++r) {
        const std::uint8_t* row = bits_.data() + stride_ * static_cast<std::size_t>(y + r) + byte;
        const unsigned pair = (static_cast<unsigned>(row[0]) << 8) | row[1];
        out[r] = static_cast<std::uint8_t>(pair >> (8 - shift));
    }
}

}  // namespace lumisign::keyed
