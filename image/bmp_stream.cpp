#include "image/bmp_stream.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <opencv2/core/core_c.h>

#include "image/byte_order.h"
#include "image/vector_io.h"

namespace lumisign {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kGreyPaletteSize = 256 * 4;

// pread may deliver fewer bytes than asked, so this loops until all have come. An interrupted call
// is repeated; end of file (0) is a failure, because the caller needs every byte.
bool ReadAllAt(int fd, unsigned char* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

}  // namespace

// Fills header only after the last check has passed, so a false result leaves it as it was.
bool ReadPlainBmpHeader(int fd, PlainBmpHeader* header) {
    unsigned char head[kFileHeaderSize + kInfoHeaderSize + kGreyPaletteSize];
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < kFileHeaderSize + kInfoHeaderSize ||
        !ReadAllAt(fd, head, kFileHeaderSize + kInfoHeaderSize, 0)) {
        return false;
    }
    const unsigned char* bi = head + kFileHeaderSize;
    const std::int32_t width = static_cast<std::int32_t>(Le32(bi + 4));
    // Read as signed, so that a negative height, which marks top-down rows, is turned away by the
    // test below.
    const std::int32_t height = static_cast<std::int32_t>(Le32(bi + 8));
    const int bits = Le16(bi + 14);
    const std::uint32_t colours = Le32(bi + 32);
    if (head[0] != 'B' || head[1] != 'M' || Le32(bi) != kInfoHeaderSize || width <= 0 ||
        height <= 0 || Le16(bi + 12) != 1 || (bits != 8 && bits != 24) || Le32(bi + 16) != 0) {
        return false;
    }
    const int channels = bits / 8;
    std::int64_t paletteEnd = kFileHeaderSize + kInfoHeaderSize;
    if (channels == 1) {
        // Only the full identity grey palette: then OpenCV's pixels are the indices.
        if ((colours != 0 && colours != 256) || info.st_size < paletteEnd + kGreyPaletteSize ||
            !ReadAllAt(fd, head + paletteEnd, kGreyPaletteSize, paletteEnd)) {
            return false;
        }
        for (int i = 0; i < 256; ++i) {
            const unsigned char* entry = head + paletteEnd + 4 * i;
            if (entry[0] != i || entry[1] != i || entry[2] != i) {
                return false;
            }
        }
        // Moves the end from 54 to 1078, so that a pixel offset pointing into the palette is
        // refused below.
        paletteEnd += kGreyPaletteSize;
    } else if (colours != 0) {
        return false;
    }
    const std::int64_t offset = Le32(head + 10);
    // Rows are padded to a multiple of 4 bytes: width 5 with 3 channels gives (15 + 3) & ~3 = 16.
    const std::int64_t step = (std::int64_t{width} * channels + 3) & ~std::int64_t{3};
    // A quotient, not a product: rows of 6.4 GB times 2^31 of them pass 64 bits.
    if (offset < paletteEnd || offset > info.st_size || height > (info.st_size - offset) / step) {
        return false;
    }
    header->width = width;
    header->height = height;
    header->channels = channels;
    header->pixelOffset = offset;
    return true;
}

IplImage* ReadPlainBmpPixels(int fd, const PlainBmpHeader& header) {
    IplImage* image =
        cvCreateImage(cvSize(header.width, header.height), IPL_DEPTH_8U, header.channels);
    // The file's rows run bottom-up; pixel bytes and padding match the image's rows.
    std::vector<iovec> rows(static_cast<size_t>(header.height));
    for (int k = 0; k < header.height; ++k) {
        // The file's row k belongs in image row height - 1 - k: of 3 rows, the first one read
        // fills row 2.
        rows[k].iov_base = image->imageData + static_cast<size_t>(header.height - 1 - k) *
                                                  static_cast<size_t>(image->widthStep);
        rows[k].iov_len = static_cast<size_t>(image->widthStep);
    }
    off_t offset = static_cast<off_t>(header.pixelOffset);
    const bool ok = TransferAll(rows.data(), rows.size(), [&](const iovec* parts, int count) {
        // The offset moves on by what was really read, so a further call after a short read
        // continues at the right byte.
        const ssize_t n = preadv(fd, parts, count, offset);
        if (n > 0) {
            offset += n;
        }
        return n;
    });
    if (!ok) {
        // This also sets image to null, which is then the failure result.
        cvReleaseImage(&image);
    }
    return image;
}

std::int64_t PlainBmpFileSize(int width, int height, int channels) {
    const std::int64_t step = (std::int64_t{width} * channels + 3) & ~std::int64_t{3};
    return step * height + kFileHeaderSize + kInfoHeaderSize +
           (channels == 1 ? kGreyPaletteSize : 0);
}

std::vector<unsigned char> PlainBmpHeaderBytes(int width, int height, int channels) {
    const int headerSize =
        kFileHeaderSize + kInfoHeaderSize + (channels == 1 ? kGreyPaletteSize : 0);
    std::vector<unsigned char> head(static_cast<size_t>(headerSize), 0);
    head[0] = 'B';
    head[1] = 'M';
    PutLe32(&head[2], static_cast<std::uint32_t>(PlainBmpFileSize(width, height, channels)));
    PutLe32(&head[10], static_cast<std::uint32_t>(headerSize));
    unsigned char* bi = &head[kFileHeaderSize];
    PutLe32(bi, kInfoHeaderSize);
    PutLe32(bi + 4, static_cast<std::uint32_t>(width));
    PutLe32(bi + 8, static_cast<std::uint32_t>(height));
    PutLe16(bi + 12, 1);
    PutLe16(bi + 14, static_cast<std::uint16_t>(channels * 8));
    if (channels == 1) {
        for (int i = 0; i < 256; ++i) {
            std::memset(bi + kInfoHeaderSize + 4 * i, i, 3);
        }
    }
    return head;
}

bool WritePlainBmp(int fd, const cv::Mat& image) {
    const int channels = image.channels();
    const size_t rowBytes = static_cast<size_t>(image.cols) * channels;
    const size_t step = (rowBytes + 3) & ~size_t{3};
    std::vector<unsigned char> head = PlainBmpHeaderBytes(image.cols, image.rows, channels);

    static const unsigned char kZeros[4] = {0, 0, 0, 0};
    std::vector<iovec> parts;
    parts.reserve(static_cast<size_t>(image.rows) * 2 + 1);
    parts.push_back({head.data(), head.size()});
    for (int y = image.rows - 1; y >= 0; --y) {
        parts.push_back({const_cast<unsigned char*>(image.ptr(y)), rowBytes});
        if (step > rowBytes) {
            parts.push_back({const_cast<unsigned char*>(kZeros), step - rowBytes});
        }
    }
    return TransferAll(parts.data(), parts.size(),
                       [&](const iovec* p, int count) { return writev(fd, p, count); });
}

}  // namespace lumisign
