// Plain BMP files band by band. Rows stored bottom-up are read and written by
// their offsets, so a band is one contiguous stretch of the file either way.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image/band_io.h"
#include "image/band_support.h"
#include "image/bmp_stream.h"
#include "image/byte_order.h"

namespace lumisign {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kGreyPaletteSize = 256 * 4;

class BmpReader final : public BandReader {
  public:
    BmpReader(int fd, std::int64_t offset, std::int64_t step, bool topDown)
        : fd_(fd), offset_(offset), step_(step), topDown_(topDown) {}

    void Init(int width, int height, int channels, std::vector<DisplayItem> display) {
        width_ = width;
        height_ = height;
        channels_ = channels;
        kind_ = ImageKind::Bmp;
        extras_.display = std::move(display);
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        return ReadShared(pixels, alpha, nullptr, fault);
    }

    bool ReadShared(cv::Mat* pixels, cv::Mat* /*alpha*/, SecondThread* second,
                    Fault* fault) override {
        const int rows = pixels->rows;
        if (rows <= 0 || next_ + rows > height_) {
            fault->Record("read past the last row of the image");
            return false;
        }
        // The band's rows lie together in the file: in order when stored top
        // down, in reverse order when stored bottom up. One read puts each row
        // straight into its place; row padding goes to a scratch buffer (one
        // for each thread).
        const std::int64_t firstStored = topDown_ ? next_ : height_ - next_ - rows;
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * channels_;
        const std::size_t padding = static_cast<std::size_t>(step_) - rowBytes;
        const int middle = second != nullptr ? rows / 2 : rows;
        for (std::vector<unsigned char>& scratch : padding_) {
            scratch.resize(std::max<std::size_t>(padding, 1));
        }
        parts_.clear();
        for (int stored = 0; stored < rows; ++stored) {
            const int row = topDown_ ? stored : rows - 1 - stored;
            parts_.push_back(iovec{pixels->ptr(row), rowBytes});
            if (padding > 0) {
                parts_.push_back(iovec{padding_[stored < middle ? 0 : 1].data(), padding});
            }
        }
        // The stored rows [begin, end) of the band, from their place in the file.
        const std::size_t partsPerRow = padding > 0 ? 2 : 1;
        const auto readRows = [&](int begin, int end) {
            return begin == end || ReadVectorFullyAt(fd_, parts_.data() + begin * partsPerRow,
                                                     static_cast<int>((end - begin) * partsPerRow),
                                                     offset_ + (firstStored + begin) * step_);
        };
        bool ok[2] = {true, true};
        if (second == nullptr) {
            ok[0] = readRows(0, rows);
        } else {
            // Reads at their own offsets copy in parallel; the kernel's copy is
            // most of a plain file's cost.
            second->Both([&](int half) {
                ok[half] = half == 0 ? readRows(0, middle) : readRows(middle, rows);
            });
        }
        if (!ok[0] || !ok[1]) {
            fault->Record("the file ends before its last row");
            return false;
        }
        next_ += rows;
        return true;
    }

    bool Finish(Fault*) override { return true; }

  private:
    int fd_;
    std::int64_t offset_;
    std::int64_t step_;
    bool topDown_;
    int next_ = 0;
    std::vector<iovec> parts_;
    std::vector<unsigned char> padding_[2];
};

class BmpWriter final : public BandWriter {
  public:
    bool Open(const char* path, const BandFormat& format, Fault* fault) {
        format_ = format;
        rowBytes_ = static_cast<std::int64_t>(format.width) * format.channels;
        step_ = (rowBytes_ + 3) & ~std::int64_t{3};
        const std::int64_t fileSize =
            PlainBmpFileSize(format.width, format.height, format.channels);
        if (!file_.Open(path, fault)) {
            return false;
        }
        if (fileSize > std::numeric_limits<std::uint32_t>::max()) {
            file_.Fail("the image is too large for a BMP file (4 GiB)", fault);
            return false;
        }
        // The header of SaveImageChecked's BMP files, from the same maker.
        const std::vector<unsigned char> head =
            PlainBmpHeaderBytes(format.width, format.height, format.channels);
        headerSize_ = static_cast<std::int64_t>(head.size());
        if (!WriteFullyAt(file_.fd(), head.data(), head.size(), 0)) {
            file_.Fail(SystemReason(errno).c_str(), fault);
            return false;
        }
        return true;
    }

    bool Write(const cv::Mat& pixels, const cv::Mat& /*alpha*/, Fault* fault) override {
        const int rows = pixels.rows;
        if (next_ + rows > format_.height) {
            file_.Fail("more rows than the image has", fault);
            return false;
        }
        // Bottom-up: the band's last row comes first in the file. One write
        // takes each row from its place, with zero bytes for the row padding.
        const std::size_t rowBytes = static_cast<std::size_t>(rowBytes_);
        const std::size_t padding = static_cast<std::size_t>(step_) - rowBytes;
        padding_.assign(std::max<std::size_t>(padding, 1), 0);
        parts_.clear();
        for (int i = rows - 1; i >= 0; --i) {
            parts_.push_back(iovec{const_cast<unsigned char*>(pixels.ptr(i)), rowBytes});
            if (padding > 0) {
                parts_.push_back(iovec{padding_.data(), padding});
            }
        }
        const std::int64_t firstStored = format_.height - next_ - rows;
        if (!WriteVectorFullyAt(file_.fd(), parts_.data(), static_cast<int>(parts_.size()),
                                headerSize_ + firstStored * step_)) {
            file_.Fail(SystemReason(errno).c_str(), fault);
            return false;
        }
        next_ += rows;
        return true;
    }

    bool Finish(const ImageExtras&, Fault* fault) override {
        if (next_ != format_.height) {
            file_.Fail("the image ended before its last row", fault);
            return false;
        }
        return file_.Commit(fault);
    }

  private:
    ReplacingFile file_;
    BandFormat format_;
    std::int64_t rowBytes_ = 0;
    std::int64_t step_ = 0;
    std::int64_t headerSize_ = 0;
    int next_ = 0;
    std::vector<iovec> parts_;
    std::vector<unsigned char> padding_;
};

// A V4 or V5 header's colour space: sRGB, and the system's own (which is
// sRGB), are what a viewer shows a BMP in when the header says nothing; any
// other (calibrated endpoints and gammas, a profile in the file or named by
// it) changes the colours a colour-managed viewer shows.
constexpr std::uint32_t kSrgbSpace = 0x73524742;        // "sRGB"
constexpr std::uint32_t kWindowsSpace = 0x57696E20;     // "Win "
constexpr std::uint32_t kLinkedProfile = 0x4C494E4B;    // "LINK"
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // "MBED"
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;

}  // namespace

OpenResult ReadBmpDisplay(int fd, const char* name, std::vector<DisplayItem>* items, Fault* fault) {
    items->clear();
    struct stat info;
    unsigned char head[kFileHeaderSize + kV5HeaderSize];
    if (fstat(fd, &info) != 0 || info.st_size < kFileHeaderSize + 4 ||
        !ReadFullyAt(fd, head, kFileHeaderSize + 4, 0)) {
        return OpenResult::Ok;  // no header to speak of: the decoder says what is wrong
    }
    const unsigned char* bi = head + kFileHeaderSize;
    const std::uint32_t headerSize = Le32(bi);
    if (headerSize < kV4HeaderSize ||
        info.st_size < kFileHeaderSize + std::int64_t{kV4HeaderSize} ||
        !ReadFullyAt(fd, head + kFileHeaderSize, std::min(headerSize, kV5HeaderSize),
                     kFileHeaderSize)) {
        return OpenResult::Ok;
    }
    const std::uint32_t space = Le32(bi + 56);
    if (space == kSrgbSpace || space == kWindowsSpace) {
        return OpenResult::Ok;
    }
    DisplayItem item;
    item.format = ImageKind::Bmp;
    item.label = "BMcs";
    item.name = "colour space header";
    // The colour space, its endpoints and gammas; a V5 header's intent,
    // profile place and size, and the profile (or its file name) itself.
    const std::uint32_t end = headerSize >= kV5HeaderSize ? kV5HeaderSize : kV4HeaderSize;
    item.value.assign(bi + 56, bi + end);
    if (end == kV5HeaderSize && (space == kLinkedProfile || space == kEmbeddedProfile)) {
        const std::int64_t offset = kFileHeaderSize + std::int64_t{Le32(bi + 112)};
        const std::uint32_t size = Le32(bi + 116);
        if (size > kMaxDisplayBytes) {
            fault->Record("'%s' holds more than %zu MiB of colour profile", name,
                          kMaxDisplayBytes >> 20);
            return OpenResult::Refused;
        }
        const std::size_t at = item.value.size();
        // The stated size is checked against the file before anything is
        // allocated for it.
        bool whole = offset + size <= info.st_size;
        if (whole && size > 0) {
            item.value.resize(at + size);
            whole = ReadFullyAt(fd, item.value.data() + at, size, offset);
        }
        if (!whole) {
            fault->Record("'%s': broken BMP file: its colour profile lies past the end of the file",
                          name);
            return OpenResult::Refused;
        }
    }
    items->push_back(std::move(item));
    return OpenResult::Ok;
}

OpenResult OpenBmpReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                         Fault* fault, ReadFor) {
    struct stat info;
    unsigned char head[kFileHeaderSize + 124];
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < kFileHeaderSize + kInfoHeaderSize ||
        !ReadFullyAt(fd, head, kFileHeaderSize + kInfoHeaderSize, 0) || head[0] != 'B' ||
        head[1] != 'M') {
        return OpenResult::Declined;
    }
    const unsigned char* bi = head + kFileHeaderSize;
    const std::uint32_t headerSize = Le32(bi);
    const std::int32_t width = static_cast<std::int32_t>(Le32(bi + 4));
    const std::int32_t storedHeight = static_cast<std::int32_t>(Le32(bi + 8));
    const int bits = static_cast<int>(Le16(bi + 14));
    const std::uint32_t colours = Le32(bi + 32);
    // Anything but these goes to the whole-image loader, which knows every
    // other kind of BMP; these are read by it into exactly the same pixels.
    const bool header =
        headerSize == kInfoHeaderSize || (bits == 24 && (headerSize == 108 || headerSize == 124));
    if (!header || width <= 0 || storedHeight == 0 ||
        storedHeight == std::numeric_limits<std::int32_t>::min() || Le16(bi + 12) != 1 ||
        (bits != 8 && bits != 24) || Le32(bi + 16) != 0) {
        return OpenResult::Declined;
    }
    const int channels = bits / 8;
    const bool topDown = storedHeight < 0;
    const std::int64_t height = topDown ? -std::int64_t{storedHeight} : storedHeight;
    std::int64_t paletteEnd = kFileHeaderSize + headerSize;
    if (channels == 1) {
        // Only the full identity grey palette, whose indices are the grey values.
        unsigned char palette[kGreyPaletteSize];
        if ((colours != 0 && colours != 256) || info.st_size < paletteEnd + kGreyPaletteSize ||
            !ReadFullyAt(fd, palette, kGreyPaletteSize, paletteEnd)) {
            return OpenResult::Declined;
        }
        for (int i = 0; i < 256; ++i) {
            const unsigned char* entry = palette + 4 * i;
            if (entry[0] != i || entry[1] != i || entry[2] != i) {
                return OpenResult::Declined;
            }
        }
        paletteEnd += kGreyPaletteSize;
    } else if (colours != 0) {
        return OpenResult::Declined;
    }
    const std::int64_t offset = Le32(head + 10);
    const std::int64_t step = (std::int64_t{width} * channels + 3) & ~std::int64_t{3};
    if (offset < paletteEnd) {
        return OpenResult::Declined;
    }
    // A quotient, not a product: rows of 6.4 GB times 2^31 of them pass 64 bits.
    if (offset > info.st_size || height > (info.st_size - offset) / step) {
        return RefuseTooLargeForFile(name, width, height, fault);
    }
    std::vector<DisplayItem> display;
    if (ReadBmpDisplay(fd, name, &display, fault) != OpenResult::Ok) {
        return OpenResult::Refused;
    }
    auto bmp = std::make_unique<BmpReader>(fd, offset, step, topDown);
    bmp->Init(width, static_cast<int>(height), channels, std::move(display));
    *reader = std::move(bmp);
    return OpenResult::Ok;
}

std::unique_ptr<BandWriter> CreateBmpWriter(const char* path, const BandFormat& format,
                                            Fault* fault) {
    auto writer = std::make_unique<BmpWriter>();
    if (!writer->Open(path, format, fault)) {
        return nullptr;
    }
    return writer;
}

}  // namespace lumisign
