// Choosing a band reader by a file's content and a band writer by a path's
// extension; the transfers that every format shares.
#include "image/band_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <opencv2/imgproc.hpp>

#include "base/unique_fd.h"
#include "image/band_support.h"
#include "image/format_calls.h"
#include "image/guarded.h"
#include "image/image_io.h"
#include "image/opencv_calls.h"
#include "image/vector_io.h"

namespace lumisign {

namespace {

// Formats other than ours are OpenCV's, whose codecs are loaded only now.
bool HaveOtherWriter(const std::string& name, Fault* fault) {
    const CodecCalls* codecs = OpencvCodecs(fault);
    // A null result counts as having no writer, so BandWriterFor turns the extension down and
    // nothing is called through a null pointer.
    return codecs != nullptr && Guarded(false, [&] { return codecs->haveWriter(name); });
}

// A reader that owns the descriptor its decoder reads.
class OwningReader final : public BandReader {
  public:
    // The inner reader must already be open and not null. Its size, channels, alpha and kind are
    // settled by then and are copied into this object's own fields, because the getters of
    // BandReader are not virtual and would not reach through to inner.
    OwningReader(int fd, std::unique_ptr<BandReader> inner) : fd_(fd), inner_(std::move(inner)) {
        width_ = inner_->width();
        height_ = inner_->height();
        channels_ = inner_->channels();
        alpha_ = inner_->hasAlpha();
        kind_ = inner_->kind();
        extras_ = inner_->extras();
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        const bool ok = inner_->Read(pixels, alpha, fault);
        failure_ = inner_->failure();
        return ok;
    }

    bool Finish(Fault* fault) override {
        const bool ok = inner_->Finish(fault);
        extras_ = inner_->extras();
        failure_ = inner_->failure();
        return ok;
    }

  private:
    // Members are destroyed in reverse order of declaration, so inner_ goes first and its decoder
    // is gone before the descriptor it reads from is given up. Keep fd_ declared ahead of inner_.
    UniqueFd fd_;
    std::unique_ptr<BandReader> inner_;
};

// Feeds an image already decoded to code that expects bands, copying one range of rows after
// another. next_ is the first row not yet handed out, and the height of the caller's matrix
// decides how many rows a call takes.
class MemoryReader final : public BandReader {
  public:
    MemoryReader(const cv::Mat& image, const cv::Mat& alpha) : image_(image), alphaPlane_(alpha) {
        width_ = image.cols;
        height_ = image.rows;
        channels_ = image.channels();
        alpha_ = !alpha.empty();
        kind_ = ImageKind::Other;
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        // The check comes before any copying, so a refused call leaves next_ where it was. With
        // 100 rows and next_ at 96, a band of 4 passes and a band of 8 is refused because 104 is
        // more than 100; the caller has to shorten the last band.
        if (next_ + pixels->rows > height_) {
            fault->Record("read past the last row of the image");
            return false;
        }
        // rowRange makes a header onto the same data, so the rows are copied once. copyTo fills
        // the caller's buffer in place when size and type already match and reallocates it
        // otherwise.
        image_.rowRange(next_, next_ + pixels->rows).copyTo(*pixels);
        if (alpha_) {
            alphaPlane_.rowRange(next_, next_ + pixels->rows).copyTo(*alpha);
        }
        next_ += pixels->rows;
        return true;
    }

    bool Finish(Fault*) override { return true; }

  private:
    cv::Mat image_;
    cv::Mat alphaPlane_;
    int next_ = 0;
};

// A caller's 1, 3 or 4 channel pixels, in either colour order, as grey or
// blue-green-red with the fourth channel as alpha, converted a band at a time.
class PixelReader final : public BandReader {
  public:
    // Copying a cv::Mat copies its header, not its pixels. A caller whose matrix wraps memory of
    // its own must keep that memory alive until the reader is done.
    PixelReader(const cv::Mat& pixels, bool bgr) : pixels_(pixels), bgr_(bgr) {
        width_ = pixels.cols;
        height_ = pixels.rows;
        channels_ = pixels.channels() == 1 ? 1 : 3;
        alpha_ = pixels.channels() == 4;
        kind_ = ImageKind::Other;
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        if (next_ + pixels->rows > height_) {
            fault->Record("read past the last row of the image");
            return false;
        }
        const cv::Mat rows = pixels_.rowRange(next_, next_ + pixels->rows);
        if (channels_ == 1) {
            rows.copyTo(*pixels);
        } else {
            const int blue = bgr_ ? 0 : 2;
            const int red = bgr_ ? 2 : 0;
            // Pairs of source channel and target channel. For red-first input blue is 2 and red is
            // 0, so the pairs are 2 to 0, 1 to 1 and 0 to 2, and a pixel (10, 20, 30) comes out as
            // (30, 20, 10). mixChannels does not allocate, so pixels must already have its size
            // and type.
            const int colours[] = {blue, 0, 1, 1, red, 2};
            cv::mixChannels(&rows, 1, pixels, 1, colours, 3);
            if (alpha_) {
                const int fourth[] = {3, 0};
                cv::mixChannels(&rows, 1, alpha, 1, fourth, 1);
            }
        }
        next_ += pixels->rows;
        return true;
    }

    bool Finish(Fault*) override { return true; }

  private:
    cv::Mat pixels_;
    bool bgr_;
    int next_ = 0;
};

// Rows of grey or blue-green-red pixels, with alpha beside them, into a
// caller's 1, 3 or 4 channel pixels in either colour order.
class PixelWriter final : public BandWriter {
  public:
    // out_ shares its data with out, which must be allocated beforehand: its row count is the
    // number of rows expected, and its channel count selects the conversion in Write.
    PixelWriter(cv::Mat& out, bool bgr) : out_(out), bgr_(bgr) {}

    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        if (next_ + pixels.rows > out_.rows) {
            fault->Record("wrote past the last row of the pixels");
            return false;
        }
        // A header onto out_, so what is copied into rows lands in the caller's pixels.
        cv::Mat rows = out_.rowRange(next_, next_ + pixels.rows);
        if (out_.channels() == 1) {
            pixels.copyTo(rows);
        } else {
            const int blue = bgr_ ? 0 : 2;
            const int red = bgr_ ? 2 : 0;
            // The reader's pairs turned round: the source is now blue first, and the target order
            // follows bgr_.
            const int colours[] = {0, blue, 1, 1, 2, red};
            cv::mixChannels(&pixels, 1, &rows, 1, colours, 3);
            // A four-channel target that is given no alpha plane keeps whatever its fourth channel
            // held, so the caller must fill it beforehand if the value matters.
            if (out_.channels() == 4 && !alpha.empty()) {
                const int fourth[] = {0, 3};
                cv::mixChannels(&alpha, 1, &rows, 1, fourth, 1);
            }
        }
        next_ += pixels.rows;
        return true;
    }

    bool Finish(const ImageExtras&, Fault* fault) override {
        // Write refuses surplus rows, so a difference here means that rows are missing.
        if (next_ != out_.rows) {
            fault->Record("the pixels ended before their last row");
            return false;
        }
        return true;
    }

  private:
    cv::Mat out_;
    bool bgr_;
    int next_ = 0;
};

// Collects the rows and saves them whole, for the formats only OpenCV writes.
class WholeImageWriter final : public BandWriter {
  public:
    // The whole image is allocated here, before the first row: 4000 by 3000 pixels in 3 channels
    // take 36,000,000 bytes. CreateBandWriter has already checked that the size is positive and
    // the channels are 1 or 3.
    WholeImageWriter(const char* path, const BandFormat& format)
        : path_(path), image_(format.height, format.width, CV_8UC(format.channels)) {}

    // The alpha plane is dropped without a fault; OutputKeepsAlpha is where a caller learns of
    // that loss beforehand.
    bool Write(const cv::Mat& pixels, const cv::Mat&, Fault* fault) override {
        if (next_ + pixels.rows > image_.rows) {
            fault->Record("cannot write '%s': more rows than the image has", path_.c_str());
            return false;
        }
        pixels.copyTo(image_.rowRange(next_, next_ + pixels.rows));
        next_ += pixels.rows;
        return true;
    }

    bool Finish(const ImageExtras&, Fault* fault) override {
        if (next_ != image_.rows) {
            fault->Record("cannot write '%s': the image ended before its last row", path_.c_str());
            return false;
        }
        // The path is first touched here, since the constructor and Write work in memory. A run
        // that stops earlier leaves an existing file as it was.
        return SaveImageChecked(path_.c_str(), image_, fault) == 0;
    }

  private:
    std::string path_;
    cv::Mat image_;
    int next_ = 0;
};

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for bytes of 0x80 and above in a path.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// pread may return fewer bytes than asked, so the loop goes on from where it stopped: if 5 of 8
// bytes arrive, the next call asks for 3 at offset + 5. The descriptor's own position does not
// move. On false errno holds the reason and data may be partly filled.
bool ReadFullyAt(int fd, unsigned char* data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // The end of the file is not an error to pread, which leaves errno alone; without
                // this a caller would report a stale reason.
                errno = EIO;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadVectorFullyAt(int fd, iovec* parts, int count, std::int64_t offset) {
    return TransferAll(parts, static_cast<std::size_t>(count), [&](const iovec* p, int n) {
        const ssize_t moved = preadv(fd, p, n, static_cast<off_t>(offset));
        // The lambda captures offset by reference, so a further call starts where the last one
        // ended. A failed call returns -1, which must not pull the offset back, while moved itself
        // is returned unchanged so that TransferAll sees the failure.
        offset += std::max<ssize_t>(moved, 0);
        return moved;
    });
}

bool WriteVectorFullyAt(int fd, iovec* parts, int count, std::int64_t offset) {
    return TransferAll(parts, static_cast<std::size_t>(count), [&](const iovec* p, int n) {
        const ssize_t moved = pwritev(fd, p, n, static_cast<off_t>(offset));
        // The offset advances by what was really written: 4096 bytes written at 0 make a further
        // call start at 4096.
        offset += std::max<ssize_t>(moved, 0);
        return moved;
    });
}

bool WriteFullyAt(int fd, const unsigned char* data, std::size_t size, std::int64_t offset) {
    while (size > 0) {
        const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of zero bytes sets no errno, and trying again could loop for ever.
                // Callers such as FlushSink take their message from errno, so it is given a value
                // here.
                errno = ENOSPC;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

OpenResult RefuseTooLargeForFile(const char* name, std::int64_t width, std::int64_t height,
                                 Fault* fault) {
    fault->Record("'%s': the header claims %lldx%lld pixels, more than the file holds", name,
                  static_cast<long long>(width), static_cast<long long>(height));
    // Both factors are 64-bit, so a claim of 100000 by 100000 is compared as 10,000,000,000
    // without wrapping. Below the cap the file simply counts as broken.
    return width * height > MaxImagePixels() ? OpenResult::TooLarge : OpenResult::Refused;
}

bool NarrowWidened(const unsigned char* in, std::size_t count, unsigned char* out) {
    for (std::size_t n = 0; n < count; ++n, in += 2) {
        if (in[0] != in[1]) {
            return false;
        }
        out[n] = in[0];
    }
    return true;
}

void RecordNotWidened(const char* name, Fault* fault) {
    fault->Record(
        "'%s' has 16-bit samples that are not all multiples of 257: only an 8-bit image saved "
        "with 16-bit samples can be checked",
        name);
}

OpenResult OpenBandReader(const char* path, std::unique_ptr<BandReader>* reader, Fault* fault,
                          ReadFor purpose) {
    if (path == nullptr) {
        return OpenResult::CannotOpen;
    }
    UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return OpenResult::CannotOpen;
    }
    unsigned char magic[8] = {0};
    if (!S_ISREG(info.st_mode) || info.st_size < 8 || !ReadFullyAt(fd.get(), magic, 8, 0)) {
        return OpenResult::Declined;
    }
    OpenResult (*open)(int, const char*, std::unique_ptr<BandReader>*, Fault*, ReadFor) = nullptr;
    const ImageKind kind = KindOfContent(magic, sizeof(magic));
    if (kind == ImageKind::Bmp) {
        open = OpenBmpReader;
    } else if (kind == ImageKind::Png || kind == ImageKind::Tiff) {
        const FormatCalls* formats = PngTiffFormats(fault);
        if (formats == nullptr) {
            return OpenResult::Refused;
        }
        open = kind == ImageKind::Png ? formats->openPng : formats->openTiff;
    } else {
        return OpenResult::Declined;
    }
    std::unique_ptr<BandReader> inner;
    const OpenResult result = Guarded(
        OpenResult::Refused, [&] { return open(fd.get(), path, &inner, fault, purpose); }, fault);
    if (result == OpenResult::Ok) {
        *reader = std::make_unique<OwningReader>(fd.get(), std::move(inner));
        // The reader owns the descriptor from here.
        static_cast<void>(fd.Release());
    }
    return result;
}

std::unique_ptr<BandReader> MemoryBandReader(const cv::Mat& image, const cv::Mat& alpha) {
    return std::make_unique<MemoryReader>(image, alpha);
}

std::unique_ptr<BandReader> PixelBandReader(const cv::Mat& pixels, bool bgr) {
    return std::make_unique<PixelReader>(pixels, bgr);
}

std::unique_ptr<BandWriter> PixelBandWriter(cv::Mat& out, bool bgr) {
    return std::make_unique<PixelWriter>(out, bgr);
}

bool OutputKeepsAlpha(const char* path, const char* input, Fault* fault) {
    ImageKind kind = ImageKind::Other;
    // The reason is dropped here because CreateBandWriter puts the same question to BandWriterFor
    // and records the answer then.
    Fault ignored;
    if (!BandWriterFor(path, &kind, &ignored) || kind == ImageKind::Png ||
        kind == ImageKind::Tiff) {
        return true;
    }
    fault->Record(
        "'%s' has an alpha channel, which %s '%s' cannot hold; write .png or .tif to "
        "keep it",
        input, kind == ImageKind::Bmp ? "the BMP output" : "the output", path);
    return false;
}

namespace {

// The names every format question is answered from, in any case: the
// lossless formats this program writes itself, and the lossy ones it never
// writes a watermark into.
struct NamedFormat {
    const char* extension;
    ImageKind kind;
    bool lossy;
};
constexpr NamedFormat kNamedFormats[] = {
    {".bmp", ImageKind::Bmp, false},   {".dib", ImageKind::Bmp, false},
    {".png", ImageKind::Png, false},   {".tif", ImageKind::Tiff, false},
    {".tiff", ImageKind::Tiff, false}, {".jpg", ImageKind::Other, true},
    {".jpeg", ImageKind::Other, true}, {".jpe", ImageKind::Other, true},
    {".jfif", ImageKind::Other, true}, {".webp", ImageKind::Other, true},
};

const NamedFormat* FormatNamed(const std::string& path) {
    const std::string extension = Lower(ExtensionOf(path));
    for (const NamedFormat& format : kNamedFormats) {
        if (extension == format.extension) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace

bool LosslessKindOf(const std::string& path, ImageKind* kind) {
    const NamedFormat* format = FormatNamed(path);
    if (format == nullptr || format->lossy) {
        return false;
    }
    *kind = format->kind;
    return true;
}

bool BandWriterFor(const char* path, ImageKind* kind, Fault* fault) {
    const std::string name = path != nullptr ? path : "";
    if (name.empty()) {
        fault->Record("cannot write an image without a path");
        return false;
    }
    if (const NamedFormat* format = FormatNamed(name); format != nullptr && format->lossy) {
        fault->Record(
            "cannot write '%s': a lossy encoder destroys the watermark; use .bmp, .png "
            "or .tif",
            name.c_str());
        return false;
    }
    if (LosslessKindOf(name, kind)) {
        return true;
    }
    if (!HaveOtherWriter(name, fault)) {
        fault->Record("cannot write '%s': no image format for this extension", name.c_str());
        return false;
    }
    *kind = ImageKind::Other;
    return true;
}

bool DisplayItemsWritten(const char* path, const ImageExtras& source,
                         std::vector<DisplayItem>* items, Fault* fault) {
    items->clear();
    ImageKind kind = ImageKind::Other;
    if (path == nullptr || !LosslessKindOf(path, &kind) || kind == ImageKind::Bmp) {
        return true;  // a BMP or whole-image writer puts none back
    }
    const FormatCalls* formats = PngTiffFormats(fault);
    if (formats == nullptr) {
        return false;
    }
    *items =
        (kind == ImageKind::Png ? formats->pngDisplayWritten : formats->tiffDisplayWritten)(source);
    return true;
}

std::unique_ptr<BandWriter> CreateBandWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault) {
    ImageKind kind = ImageKind::Other;
    if (!BandWriterFor(path, &kind, fault)) {
        return nullptr;
    }
    if (format.width <= 0 || format.height <= 0 || (format.channels != 1 && format.channels != 3)) {
        fault->Record("cannot write '%s': only 8-bit images with 1 or 3 channels", path);
        return nullptr;
    }
    switch (kind) {
        case ImageKind::Bmp:
            return CreateBmpWriter(path, format, fault);
        case ImageKind::Png:
        case ImageKind::Tiff: {
            const FormatCalls* formats = PngTiffFormats(fault);
            if (formats == nullptr) {
                return nullptr;
            }
            return (kind == ImageKind::Png ? formats->createPng : formats->createTiff)(
                path, format, extras, fault);
        }
        case ImageKind::Other:
            break;
    }
    // Reached for Other alone. This writer takes neither the extras nor the alpha flag.
    return std::make_unique<WholeImageWriter>(path, format);
}

int BandRowsFor(int width) {
    // The integer division by 8 and back rounds down to whole block rows: a width of 1920 gives
    // 68, then 64. A width of 10000 gives 13, then 8, which the minimum raises to 16. Widths below
    // 1 are taken as 1 to avoid dividing by zero.
    const int rows = (131072 / std::max(width, 1)) / 8 * 8;
    return std::max(rows, 16);
}

}  // namespace lumisign
