// What the keyed version 2 fuzzers share: their key, how their inputs are
// laid out (the seed writer makes inputs of the same layout), and the checks
// every report must pass whatever the image.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"

namespace lumisign::fuzz {

// The seeds are signed under this key, so the fuzzers must check under it.
inline keyed::SecretKey KeyedFuzzKey() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 29 + 7);
    }
    return keyed::SecretKey(bytes);
}

// Aborts naming the line of the check that failed, so a finding says which.
inline void Require(bool condition, int line = __builtin_LINE()) {
    if (!condition) {
        std::fprintf(stderr, "keyed_v2_fuzz.h: check on line %d failed\n", line);
        std::abort();
    }
}

// The input bytes in turn, zeros once they run out.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    std::uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Header search input: rows, columns and channels from the first three bytes,
// then the samples, repeated to fill the image.
constexpr std::size_t kSearchHeaderBytes = 3;
constexpr int kSearchMaxSide = 160;

inline cv::Mat SearchImage(const std::uint8_t* data, std::size_t size) {
    if (size <= kSearchHeaderBytes) {
        return cv::Mat();
    }
    const int rows = 1 + data[0] % kSearchMaxSide;
    const int cols = 1 + data[1] % kSearchMaxSide;
    const int channels = 1 + data[2] % 4;
    cv::Mat image(rows, cols, CV_8UC(channels));
    const std::uint8_t* samples = data + kSearchHeaderBytes;
    const std::size_t count = size - kSearchHeaderBytes;
    const std::size_t total = image.total() * image.elemSize();
    for (std::size_t n = 0; n < total; ++n) {
        image.data[n] = samples[n % count];
    }
    return image;
}

// The inverse, for seeds: an image of at most kSearchMaxSide a side.
inline std::vector<std::uint8_t> SearchInput(const cv::Mat& image) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(image.rows - 1),
                                       static_cast<std::uint8_t>(image.cols - 1),
                                       static_cast<std::uint8_t>(image.channels() - 1)};
    const cv::Mat dense = image.isContinuous() ? image : image.clone();
    bytes.insert(bytes.end(), dense.data, dense.data + dense.total() * dense.elemSize());
    return bytes;
}

// Edit input: the signed image's size, channels and content, its message,
// then edits, each an opcode and its operand bytes.
enum class EditOp : std::uint8_t {
    kFlip,   // offset (2 bytes), xor mask (0 counts as 1)
    kPaint,  // top, left, height, width, value: every sample of the rectangle
    kCrop,   // side (0 top, 1 bottom, 2 left, 3 right), how many lines
    kShift,  // rows down, columns right (each byte mod 33, less 16), fill value
    kPaste,  // source top, left, height, width in the second signed image;
             // mode (bit 0: where it was signed, else at the next two bytes)
    kCount
};
constexpr int kEditMinSide = 16;
constexpr int kEditSides = 81;  // sides 16 to 96
constexpr std::size_t kEditMaxMessage = 24;

// The picture signed before any edit: noise, a flat grey, or a gradient.
inline cv::Mat SeedPicture(int rows, int cols, int channels, int kind, std::uint32_t seed) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    std::uint32_t state = seed * 2654435761u + 1;
    const std::size_t total = image.total() * image.elemSize();
    for (std::size_t n = 0; n < total; ++n) {
        std::uint8_t value = 0;
        switch (kind % 3) {
            case 0:
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                value = static_cast<std::uint8_t>(state >> 24);
                break;
            case 1:
                value = static_cast<std::uint8_t>(seed);
                break;
            default: {
                const std::size_t pixel = n / static_cast<std::size_t>(channels);
                const std::size_t y = pixel / static_cast<std::size_t>(cols);
                const std::size_t x = pixel % static_cast<std::size_t>(cols);
                value = static_cast<std::uint8_t>(y * 3 + x * (seed % 7 + 1) + n % channels * 40);
                break;
            }
        }
        image.data[n] = value;
    }
    return image;
}

// The checked area of window (a, b) of a report's grid, in image pixels.
inline cv::Rect WindowArea(const keyed::KeyedReport& report, int a, int b) {
    return cv::Rect(report.grid_x + 8 * b, report.grid_y + 8 * a,
                    b == report.edge_col ? report.edge_area_cols : 8,
                    a == report.edge_row ? report.edge_area_rows : 8);
}

// What holds for any report of any image: its counts agree with its block
// states, checked areas lie in the image, the unverified mask counts what the
// report says, the map paints what the mask and the states say, and each
// verdict carries what it promises.
inline void CheckReport(const cv::Mat& image, const keyed::KeyedReport& report) {
    using keyed::Verdict;
    const long long pixels = static_cast<long long>(image.rows) * image.cols;
    Require(report.status == keyed::KeyedStatus::kOk);
    Require(report.block_rows >= 0 && report.block_cols >= 0);
    Require(report.failed.size() == static_cast<std::size_t>(report.block_rows) *
                                        static_cast<std::size_t>(report.block_cols));
    Require(report.grid_y >= 0 && report.grid_y < 8 && report.grid_x >= 0 && report.grid_x < 8);
    if (report.block_rows > 0) {
        Require(report.block_rows == (image.rows - report.grid_y) / 8);
        Require(report.block_cols == (image.cols - report.grid_x) / 8);
    }
    std::size_t failing = 0;
    const cv::Rect whole(0, 0, image.cols, image.rows);
    for (int a = 0; a < report.block_rows; ++a) {
        for (int b = 0; b < report.block_cols; ++b) {
            const std::uint8_t state =
                report.failed[static_cast<std::size_t>(a) * report.block_cols + b];
            Require(state <= 2);
            failing += state == 1;
            if (state != 2) {
                // A checked block's tag covered all of its area.
                const cv::Rect area = WindowArea(report, a, b);
                Require(area.width >= 8 && area.height >= 8 && (area & whole) == area);
            }
        }
    }
    Require(report.failed_count == failing);
    if (report.version == 2 && !report.failed.empty()) {
        // Checked are exactly the windows of signed blocks whose signed
        // areas lie wholly in the image.
        const long long offY = report.first_block_row * 8 - report.grid_y;
        const long long offX = report.first_block_col * 8 - report.grid_x;
        const long long signedRows = report.signed_height / 8;
        const long long signedCols = report.signed_width / 8;
        for (int a = 0; a < report.block_rows; ++a) {
            const long long i = a + report.first_block_row;
            const long long yEnd = (i == signedRows - 1 ? report.signed_height : 8 * i + 8) - offY;
            for (int b = 0; b < report.block_cols; ++b) {
                const long long j = b + report.first_block_col;
                const long long xEnd =
                    (j == signedCols - 1 ? report.signed_width : 8 * j + 8) - offX;
                const bool checkable = i >= 0 && i < signedRows && j >= 0 && j < signedCols &&
                                       yEnd <= image.rows && xEnd <= image.cols;
                Require(checkable ==
                        (report.failed[static_cast<std::size_t>(a) * report.block_cols + b] != 2));
            }
        }
    }
    Require(report.unverified_pixels >= 0 && report.unverified_pixels <= pixels);
    Require(report.version >= 0 && report.version <= 2);
    Require(report.message.empty() || report.version > 0);
    Require(!report.message_authentic || !report.message.empty());

    const cv::Mat mask = keyed::UnverifiedMask(report, image.rows, image.cols);
    Require(mask.type() == CV_8UC1 && mask.rows == image.rows && mask.cols == image.cols);
    Require(cv::countNonZero(mask) == report.unverified_pixels);

    cv::Mat map = image.clone();
    keyed::PaintKeyedMap(map, report);
    Require(map.size() == image.size() && map.type() == image.type());
    const int channels = image.channels();
    for (int a = 0; a < report.block_rows; ++a) {
        for (int b = 0; b < report.block_cols; ++b) {
            if (report.failed[static_cast<std::size_t>(a) * report.block_cols + b] != 1) {
                continue;
            }
            const cv::Rect area = WindowArea(report, a, b);
            for (int y = area.y; y < area.y + area.height; ++y) {
                for (int x = area.x; x < area.x + area.width; ++x) {
                    for (int c = 0; c < channels; ++c) {
                        Require(map.ptr<std::uint8_t>(y)[x * channels + c] == 255);
                    }
                }
            }
        }
    }
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (mask.at<std::uint8_t>(y, x) != 0) {
                for (int c = 0; c < channels; ++c) {
                    Require(map.ptr<std::uint8_t>(y)[x * channels + c] == 128);
                }
            }
        }
    }

    switch (report.verdict) {
        case Verdict::kAuthentic:
            // Checked whole: every block, every pixel, the message.
            Require(report.detail.empty() && report.failed_count == 0 && report.message_authentic &&
                    report.unverified_pixels == 0 && report.signed_width == image.cols &&
                    report.signed_height == image.rows);
            Require(std::all_of(report.failed.begin(), report.failed.end(),
                                [](std::uint8_t s) { return s == 0; }));
            break;
        case Verdict::kNoWatermarkForKey:
            Require(report.failed.empty() && report.message.empty() && !report.message_authentic &&
                    !report.detail.empty());
            break;
        case Verdict::kAltered:
            Require(!report.detail.empty());
            break;
        case Verdict::kResizedOrCropped:
            Require(!report.detail.empty());
            if (report.version == 2) {
                // Only a part of the signed image, left where it was signed,
                // with every checked block holding.
                const long long offY = report.first_block_row * 8 - report.grid_y;
                const long long offX = report.first_block_col * 8 - report.grid_x;
                Require(report.failed_count == 0);
                Require(report.signed_width != image.cols || report.signed_height != image.rows);
                Require(offY >= 0 && offX >= 0 && offY + image.rows <= report.signed_height &&
                        offX + image.cols <= report.signed_width);
                Require(report.message.empty() || report.message_authentic);
            }
            break;
    }
}

}  // namespace lumisign::fuzz
