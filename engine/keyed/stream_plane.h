// The stream bits of an image, one bit a pixel, packed: all that the search
// for a keyed header reads, kept while the image's bands go by, so that the
// search can look at any grid of the whole image in an eighth of a grey
// image's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace lumisign::keyed {

class StreamPlane {
  public:
    // rows x cols pixels, every bit 0 until its rows are added.
    StreamPlane(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }

    // Keeps the bit under mask of sample channel of every pixel of band
    // (channels samples a pixel), whose first row is image row firstRow.
    void AddRows(const cv::Mat& band, int firstRow, int channel, std::uint8_t mask);

    // The 8 x 8 bits from pixel (y, x), which must lie inside the plane: byte
    // r is row y + r, its most significant bit column x.
    void Read(int y, int x, std::uint8_t out[8]) const;
    // The first count of those bytes only.
    void Read(int y, int x, int count, std::uint8_t* out) const;

  private:
    int rows_;
    int cols_;
    std::size_t stride_;  // bytes a row, one more than its bits need
    std::vector<std::uint8_t> bits_;
};

}  // namespace lumisign::keyed
