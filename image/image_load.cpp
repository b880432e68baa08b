// LoadImageChecked: read the file once, check the claimed size, decode from
// memory, then bring the result to 8 bits and 1 or 3 channels. LoadImageWhole:
// the same for the pipelines, which refuse what would not come whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ flags only
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "base/unique_fd.h"
#include "image/band_support.h"
#include "image/bmp_palette.h"
#include "image/bmp_stream.h"
#include "image/byte_order.h"
#include "image/claimed_size.h"
#include "image/content_kind.h"
#include "image/format_calls.h"
#include "image/guarded.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/opencv_calls.h"
#include "image/other_display.h"

namespace lumisign {

namespace {

constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();

// The whole file: 0, kCannotOpen (folders included) or kImageTooLarge (over
// 2 GiB, more than the decoder takes).
int ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return kCannotOpen;
    }
    struct stat info;
    bool ok = fstat(fd.get(), &info) == 0 && !S_ISDIR(info.st_mode);
    if (ok && S_ISREG(info.st_mode)) {
        if (info.st_size > kMaxInt32) {
            return kImageTooLarge;
        }
        bytes->reserve(static_cast<size_t>(info.st_size));
    }
    unsigned char chunk[65536];
    while (ok) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            bytes->insert(bytes->end(), chunk, chunk + n);
            ok = bytes->size() <= static_cast<size_t>(kMaxInt32);
        }
    }
    if (!ok) {
        return bytes->size() > static_cast<size_t>(kMaxInt32) ? kImageTooLarge : kCannotOpen;
    }
    return 0;
}

// OpenCV hands files with "DICM" at byte 128 to GDCM, whose reader aborts the
// whole process on damaged ones. DICOM is no format of ours, so such files are
// refused before any decoder sees them.
bool IsDicom(const std::vector<unsigned char>& bytes) {
    return bytes.size() >= 132 && std::memcmp(bytes.data() + 128, "DICM", 4) == 0;
}

bool TooLarge(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        return false;  // not a size at all; the decoder refuses it
    }
    if (width > kMaxInt32 || height > kMaxInt32) {
        return true;
    }
    // Four channels at most, rows padded to 4 bytes: the bytes must fit 32 bits.
    return width * height > MaxImagePixels() || width * 4 > kMaxInt32 / height;
}

int DecodeMode(int flag) {
    if (flag < 0) {
        return cv::IMREAD_UNCHANGED;
    }
    return flag == 0 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR;
}

bool AllGrey(const cv::Mat& bgr) {
    for (int i = 0; i < bgr.rows; ++i) {
        const auto* p = bgr.ptr<cv::Vec3b>(i);
        for (int j = 0; j < bgr.cols; ++j) {
            if (p[j][0] != p[j][1] || p[j][1] != p[j][2]) {
                return false;
            }
        }
    }
    return true;
}

// How a load treats what does not fit 8 bits and 1 or 3 channels: the
// classic loader narrows wider samples and drops alpha; a pipeline's whole
// load refuses the samples and puts the alpha aside.
struct Keeping {
    bool whole = false;
    const char* path = "";
    bool alphaInFile = false;  // a second or fourth channel is the file's alpha, not padding
    cv::Mat* alpha = nullptr;  // where it goes; null: dropped
    // Where a fourth byte that is not the file's alpha (a 32-bit BMP's) goes,
    // for a check that must see what some viewers show; null: dropped.
    cv::Mat* padding = nullptr;
    // A check's: 16-bit samples that an 8-bit image widens to are narrowed,
    // and failure set to kWideSamples when some are not.
    bool checking = false;
    int* failure = nullptr;
    // Where the display items of a BMP or of a format only the image library
    // decodes go (a TIFF's are read before, see LoadWithBandReader); null:
    // not read.
    std::vector<DisplayItem>* display = nullptr;
};

// Brings a decoded image to 8 bits and 1 or 3 channels; empty when it cannot.
cv::Mat Normalise(cv::Mat image, const Keeping& keep, Fault* fault) {
    if (keep.whole && keep.checking && !image.empty() && image.depth() == CV_16U) {
        cv::Mat narrow(image.rows, image.cols, CV_8UC(image.channels()));
        const std::size_t samples = static_cast<std::size_t>(image.cols) * image.channels();
        for (int y = 0; y < image.rows; ++y) {
            if (!NarrowWidened(image.ptr(y), samples, narrow.ptr(y))) {
                RecordNotWidened(keep.path, fault);
                *keep.failure = kWideSamples;
                return cv::Mat();
            }
        }
        image = narrow;
    }
    if (keep.whole && !image.empty() && image.depth() != CV_8U) {
        const int bits = static_cast<int>(image.elemSize1()) * 8;
        fault->Record("'%s' has %d-bit samples; only 8-bit images can be watermarked", keep.path,
                      bits);
        return cv::Mat();
    }
    if (image.depth() == CV_16U) {
        cv::Mat narrow;
        image.convertTo(narrow, CV_8U, 1.0 / 257.0);
        image = narrow;
    }
    if (image.depth() != CV_8U) {
        fault->Record("images with samples other than 8 or 16 bits are not supported");
        return cv::Mat();
    }
    cv::Mat out;
    switch (image.channels()) {
        case 1:
        case 3:
            return image;
        case 2:  // grey and alpha: keep the grey
            if (keep.alphaInFile && keep.alpha != nullptr) {
                cv::extractChannel(image, *keep.alpha, 1);
            }
            cv::extractChannel(image, out, 0);
            return out;
        case 4:  // the fourth byte (alpha or padding) is dropped
            if (keep.alphaInFile && keep.alpha != nullptr) {
                cv::extractChannel(image, *keep.alpha, 3);
            } else if (!keep.alphaInFile && keep.padding != nullptr) {
                cv::extractChannel(image, *keep.padding, 3);
            }
            cv::cvtColor(image, out, cv::COLOR_BGRA2BGR);
            return out;
        default:
            return cv::Mat();
    }
}

bool IsBmp(const unsigned char* bytes, std::size_t size) {
    return KindOfContent(bytes, size) == ImageKind::Bmp;
}

// Whether an uncompressed BMP's header claims more rows than its file holds:
// the true reason to refuse it, whatever the cap says of its size.
bool BmpRowsPassFile(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 34 || !IsBmp(bytes.data(), bytes.size()) || Le32(&bytes[14]) < 40) {
        return false;
    }
    const std::int64_t width = static_cast<std::int32_t>(Le32(&bytes[18]));
    const std::int64_t height = std::abs(std::int64_t{static_cast<std::int32_t>(Le32(&bytes[22]))});
    const std::int64_t bits = Le16(&bytes[28]);
    const std::uint32_t compression = Le32(&bytes[30]);
    if (width <= 0 || bits == 0 || (compression != 0 && compression != 3 && compression != 6)) {
        return false;
    }
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t offset = Le32(&bytes[10]);
    const std::int64_t step = (width * bits + 31) / 32 * 4;
    // A quotient, not a product, as the band reader's check: nothing overflows.
    return offset > size || height > (size - offset) / step;
}

bool IsTiff(const unsigned char* bytes, std::size_t size) {
    return KindOfContent(bytes, size) == ImageKind::Tiff;
}

bool HeaderIsBmpOf32Bits(const char* path) {
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    unsigned char head[30] = {};
    return fd.valid() && ReadFullyAt(fd.get(), head, sizeof(head), 0) &&
           IsBmpOf32Bits(head, sizeof(head));
}

// A palette BMP loads as grey exactly when every palette entry is grey.
cv::Mat FollowBmpPalette(const CodecCalls& codecs, const std::vector<unsigned char>& bytes,
                         const cv::Mat& input, cv::Mat image, const Keeping& keep, Fault* fault) {
    const BmpPalette palette = ReadBmpPalette(bytes.data(), bytes.size());
    if (palette == BmpPalette::Colour && image.channels() == 1) {
        return Normalise(codecs.decode(input, cv::IMREAD_COLOR), keep, fault);
    }
    if (palette == BmpPalette::Grey && image.channels() == 3 && AllGrey(image)) {
        cv::Mat grey;
        cv::extractChannel(image, grey, 0);
        return grey;
    }
    return image;
}

// A plain BMP loaded as stored goes straight into the image's rows, so the
// whole file never sits in memory beside the decoded pixels. Null for any
// other file, which the general path below then handles.
IplImage* LoadPlainBmp(const char* path, int flag) {
    if (path == nullptr || flag >= 0) {
        return nullptr;
    }
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return nullptr;
    }
    PlainBmpHeader header;
    if (!ReadPlainBmpHeader(fd.get(), &header) || TooLarge(header.width, header.height)) {
        return nullptr;
    }
    return ReadPlainBmpPixels(fd.get(), header);
}

IplImage* Load(const char* path, int flag, int* error, Fault* fault, Keeping keep = Keeping()) {
    if (IplImage* plain = LoadPlainBmp(path, flag)) {
        *error = 0;
        return plain;
    }
    std::vector<unsigned char> bytes;
    const int read = path != nullptr ? ReadWholeFile(path, &bytes) : kCannotOpen;
    if (read == kImageTooLarge) {
        fault->Record("'%s': the file is larger than 2 GiB", path);
    }
    if (read != 0) {
        *error = read;
        return nullptr;
    }
    const ClaimedSize claimed = ReadClaimedSize(bytes.data(), bytes.size());
    // Under the cap, only the 32-bit rule refuses the claim: a header that
    // claims more than its file holds says that, the true reason.
    // The product of two claimed sides may not fit 64 bits: it is compared
    // by division.
    const bool withinCap =
        claimed.height <= 0 || claimed.width <= MaxImagePixels() / claimed.height;
    if (claimed.known && TooLarge(claimed.width, claimed.height) && withinCap &&
        BmpRowsPassFile(bytes)) {
        RefuseTooLargeForFile(path, claimed.width, claimed.height, fault);
        *error = kImageTooLarge;
        return nullptr;
    }
    if (claimed.known && TooLarge(claimed.width, claimed.height)) {
        fault->Record(
            "'%s': the image claims %lldx%lld pixels, more than the limit of "
            "%lld (set %s to change it)",
            path, static_cast<long long>(claimed.width), static_cast<long long>(claimed.height),
            static_cast<long long>(MaxImagePixels()), kMaxPixelsVariable);
        *error = kImageTooLarge;
        return nullptr;
    }
    *error = kNotAnImage;
    if (bytes.empty()) {
        return nullptr;
    }
    if (IsDicom(bytes)) {
        fault->Record("'%s': DICOM files are not read", path);
        return nullptr;
    }
    const CodecCalls* codecs = OpencvCodecs(fault);
    if (codecs == nullptr) {
        return nullptr;
    }
    const cv::Mat input(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
    // OpenCV decodes a TIFF that no band reader takes through libtiff's RGBA
    // interface, whose fourth channel is not the file's: the TIFF reader has
    // refused those with alpha already.
    keep.path = path;
    keep.alphaInFile = !IsBmp(bytes.data(), bytes.size()) && !IsTiff(bytes.data(), bytes.size());
    cv::Mat image = Normalise(codecs->decode(input, DecodeMode(flag)), keep, fault);
    if (image.empty()) {
        return nullptr;
    }
    if (TooLarge(image.cols, image.rows)) {
        fault->Record("'%s': the image has %dx%d pixels, more than the limit of %lld", path,
                      image.cols, image.rows, static_cast<long long>(MaxImagePixels()));
        *error = kImageTooLarge;
        return nullptr;
    }
    if (flag < 0) {
        image = FollowBmpPalette(*codecs, bytes, input, image, keep, fault);
    }
    if (image.empty()) {
        return nullptr;
    }
    if (keep.display != nullptr && IsBmp(bytes.data(), bytes.size())) {
        const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.valid() || ReadBmpDisplay(fd.get(), path, keep.display, fault) != OpenResult::Ok) {
            return nullptr;
        }
    } else if (keep.display != nullptr && !IsTiff(bytes.data(), bytes.size()) &&
               ReadOtherDisplay(bytes.data(), bytes.size(), path, keep.display, fault) !=
                   OpenResult::Ok) {
        return nullptr;
    }
    IplImage* result = MatToIpl(image);
    *error = 0;
    return result;
}

// A PNG or TIFF file read whole through its band reader, which refuses what
// would not come whole. False when the file is neither, or when its reader
// leaves it to the general path (other TIFF layouts).
bool LoadWithBandReader(const char* path, int* error, Fault* fault, ImageAside* aside,
                        ReadFor purpose, IplImage** loaded) {
    const UniqueFd fd(path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1);
    unsigned char magic[8] = {0};
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 8 ||
        !ReadFullyAt(fd.get(), magic, 8, 0)) {
        return false;
    }
    const bool png = KindOfContent(magic, sizeof(magic)) == ImageKind::Png;
    // A BigTIFF goes to the general path, but its display tags are read here.
    const bool bigTiff = IsBigTiff(magic, sizeof(magic));
    if (!png && !bigTiff && !IsTiff(magic, sizeof(magic))) {
        return false;
    }
    *error = kNotAnImage;
    const FormatCalls* formats = PngTiffFormats(fault);
    if (formats == nullptr) {
        return true;
    }
    if (bigTiff) {
        return aside != nullptr && formats->readTiffDisplay(fd.get(), path, &aside->extras.display,
                                                            fault) != OpenResult::Ok;
    }
    std::unique_ptr<BandReader> reader;
    switch ((png ? formats->openPng : formats->openTiff)(fd.get(), path, &reader, fault, purpose)) {
        case OpenResult::Ok:
            break;
        case OpenResult::CannotOpen:
            *error = kCannotOpen;
            return true;
        case OpenResult::Refused:
            return true;
        case OpenResult::Unsupported:
            *error = kBadChannels;
            return true;
        case OpenResult::TooLarge:
            *error = kImageTooLarge;
            return true;
        case OpenResult::Declined:
            // The whole-image decoder sees no tags; the display ones are
            // read from the file's directory first.
            if (!png && aside != nullptr &&
                formats->readTiffDisplay(fd.get(), path, &aside->extras.display, fault) !=
                    OpenResult::Ok) {
                return true;
            }
            return false;
    }
    const int width = reader->width();
    const int height = reader->height();
    if (TooLarge(width, height)) {
        fault->Record("'%s' has %dx%d pixels, more than the limit of %lld (set %s to change it)",
                      path, width, height, static_cast<long long>(MaxImagePixels()),
                      kMaxPixelsVariable);
        *error = kImageTooLarge;
        return true;
    }
    ImageHolder image;
    *image.slot() = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, reader->channels());
    const cv::Mat pixels = IplView(*image.get());
    cv::Mat alpha;
    if (reader->hasAlpha()) {
        alpha.create(height, width, CV_8UC1);
    }
    const int bandRows = BandRowsFor(width);
    for (int first = 0; first < height; first += bandRows) {
        const int last = std::min(height, first + bandRows);
        cv::Mat band = pixels.rowRange(first, last);
        cv::Mat bandAlpha = alpha.empty() ? cv::Mat() : alpha.rowRange(first, last);
        if (!reader->Read(&band, &bandAlpha, fault)) {
            *error = reader->failure();
            return true;
        }
    }
    if (!reader->Finish(fault)) {
        *error = reader->failure();
        return true;
    }
    if (aside != nullptr) {
        aside->alpha = alpha;
        aside->extras = reader->extras();
    }
    *loaded = image.get();
    *image.slot() = nullptr;
    *error = 0;
    return true;
}

}  // namespace

bool ParseMaxPixels(const char* text, std::int64_t* value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed <= 0) {
        return false;
    }
    *value = parsed;
    return true;
}

std::int64_t MaxImagePixels() {
    std::int64_t value = 0;
    return ParseMaxPixels(std::getenv(kMaxPixelsVariable), &value) ? value : kDefaultMaxPixels;
}

IplImage* LoadImageChecked(const char* path, int flag, int* error, Fault* fault) {
    int ignored = 0;
    int* reason = error != nullptr ? error : &ignored;
    *reason = kNotAnImage;
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    IplImage* image = Guarded<IplImage*>(
        nullptr, [&] { return Load(path, flag, reason, record); }, record);
    if (fault == nullptr) {
        PrintFault(local);
    }
    return image;
}

IplImage* LoadImageWhole(const char* path, int* error, Fault* fault, ImageAside* aside,
                         ReadFor purpose) {
    int ignored = 0;
    int* reason = error != nullptr ? error : &ignored;
    *reason = kNotAnImage;
    Fault local;
    Fault* record = fault != nullptr ? fault : &local;
    IplImage* image = Guarded<IplImage*>(
        nullptr,
        [&]() -> IplImage* {
            IplImage* loaded = nullptr;
            if (LoadWithBandReader(path, reason, record, aside, purpose, &loaded)) {
                return loaded;
            }
            Keeping keep;
            keep.whole = true;
            keep.checking = purpose == ReadFor::kChecking;
            keep.failure = reason;
            keep.alpha = aside != nullptr ? &aside->alpha : nullptr;
            keep.padding = aside != nullptr ? &aside->padding : nullptr;
            keep.display = aside != nullptr ? &aside->extras.display : nullptr;
            IplImage* whole = Load(path, -1, reason, record, keep);
            if (whole != nullptr && aside != nullptr && aside->alpha.empty() &&
                aside->padding.empty()) {
                aside->fourthByteUnread = HeaderIsBmpOf32Bits(path);
            }
            return whole;
        },
        record);
    if (fault == nullptr) {
        PrintFault(local);
    }
    return image;
}

}  // namespace lumisign
