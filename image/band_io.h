// Image files read and written a band of rows at a time, top row first, so
// that a pipeline never holds more than a few bands of an image.
//
// Readers: plain BMP (uncompressed, 8-bit with the identity grey palette or
// 24-bit, 40-, 108- or 124-byte header, rows stored bottom-up or top-down),
// PNG (grey, grey+alpha, RGB, RGBA, palette, 8 bits a sample or fewer; an
// interlaced one is decoded whole on the first read) and TIFF (8-bit grey or
// RGB, one plane, in strips; uncompressed, LZW or Deflate).
// Pixels come as 1 (grey) or 3 (blue, green, red) channels; alpha, where the
// file has it (PNG transparency included), comes beside them untouched.
//
// A PNG or TIFF file whose content would not all reach the pixels is refused
// by its reader, whichever reader would otherwise decode it: more than one
// page or frame, samples wider than 8 bits (but, for a check, 16-bit ones
// that an 8-bit image widens to, see ReadFor), a colour model other than
// grey, RGB or palette, extra samples other than one alpha.
//
// Writers go by the path's extension: .bmp (the bytes of SaveImageChecked),
// .png, .tif/.tiff. The new file is written beside the target and renamed
// over it only by Finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/fault.h"
#include "base/result_codes.h"
#include "base/second_thread.h"
#include "image/content_kind.h"

namespace lumisign {

// What a file is read for. Signing takes 8-bit samples only. A check also
// takes a file of 16-bit samples that are all multiples of 257, each an 8-bit
// sample widened (which a viewer shows as that 8-bit image), as the 8-bit
// image; one with any other 16-bit sample it refuses (kWideSamples).
enum class ReadFor { kSigning, kChecking };

// A 16-bit sample is an 8-bit one v widened when it is v * 257: both its
// bytes are v, in either byte order. Narrows count samples of two bytes each
// into out, up to the first that is not one; false when there is one.
bool NarrowWidened(const unsigned char* in, std::size_t count, unsigned char* out);
// The reason a check refuses a file that NarrowWidened found one in.
void RecordNotWidened(const char* name, Fault* fault);

// An item of a file that viewers apply to the picture they show: its
// orientation, gamma, colour space or colour profile. A keyed signature
// covers every one the signed file holds, and a keyed check finds any other
// (docs/keyed-format.md, "Display metadata", gives each format's items and
// the bytes of each).
struct DisplayItem {
    ImageKind format = ImageKind::Other;  // the kind of file it was read from
    std::string label;                    // 4 bytes that say what it is
    std::vector<unsigned char> value;
    std::string name;  // as a verdict names it: "gAMA chunk", "Orientation tag"
};

// A file holds at most this many bytes of display items: more is refused
// rather than held in memory.
constexpr std::size_t kMaxDisplayBytes = std::size_t{64} << 20;

// What a reader's file carries besides the pixels, for a writer of the same
// kind to put back.
struct ImageExtras {
    // PNG ancillary chunks as stored (text, ICC profile, resolution, ...).
    struct Chunk {
        std::string name;  // four letters
        std::vector<unsigned char> data;
        bool afterImage = false;  // stored after the image data
    };
    std::vector<Chunk> pngChunks;

    // TIFF tags that describe the image (resolution, texts, ICC profile).
    struct Tag {
        std::uint32_t tag = 0;
        std::string text;                  // ASCII tags
        double number = 0;                 // rational tags
        std::uint16_t value = 0;           // short tags
        std::vector<unsigned char> bytes;  // the ICC profile
    };
    std::vector<Tag> tiffTags;
    // How the TIFF's pixels were compressed (libtiff's codes); 0 when not a TIFF.
    std::uint16_t tiffCompression = 0;
    std::uint16_t tiffPredictor = 0;

    // The file's display items in the order they are signed, all of them
    // (a PNG's after its image data too) as soon as the reader is open; the
    // chunks and tags above hold none. What a writer puts back of them is
    // DisplayItemsWritten's.
    std::vector<DisplayItem> display;
};

class BandReader {
  public:
    virtual ~BandReader() = default;

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }  // 1 or 3
    bool hasAlpha() const { return alpha_; }
    ImageKind kind() const { return kind_; }
    // What is known before the first row; a PNG's trailing chunks join after Finish.
    const ImageExtras& extras() const { return extras_; }

    // The next pixels->rows rows into pixels (CV_8UC(channels())) and, with
    // alpha, into alpha (CV_8UC1, as many rows). False with the reason in
    // fault when the file fails part way.
    virtual bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) = 0;
    // What a failed Read or Finish comes to (base/result_codes.h):
    // kNotAnImage, or kWideSamples for a check's 16-bit sample that no
    // 8-bit one widens to.
    int failure() const { return failure_; }
    // Read, with a second thread (may be null) sharing the copying where the
    // format allows it (plain BMP); the others read on the caller's.
    virtual bool ReadShared(cv::Mat* pixels, cv::Mat* alpha, SecondThread* second, Fault* fault) {
        static_cast<void>(second);
        return Read(pixels, alpha, fault);
    }
    // After the last row: reads what follows the pixels.
    virtual bool Finish(Fault* fault) = 0;

  protected:
    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    bool alpha_ = false;
    ImageKind kind_ = ImageKind::Bmp;
    ImageExtras extras_;
    int failure_ = kNotAnImage;
};

// The result of opening a reader.
enum class OpenResult {
    Ok,
    CannotOpen,   // the path does not open for reading (kCannotOpen)
    Refused,      // the file is broken or of a kind refused outright (kNotAnImage)
    Unsupported,  // an image whose channels cannot be carried whole (kBadChannels)
    TooLarge,     // the header claims more than the file holds and than the cap (kImageTooLarge)
    Declined,     // not a kind that streams; the whole-image loader may read it
};

// Opens path by its content, for purpose. On Refused, Unsupported and
// TooLarge the reason is in fault.
OpenResult OpenBandReader(const char* path, std::unique_ptr<BandReader>* reader, Fault* fault,
                          ReadFor purpose = ReadFor::kSigning);

// The decoders on their own, for a file already open (fd stays the caller's).
OpenResult OpenBmpReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                         Fault* fault, ReadFor purpose);
OpenResult OpenPngReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                         Fault* fault, ReadFor purpose);
OpenResult OpenTiffReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                          Fault* fault, ReadFor purpose);

// A reader over an image already in memory (8-bit, 1 or 3 channels, and its
// alpha plane beside it unless empty), which it does not own: the whole-image
// loader's result fed to a band writer.
std::unique_ptr<BandReader> MemoryBandReader(const cv::Mat& image,
                                             const cv::Mat& alpha = cv::Mat());

// A reader over a caller's pixels (8-bit; 1, 3 or 4 channels, blue first
// when bgr, else red first), which it does not own and never copies whole:
// grey, or blue-green-red with a fourth channel as the alpha plane.
std::unique_ptr<BandReader> PixelBandReader(const cv::Mat& pixels, bool bgr);

// A writer into a caller's pixels (8-bit; 1, 3 or 4 channels, in the order
// PixelBandReader reads), which it does not own: rows as the readers give
// them, alpha into a fourth channel. Finish only checks that every row came.
class BandWriter;
std::unique_ptr<BandWriter> PixelBandWriter(cv::Mat& out, bool bgr);

struct BandFormat {
    int width = 0;
    int height = 0;
    int channels = 0;  // 1 or 3
    bool alpha = false;
};

class BandWriter {
  public:
    virtual ~BandWriter() = default;
    // The next rows, top row first; alpha is used only when the format has it.
    virtual bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) = 0;
    // After the last row: writes what follows the pixels (extras holds the
    // source's trailing PNG chunks by now), syncs and renames into place.
    virtual bool Finish(const ImageExtras& extras, Fault* fault) = 0;
};

// The lossless formats the band readers and writers handle, by a path's
// extension in any case: .bmp and .dib, .png, .tif and .tiff. The one table
// of them: what a batch takes from a folder and what a band writer writes.
bool LosslessKindOf(const std::string& path, ImageKind* kind);

// Where the output would go by its extension: false with the reason in fault
// for a lossy format or one that no band writer writes.
bool BandWriterFor(const char* path, ImageKind* kind, Fault* fault);

// Whether the output at path keeps the alpha plane of input: false with the
// reason in fault when its kind has none (a BMP as written here, or a format
// that only the whole-image saver writes). Extensions that BandWriterFor
// refuses are left to it.
bool OutputKeepsAlpha(const char* path, const char* input, Fault* fault);

// The display items that the writer for path puts into its file from a
// source's extras, in the order they are signed: a PNG's chunks into a PNG,
// a TIFF's orientation and ICC profile into a TIFF, nothing otherwise. False
// with the reason in fault when the format's codecs cannot be had.
bool DisplayItemsWritten(const char* path, const ImageExtras& source,
                         std::vector<DisplayItem>* items, Fault* fault);

// A writer for path (BandWriterFor's rules) with the source's extras; null
// with the reason in fault.
std::unique_ptr<BandWriter> CreateBandWriter(const char* path, const BandFormat& format,
                                             const ImageExtras& extras, Fault* fault);

// Rows per band for an image of this width: whole 8-row block rows, about
// 128 k pixels, at least two block rows.
int BandRowsFor(int width);

}  // namespace lumisign
