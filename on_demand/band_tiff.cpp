// TIFF files band by band through libtiff: 8-bit grey or RGB (an alpha
// sample beside them is carried), one plane, in strips, uncompressed, LZW or
// Deflate. Every libtiff message of a file is kept for its fault.
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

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

// Tags that libtiff passes as C strings. PutTags treats every tag it does not name as text, so one
// added here needs no change there.
constexpr std::uint32_t kTextTags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
    TIFFTAG_PAGENAME,     TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
};
// Read as float. A tag added here or to kShortTags also needs its branch in PutTags, or it would
// be written as text.
constexpr std::uint32_t kRationalTags[] = {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION};
constexpr std::uint32_t kShortTags[] = {TIFFTAG_RESOLUTIONUNIT, TIFFTAG_ORIENTATION};

// The file behind a TIFF handle: a descriptor that libtiff never closes.
struct Handle {
    // Borrowed: the reader gets it from its caller, the writer from its ReplacingFile.
    int fd = -1;
    // Offset of libtiff's next transfer, kept here because pread neither uses nor moves the
    // descriptor's own offset.
    std::int64_t position = 0;
    // Empty while nothing has failed; the writer tests this as well as libtiff's return values.
    std::string error;
};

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
        // Overwrites any earlier text with the system's reason. OnError keeps a message that is
        // already there, so libtiff's later, more general one cannot replace it.
        handle->error = std::strerror(errno);
        return -1;
    }
    handle->position += size;
    return size;
}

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
    // libtiff's toff_t is unsigned, so a backward seek arrives as a huge number; the signed cast
    // makes it negative again. With SEEK_SET the base is 0 and the offset is absolute.
    handle->position = base + static_cast<std::int64_t>(offset);
    return static_cast<toff_t>(handle->position);
}

// TIFFClose therefore leaves the descriptor open, which the writer needs: it commits its file
// after closing the TIFF.
int CloseProc(thandle_t) {
    return 0;
}

// A failed fstat gives size 0, and StripsFit then rejects any strip with a nonzero offset or
// length.
toff_t SizeProc(thandle_t h) {
    struct stat info;
    return fstat(static_cast<Handle*>(h)->fd, &info) == 0 ? static_cast<toff_t>(info.st_size) : 0;
}

// Zero means the file cannot be mapped, so libtiff reads through ReadProc instead.
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message, as later ones are often just its consequences, and cuts it at 255
// characters. The nonzero return tells libtiff the message is handled, so the process-wide handler
// does not run.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* handle = static_cast<Handle*>(user);
    if (handle->error.empty()) {
        char message[256];
        std::vsnprintf(message, sizeof message, format, args);
        handle->error = message;
    }
    return 1;
}

// Warnings are dropped and never reach handle->error, so they cannot fail a file that is still
// readable.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Attaches the handlers to this one TIFF instead of the whole process, so files open at the same
// time keep their messages apart. Passing them as open options also catches errors raised during
// the open itself.
TIFF* OpenTiff(Handle* handle, const char* name, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, handle);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, handle);
    TIFF* tiff = TIFFClientOpenExt(name, mode, handle, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Deflate has two codes in use, and both are accepted. The reader declines a file with any other
// scheme; the writer falls back to no compression.
bool KnownCompression(std::uint16_t compression) {
    return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
}

// Copies the tags that are present, each into the one member its type uses: text, number, value or
// bytes. The pointers libtiff returns belong to the TIFF handle, so strings and profile are copied
// to outlive it.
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
    std::uint32_t size = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile) == 1 && profile != nullptr) {
        ImageExtras::Tag t;
        t.tag = TIFFTAG_ICCPROFILE;
        const auto* bytes = static_cast<const unsigned char*>(profile);
        t.bytes.assign(bytes, bytes + size);
        extras->tiffTags.push_back(t);
    }
}

// The tag number decides which member is passed on. TIFFSetField takes variable arguments, so the
// compiler does not catch a value of the wrong type for its tag.
void PutTags(TIFF* tiff, const ImageExtras& extras) {
    for (const ImageExtras::Tag& t : extras.tiffTags) {
        if (t.tag == TIFFTAG_ICCPROFILE) {
            TIFFSetField(tiff, t.tag, static_cast<std::uint32_t>(t.bytes.size()), t.bytes.data());
        } else if (t.tag == TIFFTAG_XRESOLUTION || t.tag == TIFFTAG_YRESOLUTION) {
            TIFFSetField(tiff, t.tag, t.number);
        } else if (t.tag == TIFFTAG_RESOLUTIONUNIT || t.tag == TIFFTAG_ORIENTATION) {
            TIFFSetField(tiff, t.tag, t.value);
        } else {
            TIFFSetField(tiff, t.tag, t.text.c_str());
        }
    }
}

class TiffReader final : public BandReader {
  public:
    ~TiffReader() override {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }

    // A broken file or one with 16-bit samples is Refused with a recorded reason; Declined records
    // nothing, since another loader may still take the file.
    OpenResult Open(int fd, const char* name, Fault* fault) {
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
        // These three have no default in TIFF, so a missing one means a broken file. The tags read
        // after them fall back to libtiff's defaults.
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
        // Tested ahead of the general check, which would decline the file without giving this
        // reason.
        if (bits == 16) {
            fault->Record(
                "lumisign: %s: TIFF with 16-bit samples is not supported; only 8 bits per sample",
                name);
            return OpenResult::Refused;
        }
        // The sample count includes the extra ones: RGB with alpha has samples = 4 and extraCount
        // = 1, so colour = 3.
        const int colour = samples - extraCount;
        // Alpha already multiplied into the colours has a different kind and fails this test, so
        // such a file is declined.
        const bool alpha =
            extraCount == 1 && extraKinds != nullptr && extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
        // Any other kind goes to the whole-image loader.
        if (bits != 8 || TIFFIsTiled(tiff_) || planar != PLANARCONFIG_CONTIG ||
            !KnownCompression(compression) || (extraCount != 0 && !alpha) ||
            !((colour == 1 && photometric == PHOTOMETRIC_MINISBLACK) ||
              (colour == 3 && photometric == PHOTOMETRIC_RGB)) ||
            width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
            // Sizes above 0x7FFFFFFF also end here, because width_ and height_ are ints.
            return OpenResult::Declined;
        }
        // Runs before row_ is allocated, so a tiny file whose header claims a huge width costs no
        // memory.
        if (!StripsFit(compression, static_cast<std::int64_t>(width) * samples, height)) {
            return RefuseTooLargeForFile(name, width, height, fault);
        }
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        channels_ = colour;
        alpha_ = alpha;
        kind_ = ImageKind::Tiff;
        samples_ = samples;
        extras_.tiffCompression = compression;
        // The predictor tag belongs to the LZW and Deflate codecs, so an uncompressed file is not
        // asked for it. Value 2 is horizontal differencing.
        std::uint16_t predictor = 1;
        if (compression != COMPRESSION_NONE &&
            TIFFGetField(tiff_, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor == 2) {
            extras_.tiffPredictor = predictor;
        }
        TakeTags(tiff_, &extras_);
        // TIFFReadScanline writes this many bytes into row_, so the figure must match the size
        // row_ is given below.
        if (TIFFScanlineSize64(tiff_) != static_cast<std::uint64_t>(width) * samples) {
            return Broken(fault);
        }
        row_.resize(static_cast<std::size_t>(width) * samples);
        return OpenResult::Ok;
    }

    // Fills as many rows as pixels has, going on from where the previous call stopped. Rows are
    // requested strictly in order, which suits compressed strips that can only be decoded from
    // their start.
    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        for (int i = 0; i < pixels->rows; ++i) {
            if (next_ >= height_ ||
                TIFFReadScanline(tiff_, row_.data(), static_cast<std::uint32_t>(next_), 0) != 1) {
                Broken(fault);
                return false;
            }
            ++next_;
            unsigned char* out = pixels->ptr(i);
            const unsigned char* in = row_.data();
            // The input steps over the whole source pixel: with RGB and alpha, in moves by 4 while
            // out moves by 3.
            for (int x = 0; x < width_; ++x, in += samples_) {
                if (channels_ == 3) {
                    // TIFF stores red first and the band holds blue first, so 10, 20, 30 becomes
                    // 30, 20, 10.
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out += 3;
                } else {
                    *out++ = in[0];
                }
                if (alpha_) {
                    // Alpha follows the colour samples: index 1 for grey, 3 for RGB.
                    alpha->ptr(i)[x] = in[channels_];
                }
            }
        }
        return true;
    }

    bool Finish(Fault*) override { return true; }

  private:
    // Every strip lies inside the file, and together they can hold the rows.
    bool StripsFit(std::uint16_t compression, std::int64_t rowBytes, std::int64_t height) {
        // Both arrays stay the property of libtiff and must not be freed here.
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
            // Written as a subtraction because offset + count could wrap around 64 bits; the first
            // test keeps the subtraction itself from wrapping.
            if (offsets[s] > fileSize || counts[s] > fileSize - offsets[s]) {
                return false;
            }
            stored += static_cast<std::int64_t>(counts[s]);
        }
        // A 1000 x 1000 RGB image needs 3,000,000 bytes. Uncompressed, that many must be stored;
        // with LZW or Deflate 733 are enough, as 733 * 4096 = 3,002,368.
        const std::int64_t ratio = compression == COMPRESSION_NONE ? 1 : kMaxInflation;
        return rowBytes * height <= stored * ratio;
    }

    // Returns Refused for Open to pass on; Read uses it just to record the fault.
    OpenResult Broken(Fault* fault) {
        fault->Record("lumisign: %s: broken TIFF file: %s", name_.c_str(),
                      handle_.error.empty() ? "cannot be decoded" : handle_.error.c_str());
        return OpenResult::Refused;
    }

    std::string name_;
    // libtiff holds the address of this member, so the reader must stay in place while tiff_ is
    // open.
    Handle handle_;
    TIFF* tiff_ = nullptr;
    int samples_ = 1;
    // Image row, counted from 0, that the next Read starts with.
    int next_ = 0;
    std::vector<unsigned char> row_;
};

// Writes through a ReplacingFile that is committed only at the end of Finish. The order is Open,
// then Write until format.height rows are in, then Finish.
class TiffWriter final : public BandWriter {
  public:
    // Reached with an open TIFF when Finish did not get to close it. Closing may still write, and
    // file_ is destroyed only after this body, so the descriptor is still valid.
    ~TiffWriter() override {
        if (tiff_ != nullptr) {
            TIFFClose(tiff_);
        }
    }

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
        // Has to follow the compression tag: libtiff knows the predictor tag only once the codec
        // is chosen.
        if (compression != COMPRESSION_NONE && extras.tiffPredictor == 2) {
            TIFFSetField(tiff_, TIFFTAG_PREDICTOR, extras.tiffPredictor);
        }
        if (format.alpha) {
            const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, kinds);
        }
        // Zero asks libtiff for its own choice, which it derives from the row size, so width,
        // depth and sample count must be set before.
        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff_, 0));
        PutTags(tiff_, extras);
        row_.resize(static_cast<std::size_t>(format.width) * samples_);
        // The TIFFSetField results are not checked one by one; an error message left by any of
        // them fails the open here.
        return handle_.error.empty() || Failed(fault);
    }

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
                // Puts alpha right after the colour samples, the place where the reader looks for
                // it.
                if (format_.alpha) {
                    *out++ = alpha.ptr(i)[x];
                }
            }
            // written_ runs on across calls, so each band continues below the last one.
            if (TIFFWriteScanline(tiff_, row_.data(), static_cast<std::uint32_t>(written_), 0) !=
                1) {
                return Failed(fault);
            }
            ++written_;
        }
        return true;
    }

    bool Finish(const ImageExtras&, Fault* fault) override {
        // A short image fails here, before the commit.
        if (written_ != format_.height) {
            file_.Fail("the image ended before its last row", fault);
            return false;
        }
        // TIFFClose returns no result, so the flush is done separately to get one. Errors raised
        // while closing show up only in handle_.error, which is why it is tested after the close.
        const bool flushed = TIFFFlush(tiff_) == 1;
        TIFFClose(tiff_);
        // Keeps the destructor from closing the handle a second time.
        tiff_ = nullptr;
        if (!flushed || !handle_.error.empty()) {
            return Failed(fault);
        }
        return file_.Commit(fault);
    }

  private:
    // Returns false so that callers can record the failure and return in one expression.
    bool Failed(Fault* fault) {
        file_.Fail(handle_.error.empty() ? "TIFF encoder failure" : handle_.error.c_str(), fault);
        return false;
    }

    ReplacingFile file_;
    BandFormat format_;
    Handle handle_;
    TIFF* tiff_ = nullptr;
    int samples_ = 1;
    int written_ = 0;
    std::vector<unsigned char> row_;
};

}  // namespace

// Sets *reader only on Ok. Otherwise the TIFF is closed but fd stays open with its offset unmoved,
// so the caller can try another loader on it.
OpenResult OpenTiffReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                          Fault* fault) {
    auto tiff = std::make_unique<TiffReader>();
    const OpenResult result = tiff->Open(fd, name, fault);
    if (result == OpenResult::Ok) {
        *reader = std::move(tiff);
    }
    return result;
}

// Returns null on failure, after the half-opened writer has been destroyed.
std::unique_ptr<BandWriter> CreateTiffWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault) {
    auto writer = std::make_unique<TiffWriter>();
    if (!writer->Open(path, format, extras, fault)) {
        return nullptr;
    }
    return writer;
}

}  // namespace lumisign
