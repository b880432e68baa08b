#include "image/preview_picture.h"

#include <algorithm>
#include <cstring>

namespace lumisign {

int PreviewFactor(int width, int height) {
    const int across = (width + kPreviewScreenWidth - 1) / kPreviewScreenWidth;
    const int down = (height + kPreviewScreenHeight - 1) / kPreviewScreenHeight;
    return std::max({1, across, down});
}

PreviewPicture::PreviewPicture(int width, int height, int channels)
    : width_(width),
      height_(height),
      channels_(channels),
      factor_(PreviewFactor(width, height)),
      picture_((height + factor_ - 1) / factor_, (width + factor_ - 1) / factor_,
               CV_8UC(channels)) {
    if (factor_ > 1) {
        sums_.assign(static_cast<std::size_t>(picture_.cols) * channels_, 0);
    }
}

void PreviewPicture::Add(const cv::Mat& rows) {
    for (int r = 0; r < rows.rows && added_ < height_; ++r) {
        AddRow(rows.ptr<unsigned char>(r));
    }
}

void PreviewPicture::AddRow(const unsigned char* row) {
    if (factor_ == 1) {
        std::memcpy(picture_.ptr<unsigned char>(added_), row,
                    static_cast<std::size_t>(width_) * channels_);
        ++added_;
        return;
    }
    // The sums of the picture pixel that each image pixel falls in.
    std::uint32_t* sum = sums_.data();
    int left = factor_;
    for (int x = 0; x < width_; ++x, row += channels_) {
        for (int c = 0; c < channels_; ++c) {
            sum[c] += row[c];
        }
        if (--left == 0) {
            left = factor_;
            sum += channels_;
        }
    }
    ++added_;
    ++summed_;
    if (summed_ == factor_ || added_ == height_) {
        FlushRow();
    }
}

void PreviewPicture::FlushRow() {
    unsigned char* out = picture_.ptr<unsigned char>((added_ - 1) / factor_);
    for (int x = 0; x < picture_.cols; ++x) {
        const std::uint32_t columns =
            static_cast<std::uint32_t>(std::min(factor_, width_ - x * factor_));
        const std::uint32_t count = columns * static_cast<std::uint32_t>(summed_);
        for (int c = 0; c < channels_; ++c) {
            std::uint32_t& sum = sums_[static_cast<std::size_t>(x) * channels_ + c];
            out[x * channels_ + c] = static_cast<unsigned char>((sum + count / 2) / count);
            sum = 0;
        }
    }
    summed_ = 0;
}

}  // namespace lumisign
