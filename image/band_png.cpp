// PNG files band by band through libpng. libpng reports errors by longjmp, so
// every call into it runs in a small function that holds no C++ object across
// the jump; the message is kept and handed on as a fault.
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "image/band_io.h"
#include "image/band_support.h"
#include "image/byte_order.h"
#include "image/image_io.h"

namespace lumisign {

namespace {

// The ancillary chunks carried from input to output as they are stored.
constexpr png_byte kKeptChunks[] =
    "tEXt\0zTXt\0iTXt\0iCCP\0pHYs\0sRGB\0gAMA\0cHRM\0tIME\0eXIf\0cICP\0mDCV\0cLLI";
constexpr int kKeptChunkCount = 13;

// The chunks that viewers apply to the picture they show, in the order they
// are signed: the colour profile and colour space, gamma, the coding and
// mastering display of HDR images, and the orientation that an eXIf chunk
// may hold (the whole chunk counts, whatever it holds). A decoder that does
// not apply them still gives the same samples, so only their bytes tell.
constexpr const char* kDisplayChunks[] = {"iCCP", "sRGB", "gAMA", "cHRM",
                                          "cICP", "mDCV", "cLLI", "eXIf"};

int DisplayRank(const unsigned char type[4]) {
    for (std::size_t rank = 0; rank < std::size(kDisplayChunks); ++rank) {
        if (std::memcmp(type, kDisplayChunks[rank], 4) == 0) {
            return static_cast<int>(rank);
        }
    }
    return -1;
}

// The animation control chunk of an APNG: the first frame is the PNG's own image.
constexpr png_byte kAnimationChunk[] = "acTL";

// Deflate expands at most about 1032 times; a larger claim cannot be in the file.
constexpr std::int64_t kMaxInflation = 1100;

// Where OnError leaves libpng's message for Broken and Failed to report. An empty string means
// that libpng has raised no error, and those two then use a text of their own.
struct Errors {
    char message[256] = {0};
};

// libpng's error callback must not return. The jump lands in the setjmp of the wrapper now
// running, which then returns false. The text is copied first, cut to 255 characters if it is
// longer, because it may not outlast the jump.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* errors = static_cast<Errors*>(png_get_error_ptr(png));
    if (errors != nullptr) {
        std::snprintf(errors->message, sizeof errors->message, "%s", message);
    }
    png_longjmp(png, 1);
}

// Drops warnings. A null callback would instead select libpng's default, which prints them to
// stderr.
void OnWarning(png_structp, png_const_charp) {}

// Reads the file through a buffer of its own; fd stays the caller's.
struct Source {
    // The unread bytes are buffer[begin, end), and offset is the file position of the next refill.
    // After a full first refill begin is 0, while end and offset are both 65536.
    int fd = -1;
    std::int64_t offset = 0;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(65536);
    std::size_t begin = 0;
    std::size_t end = 0;
};

// libpng expects exactly length bytes and has no notion of a short read, so this either fills data
// completely or leaves through png_error.
void ReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    while (length > 0) {
        if (source->begin == source->end) {
            ssize_t n;
            do {
                n = pread(source->fd, source->buffer.data(), source->buffer.size(), source->offset);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // png_error does not return, so n is positive in the lines below.
                png_error(png, n == 0 ? "the file is truncated" : "the file cannot be read");
            }
            source->offset += n;
            source->begin = 0;
            source->end = static_cast<std::size_t>(n);
        }
        // A request may span refills: with 30 bytes left and 100 wanted, 30 are copied, the buffer
        // is refilled and the loop takes the remaining 70.
        const std::size_t take = std::min(length, source->end - source->begin);
        std::memcpy(data, source->buffer.data() + source->begin, take);
        source->begin += take;
        data += take;
        length -= take;
    }
}

// Writes through a buffer; a failed write becomes a libpng error.
struct Sink {
    int fd = -1;
    std::int64_t offset = 0;
    std::vector<unsigned char> buffer;
    int error = 0;
    std::string reason;  // error's text, kept here: png_error jumps past any local
};

// An empty buffer counts as success. On failure the buffer and offset stay as they were, and errno
// is saved at once because later calls may change it.
bool FlushSink(Sink* sink) {
    if (sink->buffer.empty()) {
        return true;
    }
    if (!WriteFullyAt(sink->fd, sink->buffer.data(), sink->buffer.size(), sink->offset)) {
        sink->error = errno;
        return false;
    }
    sink->offset += static_cast<std::int64_t>(sink->buffer.size());
    sink->buffer.clear();
    return true;
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->buffer.insert(sink->buffer.end(), data, data + length);
    if (sink->buffer.size() >= 65536 && !FlushSink(sink)) {
        sink->reason = SystemReason(sink->error);
        png_error(png, sink->reason.c_str());
    }
}

// Has to exist although it does nothing: given null, libpng uses its default flush, which treats
// the io pointer as a FILE*, and here that pointer is a Sink.
void FlushData(png_structp) {}

// When reading, this makes libpng hold the listed chunks as raw bytes, even ones it could parse
// itself such as iCCP. When writing, it lets through chunks whose last letter is a capital, such
// as gAMA, which libpng otherwise holds back as not safe to copy. Both sides therefore call it
// before their first chunk.
void Keep(png_structp png) {
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKeptChunks, kKeptChunkCount);
}

// The calls into libpng, each behind its own setjmp.
bool ReadInfo(png_structp png, png_infop info) {
    // setjmp returns 0 when called and nonzero when OnError jumps back. The jump target dies with
    // the function that set it, so each wrapper has to set its own before it calls anything in
    // libpng that can fail.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    Keep(png);
    // Seen only to refuse an animation, whose other frames would be lost.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kAnimationChunk, 1);
    // Stops at the start of the image data, so the info struct then holds just the chunks stored
    // ahead of it.
    png_read_info(png, info);
    return true;
}

// Asks for rows of 8-bit grey or blue-green-red samples, with alpha last where there is any. The
// requests must all come before png_read_update_info, and colourType and depth are the file's own
// values.
bool Transform(png_structp png, png_infop info, int colourType, int depth, bool trns,
               bool interlaced) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // A palette is handled apart from shallow grey because its depth counts the bits of an index,
    // not of a colour. Grey is scaled to the full range: 2-bit samples 0, 1, 2, 3 become 0, 85,
    // 170, 255.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    } else if (depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    // The number of passes it returns is not needed, since png_read_image goes through them
    // itself.
    if (interlaced) {
        png_set_interlace_handling(png);
    }
    // For grey and RGB, pixels equal to the colour named in tRNS get alpha 0 and the rest 255; a
    // palette has an alpha value per entry.
    if (trns) {
        png_set_tRNS_to_alpha(png);
    }
    // The palette type has the colour bit set too, so expanded palettes are swapped as well.
    if ((colourType & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_bgr(png);
    }
    // From here png_get_rowbytes gives the size of a converted row, which Open relies on for its
    // check and for row_.
    png_read_update_info(png, info);
    return true;
}

// row must have room for png_get_rowbytes bytes. After a false return the message is in Errors and
// the decoder cannot go on.
bool ReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_row(png, row, nullptr);
    return true;
}

bool ReadImage(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

// Reads to the end of the PNG. Chunks met on the way go into end, not into the info struct from
// opening, and that is how the trailing ones are told apart.
bool ReadEnd(png_structp png, png_infop end) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_end(png, end);
    return true;
}

// The kept chunks but the display ones, which the reader's own walk of the
// file has taken (ReadPngDisplay).
void TakeChunks(png_structp png, png_infop info, bool afterImage, ImageExtras* extras) {
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(png, info, &chunks);
    for (int i = 0; i < count; ++i) {
        if (std::memcmp(chunks[i].name, kAnimationChunk, 4) == 0 ||
            DisplayRank(chunks[i].name) >= 0) {
            continue;
        }
        ImageExtras::Chunk chunk;
        chunk.name.assign(reinterpret_cast<const char*>(chunks[i].name), 4);
        chunk.data.assign(chunks[i].data, chunks[i].data + chunks[i].size);
        chunk.afterImage = afterImage;
        extras->pngChunks.push_back(std::move(chunk));
    }
}

class PngReader final : public BandReader {
  public:
    PngReader() = default;
    // Accepts null structs, so it also serves an object whose Open stopped early.
    ~PngReader() override { png_destroy_read_struct(&png_, &info_, &end_); }

    OpenResult Open(int fd, const char* name, Fault* fault, ReadFor purpose) {
        name_ = name;
        source_.fd = fd;
        struct stat stat;
        unsigned char signature[8];
        if (fstat(fd, &stat) != 0 || !ReadFullyAt(fd, signature, 8, 0) ||
            png_sig_cmp(signature, 0, 8) != 0) {
            fault->Record("'%s': not a PNG file", name);
            return OpenResult::Refused;
        }
        if (ReadPngDisplay(fd, name, &extras_.display, fault) != OpenResult::Ok) {
            return OpenResult::Refused;
        }
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, OnError, OnWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        end_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (end_ == nullptr) {
            fault->Record("'%s': out of memory", name);
            return OpenResult::Refused;
        }
        png_set_read_fn(png_, &source_, ReadData);
        if (!ReadInfo(png_, info_)) {
            return Broken(fault);
        }
        const png_uint_32 width = png_get_image_width(png_, info_);
        const png_uint_32 height = png_get_image_height(png_, info_);
        const int depth = png_get_bit_depth(png_, info_);
        const int colourType = png_get_color_type(png_, info_);
        // A check reads 16-bit samples as they come and narrows them itself
        // (libpng's own narrowing rounds): only an 8-bit image widened passes.
        if (depth == 16 && purpose != ReadFor::kChecking) {
            fault->Record("'%s' has 16-bit samples; only 8-bit images can be watermarked", name);
            return OpenResult::Refused;
        }
        wide_ = depth == 16;
        if (const unsigned frames = AnimationFrames(); frames != 0) {
            fault->Record(
                "'%s' is an animated PNG of %u frame%s; only still images can be "
                "watermarked",
                name, frames, frames == 1 ? "" : "s");
            return OpenResult::Refused;
        }
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        // An interlaced image is decoded whole, so it meets the whole-image cap.
        if (interlaced_ && std::int64_t{width} * height > MaxImagePixels()) {
            fault->Record(
                "'%s' is an interlaced PNG of %ux%u pixels, more than the limit of %lld "
                "(set %s to change it)",
                name, static_cast<unsigned>(width), static_cast<unsigned>(height),
                static_cast<long long>(MaxImagePixels()), kMaxPixelsVariable);
            return OpenResult::TooLarge;
        }
        const bool trns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
        const int samples = png_get_channels(png_, info_);
        const std::int64_t raw =
            std::int64_t{height} * (1 + (std::int64_t{width} * samples * depth + 7) / 8);
        if (raw > static_cast<std::int64_t>(stat.st_size) * kMaxInflation) {
            return RefuseTooLargeForFile(name, width, height, fault);
        }
        if (!Transform(png_, info_, colourType, depth, trns, interlaced_)) {
            return Broken(fault);
        }
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        channels_ = (colourType & PNG_COLOR_MASK_COLOR) != 0 || colourType == PNG_COLOR_TYPE_PALETTE
                        ? 3
                        : 1;
        alpha_ = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
        kind_ = ImageKind::Png;
        const std::size_t rowSamples =
            static_cast<std::size_t>(width_) * (channels_ + (alpha_ ? 1 : 0));
        if (png_get_rowbytes(png_, info_) != rowSamples * (wide_ ? 2 : 1)) {
            return Broken(fault);
        }
        TakeChunks(png_, info_, false, &extras_);
        row_.resize(png_get_rowbytes(png_, info_));
        narrow_.resize(wide_ ? rowSamples : 0);
        return OpenResult::Ok;
    }

    bool Read(cv::Mat* pixels, cv::Mat* alpha, Fault* fault) override {
        const std::size_t stride = static_cast<std::size_t>(channels_) + (alpha_ ? 1 : 0);
        if (interlaced_ && whole_.empty() && !ReadWhole(fault)) {
            return false;
        }
        for (int i = 0; i < pixels->rows; ++i) {
            const unsigned char* row = row_.data();
            if (interlaced_) {
                if (next_ >= height_) {
                    Broken(fault);
                    return false;
                }
                row = whole_.data() + static_cast<std::size_t>(next_) * row_.size();
            } else if (!ReadRow(png_, row_.data())) {
                Broken(fault);
                return false;
            }
            ++next_;
            if (wide_) {
                if (!NarrowWidened(row, narrow_.size(), narrow_.data())) {
                    RecordNotWidened(name_.c_str(), fault);
                    failure_ = kWideSamples;
                    return false;
                }
                row = narrow_.data();
            }
            unsigned char* out = pixels->ptr(i);
            if (!alpha_) {
                std::memcpy(out, row, stride * static_cast<std::size_t>(width_));
                continue;
            }
            unsigned char* a = alpha->ptr(i);
            const unsigned char* in = row;
            for (int x = 0; x < width_; ++x, in += stride) {
                for (int c = 0; c < channels_; ++c) {
                    *out++ = in[c];
                }
                a[x] = in[channels_];
            }
        }
        return true;
    }

    bool Finish(Fault* fault) override {
        if (!ReadEnd(png_, end_)) {
            Broken(fault);
            return false;
        }
        // Added behind the leading chunks already in extras_ and marked as trailing, so that the
        // writer can put them after the image data.
        TakeChunks(png_, end_, true, &extras_);
        return true;
    }

  private:
    // The frame count of an APNG's animation control chunk; 0 for a still image.
    unsigned AnimationFrames() const {
        png_unknown_chunkp chunks = nullptr;
        const int count = png_get_unknown_chunks(png_, info_, &chunks);
        for (int i = 0; i < count; ++i) {
            if (std::memcmp(chunks[i].name, kAnimationChunk, 4) == 0) {
                const png_byte* d = chunks[i].data;
                // The count is the chunk's first four bytes, high byte first: 0, 0, 0, 12 means 12
                // frames. The size is checked because a damaged chunk may be shorter.
                const unsigned frames = chunks[i].size >= 4
                                            ? (unsigned{d[0]} << 24) | (unsigned{d[1]} << 16) |
                                                  (unsigned{d[2]} << 8) | unsigned{d[3]}
                                            : 0;
                // Raised to at least 1 because 0 means a still image to the caller; a chunk that
                // is too short or claims no frames is still refused.
                return std::max(frames, 1u);
            }
        }
        return 0;
    }

    // Every pass of an interlaced image at once: its rows are complete only after the last.
    bool ReadWhole(Fault* fault) {
        whole_.resize(static_cast<std::size_t>(height_) * row_.size());
        // png_read_image wants a pointer for each row, here into whole_. The vector lives in this
        // function, outside ReadImage, so a jump does not pass over its destructor.
        std::vector<png_bytep> rows(static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            rows[static_cast<std::size_t>(y)] =
                whole_.data() + static_cast<std::size_t>(y) * row_.size();
        }
        if (!ReadImage(png_, rows.data())) {
            Broken(fault);
            return false;
        }
        return true;
    }

    // Returns Refused so that Open can return its result directly; the methods that return bool
    // ignore it and return false themselves.
    OpenResult Broken(Fault* fault) {
        fault->Record("'%s': broken PNG file: %s", name_.c_str(),
                      errors_.message[0] != '\0' ? errors_.message : "cannot be decoded");
        return OpenResult::Refused;
    }

    std::string name_;
    Errors errors_;
    Source source_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    png_infop end_ = nullptr;
    std::vector<unsigned char> row_;
    bool interlaced_ = false;
    std::vector<unsigned char> whole_;   // an interlaced image, decoded on the first read
    bool wide_ = false;                  // 16-bit samples, for a check
    std::vector<unsigned char> narrow_;  // a row of them narrowed to 8 bits
    int next_ = 0;
};

// The source's chunks that go before or after the image data; before it,
// its display chunks come first, wherever the source had them.
void SetChunks(png_structp png, png_infop info, const ImageExtras& extras, bool afterImage) {
    std::vector<png_unknown_chunk> chunks;
    const std::vector<DisplayItem> display =
        afterImage ? std::vector<DisplayItem>() : PngDisplayWritten(extras);
    for (const DisplayItem& item : display) {
        png_unknown_chunk chunk{};
        std::memcpy(chunk.name, item.label.data(), 4);
        chunk.data = const_cast<png_byte*>(item.value.data());
        chunk.size = item.value.size();
        chunk.location = PNG_HAVE_IHDR;
        chunks.push_back(chunk);
    }
    for (const ImageExtras::Chunk& c : extras.pngChunks) {
        if (c.afterImage != afterImage || c.name.size() != 4) {
            continue;
        }
        png_unknown_chunk chunk{};
        std::memcpy(chunk.name, c.name.data(), 4);
        chunk.data = const_cast<png_byte*>(c.data.data());
        chunk.size = c.data.size();
        chunk.location = afterImage ? PNG_AFTER_IDAT : PNG_HAVE_IHDR;
        chunks.push_back(chunk);
    }
    if (!chunks.empty()) {
        png_set_unknown_chunks(png, info, chunks.data(), static_cast<int>(chunks.size()));
    }
}

bool WriteHead(png_structp png, png_infop info, const BandFormat& format,
               const ImageExtras* extras) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    Keep(png);
    // The two bits give the four types in use: grey 0, RGB 2, grey with alpha 4, RGB with alpha 6.
    const int type = (format.channels == 3 ? PNG_COLOR_MASK_COLOR : 0) |
                     (format.alpha ? PNG_COLOR_MASK_ALPHA : 0);
    png_set_IHDR(png, info, static_cast<png_uint_32>(format.width),
                 static_cast<png_uint_32>(format.height), 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // OpenCV's own default settings, tuned for speed.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    // Must come before png_write_info, the call that writes these chunks out.
    SetChunks(png, info, *extras, false);
    png_write_info(png, info);
    // The rows arrive blue first while PNG stores red first, so libpng swaps them as it writes.
    if (format.channels == 3) {
        png_set_bgr(png);
    }
    return true;
}

bool WriteRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_write_row(png, row);
    return true;
}

bool WriteEnd(png_structp png, png_infop info, const ImageExtras* extras) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // The info struct still holds the leading chunks, but their location keeps png_write_end from
    // writing them a second time.
    SetChunks(png, info, *extras, true);
    png_write_end(png, info);
    return true;
}

class PngWriter final : public BandWriter {
  public:
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool Open(const char* path, const BandFormat& format, const ImageExtras& extras, Fault* fault) {
        format_ = format;
        if (!file_.Open(path, fault)) {
            return false;
        }
        sink_.fd = file_.fd();
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, OnError, OnWarning);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        // info_ is null as well when png_ could not be created, so one test covers both.
        if (info_ == nullptr) {
            file_.Fail("out of memory", fault);
            return false;
        }
        png_set_write_fn(png_, &sink_, WriteData, FlushData);
        if (!WriteHead(png_, info_, format, &extras)) {
            return Failed(fault);
        }
        row_.resize(static_cast<std::size_t>(format.width) *
                    (format.channels + (format.alpha ? 1 : 0)));
        return true;
    }

    bool Write(const cv::Mat& pixels, const cv::Mat& alpha, Fault* fault) override {
        for (int i = 0; i < pixels.rows; ++i) {
            const unsigned char* in = pixels.ptr(i);
            // libpng copies the row into a buffer of its own before swapping colours, so the
            // caller's pixels stay unchanged in spite of the cast.
            png_bytep row = const_cast<png_bytep>(in);
            // Interleaves the two planes: a blue-green-red pixel 10, 20, 30 with alpha 255 becomes
            // 10, 20, 30, 255 in row_. The alpha plane must have as many rows as pixels.
            if (format_.alpha) {
                const unsigned char* a = alpha.ptr(i);
                unsigned char* out = row_.data();
                for (int x = 0; x < format_.width; ++x) {
                    for (int c = 0; c < format_.channels; ++c) {
                        *out++ = *in++;
                    }
                    *out++ = a[x];
                }
                row = row_.data();
            }
            if (!WriteRow(png_, row)) {
                return Failed(fault);
            }
            ++written_;
        }
        return true;
    }

    bool Finish(const ImageExtras& extras, Fault* fault) override {
        if (written_ != format_.height) {
            file_.Fail("the image ended before its last row", fault);
            return false;
        }
        if (!WriteEnd(png_, info_, &extras)) {
            return Failed(fault);
        }
        if (!FlushSink(&sink_)) {
            file_.Fail(SystemReason(sink_.error).c_str(), fault);
            return false;
        }
        return file_.Commit(fault);
    }

  private:
    // Gives false every time, so that callers can return its result directly.
    bool Failed(Fault* fault) {
        file_.Fail(errors_.message[0] != '\0' ? errors_.message : "PNG encoder failure", fault);
        return false;
    }

    ReplacingFile file_;
    BandFormat format_;
    Errors errors_;
    Sink sink_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::vector<unsigned char> row_;
    int written_ = 0;
};

}  // namespace

OpenResult ReadPngDisplay(int fd, const char* name, std::vector<DisplayItem>* items, Fault* fault) {
    struct stat stat;
    if (fstat(fd, &stat) != 0) {
        fault->Record("'%s' cannot be read", name);
        return OpenResult::Refused;
    }
    const std::int64_t size = stat.st_size;
    std::vector<DisplayItem> ranked[std::size(kDisplayChunks)];
    std::size_t total = 0;
    // Chunk by chunk up to IEND, past the image data too: a viewer reads an
    // eXIf chunk wherever it lies. What the walk cannot pass, the decoder
    // finds broken.
    for (std::int64_t at = 8; at + 8 <= size;) {
        unsigned char head[8];
        if (!ReadFullyAt(fd, head, 8, at)) {
            break;
        }
        const std::uint32_t length = Be32(head);
        if (length > 0x7fffffffU || std::memcmp(head + 4, "IEND", 4) == 0) {
            break;
        }
        const int rank = DisplayRank(head + 4);
        if (rank >= 0) {
            DisplayItem item;
            item.format = ImageKind::Png;
            item.label.assign(reinterpret_cast<const char*>(head + 4), 4);
            item.name = item.label + " chunk";
            total += length;
            if (total > kMaxDisplayBytes) {
                fault->Record("'%s' holds more than %zu MiB of colour and orientation chunks", name,
                              kMaxDisplayBytes >> 20);
                return OpenResult::Refused;
            }
            // The stated length is checked against the file before anything
            // is allocated for it.
            bool whole = at + 8 + length <= size;
            if (whole && length > 0) {
                item.value.resize(length);
                whole = ReadFullyAt(fd, item.value.data(), length, at + 8);
            }
            if (!whole) {
                fault->Record("'%s': broken PNG file: its %s ends past the end of the file", name,
                              item.name.c_str());
                return OpenResult::Refused;
            }
            ranked[static_cast<std::size_t>(rank)].push_back(std::move(item));
        }
        at += 12 + std::int64_t{length};
    }
    items->clear();
    for (std::vector<DisplayItem>& kind : ranked) {
        for (DisplayItem& item : kind) {
            items->push_back(std::move(item));
        }
    }
    return OpenResult::Ok;
}

std::vector<DisplayItem> PngDisplayWritten(const ImageExtras& source) {
    std::vector<DisplayItem> written;
    for (const DisplayItem& item : source.display) {
        if (item.format == ImageKind::Png) {
            written.push_back(item);
        }
    }
    return written;
}

OpenResult OpenPngReader(int fd, const char* name, std::unique_ptr<BandReader>* reader,
                         Fault* fault, ReadFor purpose) {
    auto png = std::make_unique<PngReader>();
    const OpenResult result = png->Open(fd, name, fault, purpose);
    if (result == OpenResult::Ok) {
        *reader = std::move(png);
    }
    return result;
}

std::unique_ptr<BandWriter> CreatePngWriter(const char* path, const BandFormat& format,
                                            const ImageExtras& extras, Fault* fault) {
    auto writer = std::make_unique<PngWriter>();
    // The reason is already in fault; leaving here destroys the half-open writer.
    if (!writer->Open(path, format, extras, fault)) {
        return nullptr;
    }
    return writer;
}

}  // namespace lumisign
