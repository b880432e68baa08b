// TIFF files band by band through libtiff: 8-bit grey or RGB (an alpha
// sample beside them is carried; for a check, 16-bit samples widened from
// 8-bit ones too), one plane, in strips, uncompressed, LZW or Deflate. Every libtiff message of a
// file is kept for its fault. Other layouts are left to the whole-image loader, but what neither
// could carry whole (more pages, CMYK, wide samples, ...) is refused here for both.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/band_io.h"
#include "image/band_support.h"

namespace lumisign {

namespace {

// LZW gives at most about 4096 bytes for one 9-bit code; Deflate less.
constexpr std::int64_t kMaxInflation = 4096;

constexpr std::uint32_t kTextTags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
    TIFFTAG_PAGENAME,     TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};
constexpr std::uint32_t kRationalTags[] = {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION};
constexpr std::uint32_t kShortTags[] = {TIFFTAG_RESOLUTIONUNIT};

// The tags that viewers apply to the picture they show: its orientation,
// the transfer curve, white point and primaries of its colours, and its ICC
// profile. libtiff's decoder applies none, so only the directory tells.
struct DisplayTag {
    std::uint16_t tag;
    const char* name;
};
constexpr DisplayTag kDisplayTags[] = {
    {TIFFTAG_ORIENTATION, "Orientation tag"},
    {TIFFTAG_TRANSFERFUNCTION, "TransferFunction tag"},
    {TIFFTAG_WHITEPOINT, "WhitePoint tag"},
    {TIFFTAG_PRIMARYCHROMATICITIES, "PrimaryChromaticities tag"},
    {342, "TransferRange tag"},
    {TIFFTAG_REFERENCEBLACKWHITE, "ReferenceBlackWhite tag"},
    {TIFFTAG_ICCPROFILE, "ICC profile tag"},
};

const char* DisplayTagName(std::uint16_t tag) {
    for (const DisplayTag& d : kDisplayTags) {
        if (d.tag == tag) {
            return d.name;
        }
    }
    return nullptr;
}

// Bytes of one value of each TIFF field type, and of the numbers in it that
// byte order turns (a rational is two 4-byte numbers); 0 for a type not known.
int TypeBytes(std::uint16_t type) {
    switch (type) {
        case 1:  // BYTE
        case 2:  // ASCII
        case 6:  // SBYTE
        case 7:  // UNDEFINED
            return 1;
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:  // LONG8
        case 17:  // SLONG8
        case 18:  // IFD8
            return 8;
        default:
            return 0;
    }
}

int NumberBytes(std::uint16_t type) {
    return type == 5 || type == 10 ? 4 : TypeBytes(type);
}

std::uint16_t TagOf(const DisplayItem& item) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(item.label[0]) |
                                      static_cast<unsigned char>(item.label[1]) << 8);
}

std::uint16_t TypeOf(const DisplayItem& item) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(item.label[2]) |
                                      static_cast<unsigned char>(item.label[3]) << 8);
}

// A display item as the directory entry of a little-endian file holds it.
DisplayItem TiffItem(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     std::vector<unsigned char> values) {
    DisplayItem item;
    item.format = ImageKind::Tiff;
    item.label = {static_cast<char>(tag & 0xff), static_cast<char>(tag >> 8),
                  static_cast<char>(type & 0xff), static_cast<char>(type >> 8)};
    for (int shift = 0; shift < 32; shift += 8) {
        item.value.push_back(static_cast<unsigned char>(count >> shift));
    }
    item.value.insert(item.value.end(), values.begin(), values.end());
    item.name = DisplayTagName(tag);
    return item;
}

// The file behind a TIFF handle: a descriptor that libtiff never closes.
struct Handle {
    // Stays -1 until a reader's or writer's Open fills it in, which must happen before OpenTiff
    // because libtiff starts calling the procs at once.
    int fd = -1;
    // The offset of libtiff's next read or write. It is kept here because the transfers are
    // positional and do not use the descriptor's own file offset.
    std::int64_t position = 0;
    // Empty means that no failure has been noted. The writer relies on this to detect errors from
    // calls whose results it does not check.
    std::string error;
};

// Passes on what one pread gives: a short count near the end of the file, 0 at the end, -1 on
// failure. The position moves by the bytes really read, and a read interrupted by a signal is
// tried again.
tmsize_t ReadProc(thandle_t h, void* data, tmsize_t size) {
    auto* handle = static_cast<Handle*>(h);
    ssize_t n;
    do {
        n = pread(handle->fd, data, static_cast<std::size_t>(size), handle->position);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        handle->position += n;
    }
    return n;
}

tmsize_t WriteProc(thandle_t h, void* data, tmsize_t size) {
    auto* handle = static_cast<Handle*>(h);
    if (!WriteFullyAt(handle->fd, static_cast<unsigned char*>(data), static_cast<std::size_t>(size),
                      handle->position)) {
        handle->error = SystemReason(errno);
        return -1;
    }
    handle->position += size;
    return size;
}

// Works out the new position without touching the descriptor. toff_t is unsigned, so a backward
// move arrives as a huge number and the cast to a signed type restores it: from position 100,
// SEEK_CUR with -20 gives 80. Seeking from the end asks for the current size, which grows while a
// file is being written.
toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* handle = static_cast<Handle*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = handle->position;
    } else if (whence == SEEK_END) {
        struct stat info;
        if (fstat(handle->fd, &info) != 0) {
            return static_cast<toff_t>(-1);
        }
        base = info.st_size;
    }
    handle->position = base + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(handle->position);
}

// Reports success but leaves the descriptor open, so the writer's file_ still has it when Commit
// follows TIFFClose.
int CloseProc(thandle_t) {
    return 0;
}

// A failed fstat counts as size 0. StripsFit then finds no room for the strips and refuses the
// file.
toff_t SizeProc(thandle_t h) {
    struct stat info;
    return fstat(static_cast<Handle*>(h)->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

// Zero tells libtiff that mapping is not available, so it goes through ReadProc instead. UnmapProc
// therefore has nothing to undo.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* handle = static_cast<Handle*>(user);
    // The first message is kept, since later ones tend to be consequences of it. Text beyond 255
    // characters is cut off.
    if (handle->error.empty()) {
        char message[256];
        std::vsnprintf(message, sizeof message, format, args);
        handle->error = message;
    }
    // A non-zero result tells libtiff that the message is dealt with, so it is not passed on to
    // the global handler, which would print it.
    return 1;
}

// Drops warnings without setting the handle's error. If they were stored there, the writer's
// checks for an empty error would turn a mere warning into a failure.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Ties a TIFF to its own handle, so messages of files open at the same time do not mix. libtiff
// keeps the handle's address: the handle must stay in place and outlive the TIFF. On null the
// handle's error may still be empty, which is why Broken and Failed have fallback texts.
TIFF* OpenTiff(Handle* handle, const char* name, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, handle);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, handle);
    TIFF* tiff = TIFFClientOpenExt(name, mode, handle, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    // libtiff has copied the handlers into the TIFF by now, so the options can go whether or not
    // the open succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Used on both sides: the reader streams just these schemes, and the writer falls back to no
// compression for others. Deflate has two codes in libtiff, and both are accepted.
bool KnownCompression(std::uint16_t compression) {
    return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// The colour models whose pixels come whole into grey or BGR: a palette's
// entries are read as colour. Null for any other.
const char* ColourModel(std::uint16_t photometric) {
    // A name here means that RefuseLosses lets the model through, not that it is streamed:
    // white-is-zero grey and palette images pass this test but are later declined to the
    // whole-image loader.
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return "grey";
        case PHOTOMETRIC_RGB:
            return "RGB";
        case PHOTOMETRIC_PALETTE:
            return "palette";
        default:
            return nullptr;
    }
}

// The name of a colour model that would be converted, not carried; null when unknown.
const char* OtherColourModel(std::uint16_t photometric) {
    // The result affects the wording of the fault alone; the file is refused as Unsupported with
    // or without a name.
    switch (photometric) {
        case PHOTOMETRIC_SEPARATED:
            return "CMYK (separated)";
        case PHOTOMETRIC_YCBCR:
            return "YCbCr";
        case PHOTOMETRIC_CIELAB:
            return "CIE L*a*b*";
        case PHOTOMETRIC_ICCLAB:
            return "ICC L*a*b*";
        case PHOTOMETRIC_ITULAB:
            return "ITU L*a*b*";
        case PHOTOMETRIC_LOGL:
            return "LogL";
        case PHOTOMETRIC_LOGLUV:
            return "LogLuv";
        case PHOTOMETRIC_MASK:
            return "transparency mask";
        case PHOTOMETRIC_CFA:
            return "colour filter array";
        default:
            return nullptr;
    }
}

void TakeTags(TIFF* tiff, ImageExtras* extras) {
    for (std::uint32_t tag : kTextTags) {
        char* text = nullptr;
        if (TIFFGetField(tiff, tag, &text) == 1 && text != nullptr) {
            ImageExtras::Tag t;
            t.tag = tag;
            t.text = text;
            extras->tiffTags.push_back(t);
        }
    }
    for (std::uint32_t tag : kRationalTags) {
        float value = 0;
        if (TIFFGetField(tiff, tag, &value) == 1) {
            ImageExtras::Tag t;
            t.tag = tag;
            t.number = value;
            extras->tiffTags.push_back(t);
        }
    }
    for (std::uint32_t tag : kShortTags) {
        std::uint16_t value = 0;
        if (TIFFGetField(tiff, tag, &value) == 1) {
            ImageExtras::Tag t;
            t.tag = tag;
            t.value = value;
            extras->tiffTags.push_back(t);
        }
    }
}

// The tags, then the display items that a TIFF carries into a TIFF.
void PutTags(TIFF* tiff, const ImageExtras& extras) {
    for (const ImageExtras::Tag& t : extras.tiffTags) {
        if (t.tag == TIFFTAG_XRESOLUTION || t.tag == TIFFTAG_YRESOLUTION) {
            TIFFSetField(tiff, t.tag, t.number);
        } else if (t.tag == TIFFTAG_RESOLUTIONUNIT) {
            TIFFSetField(tiff, t.tag, t.value);
        } else {
            TIFFSetField(tiff, t.tag, t.text.c_str());
        }
    }
    for (const DisplayItem& item : TiffDisplayWritten(extras)) {
        const unsigned char* values = item.value.data() + 4;
        const auto count = static_cast<std::uint32_t>(item.value.size() - 4);
        if (TagOf(item) == TIFFTAG_ORIENTATION) {
            TIFFSetField(tiff, TIFFTAG_ORIENTATION,
                         static_cast<std::uint16_t>(values[0] | values[1] << 8));
        } else {
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, count, values);
        }
    }
}

class TiffReader final : public BandReader {
  public:
    // The body runs before the members are destroyed, so handle_ still exists while libtiff closes
    // the file.
    ~TiffReader() override {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }

    OpenResult Open(int fd, const char* name, Fault* fault, ReadFor purpose) {
        name_ = name;
        handle_.fd = fd;
        tiff_ = OpenTiff(&handle_, name, "rm");
        if (tiff_ == nullptr) {
            return Broken(fault);
        }
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint16_t samples = 1;
        std::uint16_t bits = 1;
        std::uint16_t photometric = 0;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        std::uint16_t compression = COMPRESSION_NONE;
        std::uint16_t extraCount = 0;
        std::uint16_t* extraKinds = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) != 1 ||
            TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
            return Broken(fault);
        }
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
        if (const OpenResult refused =
                RefuseLosses(bits, photometric, samples, extraCount, extraKinds, purpose, fault);
            refused != OpenResult::Ok) {
            return refused;
        }
        const int colour = samples - extraCount;
        const bool alpha = extraCount == 1;
        const bool streams =
            (bits == 8 || bits == 16) && !TIFFIsTiled(tiff_) && planar == PLANARCONFIG_CONTIG &&
            KnownCompression(compression) &&
            (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB);
        // The whole-image loader decodes through libtiff's RGBA interface,
        // which multiplies the colours by their alpha.
        if (alpha && !streams) {
            fault->Record(
                "'%s' has an alpha channel, which is carried only from 8-bit TIFF "
                "images in strips with one plane, uncompressed, LZW or Deflate",
                name);
            return OpenResult::Unsupported;
        }
        // Any other kind goes to the whole-image loader.
        if (!streams || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
            return OpenResult::Declined;
        }
        const int bytes = bits / 8;
        if (!StripsFit(compression, static_cast<std::int64_t>(width) * samples * bytes, height)) {
            return RefuseTooLargeForFile(name, width, height, fault);
        }
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        channels_ = colour;
        alpha_ = alpha;
        kind_ = ImageKind::Tiff;
        samples_ = samples;
        extras_.tiffCompression = compression;
        std::uint16_t predictor = 1;
        if (compression != COMPRESSION_NONE &&
            TIFFGetField(tiff_, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor == 2) {
            extras_.tiffPredictor = predictor;
        }
        TakeTags(tiff_, &extras_);
        if (ReadTiffDisplay(fd, name, &extras_.display, fault) != OpenResult::Ok) {
            return OpenResult::Refused;
        }
        if (TIFFScanlineSize64(tiff_) != static_cast<std::uint64_t>(width) * samples * bytes) {
            return Broken(fault);
        }
        wide_ = bits == 16;
        row_.resize(static_cast<std::size_t>(width) * samples * bytes);
        narrow_.resize(wide_ ? static_cast<std::size_t>(width) * samples : 0);
        return OpenResult::Ok;
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        for (int i = 0; i < pixels->rows; ++i) {
            if (next_ >= height_ ||
                TIFFReadScanline(tiff_, row_.data(), static_cast<std::uint32_t>(next_), 0) != 1) {
                Broken(fault);
                return false;
            }
            ++next_;
            const unsigned char* in = row_.data();
            if (wide_) {
                if (!NarrowWidened(in, narrow_.size(), narrow_.data())) {
                    RecordNotWidened(name_.c_str(), fault);
                    failure_ = kWideSamples;
                    return false;
                }
                in = narrow_.data();
            }
            unsigned char* out = pixels->ptr(i);
            for (int x = 0; x < width_; ++x, in += samples_) {
                if (channels_ == 3) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out += 3;
                } else {
                    *out++ = in[0];
                }
                if (alpha_) {
                    alpha->ptr(i)[x] = in[channels_];
                }
            }
        }
        return true;
    }

    // Nothing is left to check, since Read reports decoding failures as they occur.
    bool Finish(Fault*) override { return true; }

  private:
    // Refuses what would not reach a watermarked copy whole, whichever reader
    // decodes the pixels: more images than the first, samples wider than 8
    // bits (16 for a check) or not unsigned, a colour model other than grey, RGB or palette,
    // extra samples other than one unassociated alpha. Ok when none applies.
    OpenResult RefuseLosses(std::uint16_t bits, std::uint16_t photometric, std::uint16_t samples,
                            std::uint16_t extraCount, const std::uint16_t* extraKinds,
                            ReadFor purpose, Fault* fault) {
        const char* name = name_.c_str();
        const unsigned pages = TIFFNumberOfDirectories(tiff_);
        if (pages > 1) {
            fault->Record("'%s' has %u pages; only single-page TIFF images can be watermarked",
                          name, pages);
            return OpenResult::Refused;
        }
        std::uint16_t subImages = 0;
        void* subOffsets = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_SUBIFD, &subImages, &subOffsets) == 1 && subImages > 0) {
            fault->Record(
                "'%s' holds %u more images beside its first; only single-image TIFF "
                "files can be watermarked",
                name, static_cast<unsigned>(subImages));
            return OpenResult::Refused;
        }
        // A check takes 16-bit samples that an 8-bit image widens to.
        if (bits > 8 && !(bits == 16 && purpose == ReadFor::kChecking)) {
            fault->Record("'%s' has %u-bit samples; only 8-bit images can be watermarked", name,
                          static_cast<unsigned>(bits));
            return OpenResult::Refused;
        }
        std::uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &format);
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
            fault->Record(
                "'%s' has signed or floating-point samples; only 8-bit images with "
                "unsigned samples can be watermarked",
                name);
            return OpenResult::Refused;
        }
        const char* model = ColourModel(photometric);
        if (model == nullptr) {
            const char* other = OtherColourModel(photometric);
            if (other != nullptr) {
                fault->Record(
                    "'%s' is a %s TIFF; only grey, RGB and palette images can be "
                    "watermarked",
                    name, other);
            } else {
                fault->Record(
                    "'%s' has colour model %u (TIFF photometric); only grey, RGB and "
                    "palette images can be watermarked",
                    name, static_cast<unsigned>(photometric));
            }
            return OpenResult::Unsupported;
        }
        if (extraCount > samples || (extraCount > 0 && extraKinds == nullptr)) {
            return Broken(fault);
        }
        if (extraCount > 1) {
            fault->Record(
                "'%s' has %u extra samples beside its colours; only one alpha channel "
                "can be carried",
                name, static_cast<unsigned>(extraCount));
            return OpenResult::Unsupported;
        }
        if (extraCount == 1 && extraKinds[0] != EXTRASAMPLE_UNASSALPHA) {
            if (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA) {
                fault->Record(
                    "'%s' has premultiplied (associated) alpha; only unassociated "
                    "alpha can be carried",
                    name);
            } else {
                fault->Record(
                    "'%s' has an extra sample that is not alpha; only one alpha "
                    "channel can be carried",
                    name);
            }
            return OpenResult::Unsupported;
        }
        const int colour = samples - extraCount;
        if (colour != (photometric == PHOTOMETRIC_RGB ? 3 : 1)) {
            fault->Record("'%s' has %d colour samples a pixel, which a %s TIFF does not have", name,
                          colour, model);
            return OpenResult::Unsupported;
        }
        return OpenResult::Ok;
    }

    // Every strip lies inside the file, and together they can hold the rows.
    bool StripsFit(std::uint16_t compression, std::int64_t rowBytes, std::int64_t height) {
        std::uint64_t* offsets = nullptr;
        std::uint64_t* counts = nullptr;
        if (TIFFGetField(tiff_, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
            TIFFGetField(tiff_, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr ||
            counts == nullptr) {
            return false;
        }
        const std::uint64_t fileSize = SizeProc(&handle_);
        std::int64_t stored = 0;
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tiff_); ++s) {
            // Compares by subtraction because offset plus count could wrap around. In a 1000-byte
            // file a strip at 900 with 200 bytes is rejected, as just 100 remain.
            if (offsets[s] > fileSize || counts[s] > fileSize - offsets[s]) {
                return false;
            }
            stored += static_cast<std::int64_t>(counts[s]);
        }
        // 1000 by 1000 RGB pixels need 3,000,000 bytes. Uncompressed strips must store that many;
        // compressed ones pass from 733 bytes, since 733 times 4096 is just above it.
        const std::int64_t ratio = compression == COMPRESSION_NONE ? 1 : kMaxInflation;
        return rowBytes * height <= stored * ratio;
    }

    // Records the kept libtiff message, or a general text when there is none, and returns Refused
    // so that callers can return its result directly.
    OpenResult Broken(Fault* fault) {
        fault->Record("'%s': broken TIFF file: %s", name_.c_str(),
                      handle_.error.empty() ? "cannot be decoded" : handle_.error.c_str());
        return OpenResult::Refused;
    }

    std::string name_;
    Handle handle_;
    TIFF* tiff_ = nullptr;
    int samples_ = 1;
    int next_ = 0;
    std::vector<unsigned char> row_;
    bool wide_ = false;                  // 16-bit samples, for a check
    std::vector<unsigned char> narrow_;  // a row of them narrowed to 8 bits
};

class TiffWriter final : public BandWriter {
  public:
    // After a successful Finish tiff_ is null and nothing happens here. Otherwise this closes a
    // TIFF that was abandoned part-way.
    ~TiffWriter() override {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }

    // Sets the whole layout before the first row is written, since libtiff fixes it once pixel
    // data begins.
    bool Open(const char* path, const BandFormat& format, const ImageExtras& extras, Fault* fault) {
        format_ = format;
        samples_ = format.channels + (format.alpha ? 1 : 0);
        if (!file_.Open(path, fault)) {
            return false;
        }
        handle_.fd = file_.fd();
        tiff_ = OpenTiff(&handle_, path, "w");
        if (tiff_ == nullptr) {
            return Failed(fault);
        }
        // A source that was not TIFF, or used another scheme, gives an uncompressed file.
        const std::uint16_t compression =
            KnownCompression(extras.tiffCompression) ? extras.tiffCompression : COMPRESSION_NONE;
        TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(format.width));
        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(format.height));
        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, samples_);
        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC,
                     format.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, compression);
        // Has to follow the compression tag: libtiff knows the predictor field only once the LZW
        // or Deflate codec is in place.
        if (compression != COMPRESSION_NONE && extras.tiffPredictor == 2) {
            TIFFSetField(tiff_, TIFFTAG_PREDICTOR, extras.tiffPredictor);
        }
        if (format.alpha) {
            // Marks the added sample as unassociated alpha, the one kind RefuseLosses accepts, so
            // the output can be read back here.
            const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        // libtiff derives the default from the row size and the codec, so width, sample count,
        // bits and compression must be set already.
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        PutTags(tiff_, extras);
        row_.resize(static_cast<std::size_t>(format.width) * samples_);
        // The setters' results are not looked at one by one; a message left by one of them fails
        // the open here.
        return handle_.error.empty() || Failed(fault);
    }

    // The reverse of Read: BGR pixels and separate alpha are woven into one row of file samples.
    // Rows go to the file in order, continuing after those of earlier calls.
    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        for (int i = 0; i < pixels.rows; ++i) {
            const unsigned char* in = pixels.ptr(i);
            unsigned char* out = row_.data();
            for (int x = 0; x < format_.width; ++x) {
                if (format_.channels == 3) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out += 3;
                    in += 3;
                } else {
                    *out++ = *in++;
                }
                if (format_.alpha) {
                    *out++ = alpha.ptr(i)[x];
                }
            }
            if (TIFFWriteScanline(tiff_, row_.data(), static_cast<std::uint32_t>(written_), 0) !=
                1) {
                return Failed(fault);
            }
            ++written_;
        }
        return true;
    }

    // The order matters: check the row count, flush, close, look for errors, then commit. Closing
    // can still write, so committing earlier could accept an incomplete file.
    bool Finish(const ImageExtras&, Fault* fault) override {
        // With 90 of 100 rows written, this stops before the commit.
        if (written_ != format_.height) {
            file_.Fail("the image ended before its last row", fault);
            return false;
        }
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        // Keeps the destructor from closing the same TIFF again.
        tiff_ = nullptr;
        // TIFFClose returns nothing, so a failure while it writes shows up only as a message in
        // handle_.error.
        if (!flushed || !handle_.error.empty()) {
            return Failed(fault);
        }
        return file_.Commit(fault);
    }

  private:
    // Returns false in every case, so that callers can report and leave in one statement.
    bool Failed(Fault* fault) {
        file_.Fail(handle_.error.empty() ? "TIFF encoder failure" : handle_.error.c_str(), fault);
        return false;
    }

    ReplacingFile file_;
    BandFormat format_;
    Handle handle_;
    TIFF* tiff_ = nullptr;
    int samples_ = 1;
    // Rows written so far: the row number for the next scanline, and what Finish compares with the
    // height.
    int written_ = 0;
    std::vector<unsigned char> row_;
};

// A number of size bytes in the file's byte order.
std::uint64_t Number(const unsigned char* p, int size, bool bigEndian) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value |= std::uint64_t{p[bigEndian ? size - 1 - i : i]} << (8 * i);
    }
    return value;
}

}  // namespace

OpenResult ReadTiffDisplay(int fd, const char* name, std::vector<DisplayItem>* items,
                           Fault* fault) {
    const auto broken = [&](const char* why) {
        fault->Record("'%s': broken TIFF file: %s", name, why);
        return OpenResult::Refused;
    };
    struct stat info;
    unsigned char head[16];
    if (fstat(fd, &info) != 0 || info.st_size < 8 || !ReadFullyAt(fd, head, 8, 0)) {
        return broken("no TIFF header");
    }
    const std::int64_t size = info.st_size;
    const bool bigEndian = head[0] == 'M';
    // The first directory, classic (42) or BigTIFF (43); more directories
    // than one are refused by the readers.
    const std::uint64_t version = Number(head + 2, 2, bigEndian);
    const bool big = version == 43;
    if ((head[0] != 'I' && head[0] != 'M') || head[1] != head[0] || (version != 42 && !big) ||
        (big && (size < 16 || !ReadFullyAt(fd, head + 8, 8, 8)))) {
        return broken("no TIFF header");
    }
    const std::uint64_t directory =
        big ? Number(head + 8, 8, bigEndian) : Number(head + 4, 4, bigEndian);
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const int fieldBytes = big ? 8 : 4;
    unsigned char countField[8];
    if (directory > static_cast<std::uint64_t>(size) - countBytes ||
        !ReadFullyAt(fd, countField, static_cast<std::size_t>(countBytes),
                     static_cast<std::int64_t>(directory))) {
        return broken("its first directory lies past the end of the file");
    }
    const std::uint64_t entries = Number(countField, countBytes, bigEndian);
    const std::uint64_t start = directory + static_cast<std::uint64_t>(countBytes);
    if (entries > 65535 || entries * entryBytes > static_cast<std::uint64_t>(size) - start) {
        return broken("its first directory lies past the end of the file");
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(entries * entryBytes));
    if (!table.empty() &&
        !ReadFullyAt(fd, table.data(), table.size(), static_cast<std::int64_t>(start))) {
        return broken("its first directory cannot be read");
    }
    std::vector<DisplayItem> found;
    std::uint64_t total = 0;
    for (std::uint64_t e = 0; e < entries; ++e) {
        const unsigned char* entry = table.data() + e * entryBytes;
        const auto tag = static_cast<std::uint16_t>(Number(entry, 2, bigEndian));
        const char* tagName = DisplayTagName(tag);
        if (tagName == nullptr) {
            continue;
        }
        const auto type = static_cast<std::uint16_t>(Number(entry + 2, 2, bigEndian));
        const std::uint64_t count = Number(entry + 4, big ? 8 : 4, bigEndian);
        const unsigned char* field = entry + (big ? 12 : 8);
        const std::uint64_t bytes = count * static_cast<std::uint64_t>(TypeBytes(type));
        total += bytes;
        if (count > 0xffffffffU || total > kMaxDisplayBytes) {
            fault->Record("'%s' holds more than %zu MiB of colour and orientation tags", name,
                          kMaxDisplayBytes >> 20);
            return OpenResult::Refused;
        }
        std::vector<unsigned char> values;
        if (bytes <= static_cast<std::uint64_t>(fieldBytes)) {
            // Values that fit lie in the entry itself; an unknown type or a
            // count of 0 has none.
            values.assign(field, field + bytes);
        } else {
            // The stated size is checked against the file before anything is
            // allocated for it.
            const std::uint64_t offset = Number(field, fieldBytes, bigEndian);
            bool whole = offset <= static_cast<std::uint64_t>(size) && bytes <= size - offset;
            if (whole) {
                values.resize(static_cast<std::size_t>(bytes));
                whole = ReadFullyAt(fd, values.data(), values.size(),
                                    static_cast<std::int64_t>(offset));
            }
            if (!whole) {
                const std::string why =
                    std::string("its ") + tagName + " lies past the end of the file";
                return broken(why.c_str());
            }
        }
        // Signed as a little-endian file holds it.
        const int number = NumberBytes(type);
        if (bigEndian && number > 1) {
            for (std::size_t at = 0; at + number <= values.size(); at += number) {
                std::reverse(values.begin() + static_cast<long>(at),
                             values.begin() + static_cast<long>(at + number));
            }
        }
        found.push_back(TiffItem(tag, type, static_cast<std::uint32_t>(count), std::move(values)));
    }
    std::stable_sort(found.begin(), found.end(), [](const DisplayItem& l, const DisplayItem& r) {
        return TagOf(l) < TagOf(r);
    });
    *items = std::move(found);
    return OpenResult::Ok;
}

std::vector<DisplayItem> TiffDisplayWritten(const ImageExtras& source) {
    // libtiff writes an orientation of 1 to 8 as one SHORT and a profile as
    // UNDEFINED bytes, whatever the source's types; the other display tags
    // would not come back as they were (rationals pass through floats), so
    // they are not carried. One of each, as libtiff reads one.
    bool orientation = false;
    bool profile = false;
    std::vector<DisplayItem> written;
    for (const DisplayItem& item : source.display) {
        if (item.format != ImageKind::Tiff) {
            continue;
        }
        const std::uint16_t tag = TagOf(item);
        const std::uint16_t type = TypeOf(item);
        const auto count = static_cast<std::uint32_t>(Number(item.value.data(), 4, false));
        const unsigned char* values = item.value.data() + 4;
        const bool unsignedInteger = type == 1 || type == 3 || type == 4 || type == 16;
        if (tag == TIFFTAG_ORIENTATION && !orientation && unsignedInteger && count == 1) {
            const std::uint64_t value = Number(values, TypeBytes(type), false);
            if (value >= ORIENTATION_TOPLEFT && value <= ORIENTATION_LEFTBOT) {
                written.push_back(TiffItem(tag, 3, 1, {static_cast<unsigned char>(value), 0}));
                orientation = true;
            }
        } else if (tag == TIFFTAG_ICCPROFILE && !profile && (type == 1 || type == 7) && count > 0) {
            written.push_back(TiffItem(tag, 7, count, {values, values + count}));
            profile = true;
        }
    }
    return written;
}

OpenResult OpenTiffReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                          Fault* fault, ReadFor purpose) {
    auto tiff = std::make_unique<TiffReader>();
    const OpenResult result = tiff->Open(fd, name, fault, purpose);
    if (result == OpenResult::Ok) {
        *reader = std::move(tiff);
    }
    return result;
}

// Gives back a writer that is ready for its first row, or null after a failed Open.
std::unique_ptr<BandWriter> CreateTiffWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault) {
    auto writer = std::make_unique<TiffWriter>();
    if (!writer->Open(path, format, extras, fault)) {
        return nullptr;
    }
    return writer;
}

}  // namespace lumisign
