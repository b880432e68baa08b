// A working matrix over rows that live elsewhere (an image's own rows), so
// that the engine can change pixels where they are instead of in a copy.
#pragma once

#include <vector>

#include <opencv2/core/types_c.h>

#include "lumisign.h"

namespace lumisign {

class RowView {
  public:
    RowView() = default;
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;

    // cols bytes from each of rows rows, row i starting at first + i * step.
    void Reset(unsigned char* first, int rows, int cols, std::size_t step) {
        rows_.resize(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            rows_[i] = first + static_cast<std::size_t>(i) * step;
        }
        mat_ = BMAT{rows, cols, rows_.data()};
    }
    // The pixels of a one-channel image.
    void Reset(IplImage* image) {
        Reset(reinterpret_cast<unsigned char*>(image->imageData), image->height, image->width,
              static_cast<std::size_t>(image->widthStep));
    }

    BMAT* mat() { return &mat_; }

  private:
    std::vector<unsigned char*> rows_;
    BMAT mat_{0, 0, nullptr};
};

}  // namespace lumisign
