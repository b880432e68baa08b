// Plain BMP files are written and read without OpenCV's codec; the bytes and
// pixels must be exactly the codec's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "image/bmp_stream.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

cv::Mat RandomImage(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, CV_8UC(channels));
    cv::randu(image, 0, 256);
    return image;
}

std::string Written(const cv::Mat& image, const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(WritePlainBmp(fd, image));
    close(fd);
    return test::ReadFileBytes(path);
}

// Reads path as a plain BMP; empty when it is not one.
cv::Mat ReadPlain(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    PlainBmpHeader header;
    cv::Mat pixels;
    if (fd >= 0 && ReadPlainBmpHeader(fd, &header)) {
        IplImage* image = ReadPlainBmpPixels(fd, header);
        if (image != nullptr) {
            pixels = cv::cvarrToMat(image).clone();
            cvReleaseImage(&image);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return pixels;
}

struct Size {
    int rows;
    int cols;
};

TEST(PlainBmpTest, WritesTheCodecsBytesAndReadsTheCodecsPixels) {
    TempDir dir;
    const std::string path = dir.file("image.bmp");
    // Every row padding (widths 1..9), one row, one column, a larger picture.
    const std::vector<Size> sizes = {{1, 1}, {3, 2}, {2, 3}, {5, 4},  {4, 5},  {7, 6},
                                     {6, 7}, {9, 8}, {8, 9}, {1, 33}, {33, 1}, {61, 83}};
    for (int channels : {1, 3}) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.cols) + "x" +
                         std::to_string(channels));
            const cv::Mat image = RandomImage(size.rows, size.cols, channels);
            std::vector<unsigned char> encoded;
            ASSERT_TRUE(cv::imencode(".bmp", image, encoded));
            EXPECT_TRUE(Written(image, path) == std::string(encoded.begin(), encoded.end()))
                << "the written file differs from cv::imencode's";

            const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
            const cv::Mat read = ReadPlain(path);
            ASSERT_FALSE(read.empty()) << "a file that the codec wrote is not taken as plain";
            ASSERT_EQ(read.channels(), decoded.channels());
            EXPECT_EQ(cv::norm(read, decoded, cv::NORM_INF), 0.0);
        }
    }
}

// Header fields that make a file something else than a plain BMP; such
// files are left to OpenCV's codec.
struct Variant {
    const char* name;
    int channels;
    int offset;  // byte to change
    int value;
};

TEST(PlainBmpTest, OtherFilesAreLeftToTheCodec) {
    const std::vector<Variant> variants = {
        {"not BM", 3, 0, 'X'},           {"top-down (negative height)", 3, 25, 0xFF},
        {"compressed", 3, 30, 1},        {"32 bits", 3, 28, 32},
        {"124-byte header", 3, 14, 124}, {"grey palette not identity", 1, 54 + 4 * 7, 9},
        {"16 colours used", 1, 46, 16},  {"pixels past the end of file", 3, 10, 0xF0},
    };
    TempDir dir;
    const std::string path = dir.file("image.bmp");
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(cv::imencode(".bmp", RandomImage(6, 5, v.channels), bytes));
        bytes[v.offset] = static_cast<unsigned char>(v.value);
        ASSERT_TRUE(test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
        EXPECT_TRUE(ReadPlain(path).empty());
    }
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(".bmp", RandomImage(6, 5, 3), bytes));
    bytes.resize(bytes.size() - 1);
    ASSERT_TRUE(test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
    EXPECT_TRUE(ReadPlain(path).empty()) << "a truncated file";

    // 2^31 - 1 rows of 6.4 GB: their size passes 64 bits, and must not wrap
    // into one that seems to fit the file.
    for (int at : {18, 22}) {
        bytes[static_cast<std::size_t>(at)] = 0xFF;
        bytes[static_cast<std::size_t>(at) + 1] = 0xFF;
        bytes[static_cast<std::size_t>(at) + 2] = 0xFF;
        bytes[static_cast<std::size_t>(at) + 3] = 0x7F;
    }
    ASSERT_TRUE(test::WriteFileBytes(path, std::string(bytes.begin(), bytes.end())));
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    PlainBmpHeader header;
    EXPECT_FALSE(ReadPlainBmpHeader(fd, &header)) << "a header past 64 bits of pixels";
    close(fd);
}

}  // namespace
}  // namespace lumisign
