// Scoped owners for the pipelines' matrices and images, so that every return
// path releases what the pipeline made.
#pragma once

#include <cstdlib>

#include "lumisign.h"

namespace lumisign {

class MatrixHolder {
  public:
    MatrixHolder() = default;
    ~MatrixHolder() { reset(); }
    MatrixHolder(const MatrixHolder&) = delete;
    MatrixHolder& operator=(const MatrixHolder&) = delete;

    BMAT** slot() { return &mat_; }
    BMAT* get() const { return mat_; }
    // A record left by a failed CreateBMAT has no rows.
    bool usable() const { return mat_ != nullptr && mat_->data != nullptr; }
    void reset() {
        if (mat_ != nullptr && mat_->data != nullptr && mat_->rows != 0 && mat_->cols != 0) {
            DeleteBMAT(mat_);
        } else if (mat_ != nullptr) {
            // DeleteBMAT refuses empty or half-made records; release their parts here.
            if (mat_->data != nullptr) {
                std::free(mat_->data[0]);
                std::free(mat_->data);
            }
            std::free(mat_);
        }
        mat_ = nullptr;
    }

  private:
    BMAT* mat_ = nullptr;
};

class ImageHolder {
  public:
    ImageHolder() = default;
    explicit ImageHolder(IplImage* image) : image_(image) {}
    ~ImageHolder() { Imrelease(&image_); }
    ImageHolder(const ImageHolder&) = delete;
    ImageHolder& operator=(const ImageHolder&) = delete;

    IplImage** slot() { return &image_; }
    IplImage* get() const { return image_; }

  private:
    IplImage* image_ = nullptr;
};

}  // namespace lumisign
