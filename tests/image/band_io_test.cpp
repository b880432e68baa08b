// Band readers and writers: round trips in every format, the pixels that
// OpenCV decodes from the same files, alpha and ancillary data kept byte for
// byte, refusals (16-bit samples, lossy outputs) and broken files that end in
// a clear error with nothing written.
#include <gtest/gtest.h>

#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/band_pipeline.h"
#include "engine/column_parity_scheme.h"
#include "image/band_io.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "support/bmp_builder.h"
#include "support/capture_stdout.h"
#include "support/deflated.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::Deflated;
using test::FileExists;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Writes pixels (and alpha, when not empty) through a band writer in bands of
// uneven size.
bool WriteBands(const std::string& path, const cv::Mat& pixels, const cv::Mat& alpha,
                const ImageExtras& extras, Fault* fault) {
    // The extras go in twice, here when the writer is created and again at Finish. The alpha flag
    // follows from whether an alpha image was given.
    BandFormat format{pixels.cols, pixels.rows, pixels.channels(), !alpha.empty()};
    std::unique_ptr<BandWriter> writer = CreateBandWriter(path.c_str(), format, extras, fault);
    if (writer == nullptr) {
        return false;
    }
    // The bands grow as 1, 3, 7, 15 rows, because first advances by the old size before size is
    // changed. For 29 rows they start at 0, 1, 4, 11 and 26, and the last is cut to 3 rows.
    for (int first = 0, size = 1; first < pixels.rows; first += size, size = size * 2 + 1) {
        const int last = std::min(pixels.rows, first + size);
        // rowRange gives a view of the same pixels without copying. Without alpha the writer gets
        // an empty Mat.
        const cv::Mat a = alpha.empty() ? cv::Mat() : alpha.rowRange(first, last);
        if (!writer->Write(pixels.rowRange(first, last), a, fault)) {
            return false;
        }
    }
    // Reached only when all rows were accepted. After a failed Write the writer is destroyed
    // without Finish.
    return writer->Finish(extras, fault);
}

// Reads a whole file through a band reader, eight rows at a time.
OpenResult ReadBands(const std::string& path, cv::Mat* pixels, cv::Mat* alpha, ImageExtras* extras,
                     Fault* fault) {
    std::unique_ptr<BandReader> reader;
    const OpenResult result = OpenBandReader(path.c_str(), &reader, fault);
    if (result != OpenResult::Ok) {
        return result;
    }
    // The size and channel count come from the opened file, so the caller may pass empty images.
    // Without alpha in the file *alpha is left as it was, which lets a test compare it with an
    // empty Mat.
    pixels->create(reader->height(), reader->width(), CV_8UC(reader->channels()));
    if (reader->hasAlpha()) {
        alpha->create(reader->height(), reader->width(), CV_8UC1);
    }
    for (int first = 0; first < reader->height(); first += 8) {
        const int last = std::min(reader->height(), first + 8);
        // p and a are headers onto rows of the full images, so what Read stores in them lands in
        // the caller's pixels.
        cv::Mat p = pixels->rowRange(first, last);
        // A file without alpha still needs an argument here, so a throwaway column of the band's
        // height is passed.
        cv::Mat a =
            reader->hasAlpha() ? alpha->rowRange(first, last) : cv::Mat(last - first, 1, CV_8UC1);
        if (!reader->Read(&p, &a, fault)) {
            // A decoding error halfway is reported like a file refused at opening, and the images
            // may then be partly filled.
            return OpenResult::Refused;
        }
    }
    // Reading all rows is not enough: a fault that shows up at the end of the file must also count
    // as a failure.
    if (!reader->Finish(fault)) {
        return OpenResult::Refused;
    }
    if (extras != nullptr) {
        *extras = reader->extras();
    }
    return OpenResult::Ok;
}

// Size and type are compared first because cv::norm throws when they differ. The infinity norm is
// the largest single difference, so 0 means identical pixels. Two default-constructed images count
// as the same, which covers files without alpha.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The value changes along both axes and wraps at 256, so shifted or swapped rows and columns show
// up: column 1 of row 0 holds 37, column 7 holds 259 - 256 = 3, and row 1 starts at 11.
cv::Mat Alpha(int rows, int cols) {
    cv::Mat alpha(rows, cols, CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            alpha.at<uchar>(y, x) = static_cast<uchar>((x * 37 + y * 11) % 256);
        }
    }
    return alpha;
}

// The extension in name selects the format. channels counts the colour samples without the alpha.
struct RoundTrip {
    const char* name;
    int channels;
    bool alpha;
};

TEST(BandIo, EveryFormatRoundTripsAndDecodesToTheSamePixelsInOpenCv) {
    const RoundTrip cases[] = {
        {"grey.bmp", 1, false},   {"colour.bmp", 3, false},    {"grey.png", 1, false},
        {"colour.png", 3, false}, {"grey-alpha.png", 1, true}, {"colour-alpha.png", 3, true},
        {"grey.tif", 1, false},   {"colour.tiff", 3, false},   {"colour-alpha.tif", 3, true},
    };
    TempDir dir;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 37 makes BMP rows of 37 or 111 bytes, which need padding to 40 and 112, so a
        // reader that ignored the padding would shear the image.
        const cv::Mat pixels = test::TexturedImage(29, 37, c.channels, 3);
        const cv::Mat alpha = c.alpha ? Alpha(29, 37) : cv::Mat();
        const std::string path = dir.file(c.name);
        Fault fault;
        ASSERT_TRUE(WriteBands(path, pixels, alpha, ImageExtras(), &fault)) << fault.detail();
        cv::Mat back;
        cv::Mat backAlpha;
        ASSERT_EQ(ReadBands(path, &back, &backAlpha, nullptr, &fault), OpenResult::Ok)
            << fault.detail();
        EXPECT_TRUE(Same(back, pixels));
        EXPECT_TRUE(Same(backAlpha, alpha));

        // An independent decoder sees the same: BGR(A), a grey with alpha as BGRA.
        const cv::Mat decoded = cv::imread(path, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(decoded.empty());
        if (c.alpha) {
            ASSERT_EQ(decoded.channels(), 4);
            cv::Mat channels[4];
            cv::split(decoded, channels);
            EXPECT_TRUE(Same(channels[3], alpha));
            cv::Mat bgr;
            // Merges the first three planes and leaves out the alpha, which was checked above.
            cv::merge(channels, 3, bgr);
            // expected shares its data with pixels at first. The merge for grey needs three
            // channels, so it allocates a new buffer and pixels stays unchanged.
            cv::Mat expected = pixels;
            if (c.channels == 1) {
                cv::Mat grey[] = {pixels, pixels, pixels};
                cv::merge(grey, 3, expected);
            }
            // OpenCV multiplies a TIFF's colours by its alpha; the file keeps them as they are.
            if (std::string(c.name).find(".tif") == std::string::npos) {
                EXPECT_TRUE(Same(bgr, expected));
            }
        } else {
            EXPECT_TRUE(Same(decoded, pixels));
        }
    }
}

TEST(BandIo, TheBmpWriterWritesTheBytesOfTheWholeImageSave) {
    TempDir dir;
    // Each entry is width, height and channels, whereas TexturedImage takes the rows first. The
    // widths vary the row padding: 8 x 3 = 24 bytes need none, 70 x 3 = 210 need 2 and 13 need 3.
    const int shapes[][3] = {{1, 1, 1}, {3, 2, 3}, {5, 7, 1}, {8, 8, 3}, {13, 33, 1}, {70, 45, 3}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << "x" << s[2]);
        const cv::Mat image = test::TexturedImage(s[1], s[0], s[2], 4);
        Fault fault;
        ASSERT_TRUE(WriteBands(dir.file("band.bmp"), image, cv::Mat(), ImageExtras(), &fault))
            << fault.detail();
        ASSERT_EQ(SaveImageChecked(dir.file("whole.bmp").c_str(), image, &fault), 0);
        // Comparing whole files takes in the header, the palette and the padding bytes as well as
        // the pixels.
        EXPECT_EQ(ReadFileBytes(dir.file("band.bmp")), ReadFileBytes(dir.file("whole.bmp")));
    }
}

// The same pixels stored bottom-up (the usual) and top-down (negative height).
TEST(BandIo, BottomUpAndTopDownBmpsGiveThePixelsOfTheWholeImageLoader) {
    TempDir dir;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const cv::Mat image = test::TexturedImage(21, 11, channels, 6);
        const std::string bottomUp = dir.file("bottom-up.bmp");
        ASSERT_TRUE(cv::imwrite(bottomUp, image));
        std::string bytes = ReadFileBytes(bottomUp);
        // Bytes 10 to 13 of a BMP hold the offset of the pixel data. Copying everything before it
        // keeps the headers and a grey image's palette.
        const std::uint32_t offset = test::Get32(bytes, 10);
        // BMP rows are padded to a multiple of four bytes: 11 grey pixels take 12 bytes and 11
        // colour pixels take 36 instead of 33.
        const std::size_t step = (static_cast<std::size_t>(11 * channels) + 3) / 4 * 4;
        std::string flipped = bytes.substr(0, offset);
        // Appends the stored rows from last to first, padding included, which turns the bottom-up
        // order round.
        for (int row = 20; row >= 0; --row) {
            flipped += bytes.substr(offset + static_cast<std::size_t>(row) * step, step);
        }
        // The height field is at byte 22, and a negative value there declares the rows to be
        // top-down.
        test::Put32(flipped, 22, static_cast<std::uint32_t>(-21));
        const std::string topDown = dir.file("top-down.bmp");
        ASSERT_TRUE(WriteFileBytes(topDown, flipped));
        for (const std::string& path : {bottomUp, topDown}) {
            SCOPED_TRACE(path);
            cv::Mat back;
            cv::Mat alpha;
            Fault fault;
            ASSERT_EQ(ReadBands(path, &back, &alpha, nullptr, &fault), OpenResult::Ok);
            EXPECT_TRUE(Same(back, image));
            // The holder keeps the loaded image alive while cvarrToMat below looks at its pixels
            // without copying them.
            ImageHolder whole(LoadImageChecked(path.c_str(), -1, nullptr));
            ASSERT_NE(whole.get(), nullptr);
            EXPECT_TRUE(Same(cv::cvarrToMat(whole.get()), image));
        }
    }
}

// A PNG chunk's checksum covers its type and its data but not the length in front of them, so
// callers pass just those two joined.
std::uint32_t Crc(const std::string& typeAndData) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                                            static_cast<uInt>(typeAndData.size())));
}

// PNG stores its integers with the highest byte first: 5 becomes 00 00 00 05.
void PutBe32(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The length field counts the data alone. Type, length and checksum add 12 bytes, so an IEND
// without data is 12 bytes long.
std::string Chunk(const std::string& type, const std::string& data) {
    std::string out;
    PutBe32(&out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    PutBe32(&out, Crc(type + data));
    return out;
}

struct PngChunk {
    std::string type;
    std::string data;
};

// Starts behind the 8-byte signature and moves on by 12 bytes plus the data length for each chunk.
// Checksums are not compared, so this is a tool for looking at files and not a validity check.
std::vector<PngChunk> Chunks(const std::string& png) {
    std::vector<PngChunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = (static_cast<unsigned char>(png[at]) << 24) |
                                     (static_cast<unsigned char>(png[at + 1]) << 16) |
                                     (static_cast<unsigned char>(png[at + 2]) << 8) |
                                     static_cast<unsigned char>(png[at + 3]);
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

// The ancillary chunks in order, with "IDAT" where the image data lies.
std::vector<std::string> Layout(const std::string& png) {
    // A run of IDAT chunks becomes one entry, because a writer may split the image data
    // differently. Header, palette, transparency and end chunks are left out. The position of
    // "IDAT" in the list still shows which chunks come before and which after the image.
    std::vector<std::string> layout;
    for (const PngChunk& c : Chunks(png)) {
        if (c.type == "IDAT") {
            if (layout.empty() || layout.back() != "IDAT") {
                layout.push_back("IDAT");
            }
        } else if (c.type != "IHDR" && c.type != "IEND" && c.type != "PLTE" && c.type != "tRNS") {
            layout.push_back(c.type + ":" + c.data);
        }
    }
    return layout;
}

// The chunks before the image data after IHDR, and the others before IEND.
std::string WithChunks(const std::string& png, const std::string& before,
                       const std::string& after) {
    // The signature takes 8 bytes and the IHDR chunk 25 (12 plus 13 of data), so the first 33
    // bytes are the fixed start. The last 12 are the IEND chunk.
    return png.substr(0, 33) + before + png.substr(33, png.size() - 33 - 12) + after +
           png.substr(png.size() - 12);
}

TEST(BandIo, PngTextProfileResolutionAndAlphaSurviveEmbedding) {
    TempDir dir;
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const cv::Mat pixels = test::TexturedImage(40, 52, channels, 12);
        const cv::Mat alpha = Alpha(40, 52);
        Fault fault;
        const std::string plain = dir.file("plain.png");
        ASSERT_TRUE(WriteBands(plain, pixels, alpha, ImageExtras(), &fault)) << fault.detail();
        const std::string before =
            Chunk("iCCP", std::string("profile\0\0", 9) + Deflated("not a real profile")) +
            Chunk("pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)) +
            Chunk("tEXt", std::string("Title\0Watermarked test image", 28)) +
            Chunk("iTXt", std::string("Author\0\0\0en\0Autor\0Lumisign", 26));
        const std::string after = Chunk("zTXt", std::string("Comment\0\0", 9) + Deflated("late"));
        const std::string input = dir.file("in.png");
        ASSERT_TRUE(WriteFileBytes(input, WithChunks(ReadFileBytes(plain), before, after)));

        const std::string output = dir.file("out.png");
        EmbedReport report;
        const std::string bits = test::RandomBits(77, 1);
        ASSERT_EQ(BandEmbedFile(input.c_str(), output.c_str(), bits.c_str(), 77,
                                ColumnParityScheme(), &report),
                  kEmbedOk)
            << report.fault.detail();
        EXPECT_EQ(Layout(ReadFileBytes(output)), Layout(ReadFileBytes(input)));
        cv::Mat marked;
        cv::Mat markedAlpha;
        ASSERT_EQ(ReadBands(output, &marked, &markedAlpha, nullptr, &fault), OpenResult::Ok);
        EXPECT_TRUE(Same(markedAlpha, alpha));
        EXPECT_EQ(marked.channels(), channels);
        EXPECT_FALSE(Same(marked, pixels));  // the watermark is in
    }
}

// A palette image, written by hand: read as colour, its transparency as alpha.
TEST(BandIo, PaletteImagesAreReadAsColourWithTheirTransparencyAsAlpha) {
    // The header is 5 pixels wide and 3 high, followed by bit depth 8, colour type 3 for a
    // palette, and zeros for compression, filter method and interlacing.
    std::string header;
    PutBe32(&header, 5);
    PutBe32(&header, 3);
    header += std::string("\x08\x03\x00\x00\x00", 5);
    std::string palette;
    std::string transparency;
    // Each entry gets its own colour and alpha, so a wrong index or swapped channels would show.
    // Entry 2 is red 120, green 12, blue 248 with alpha 155.
    for (int i = 0; i < 4; ++i) {
        palette += std::string{static_cast<char>(60 * i), static_cast<char>(10 + i),
                               static_cast<char>(250 - i)};
        transparency += static_cast<char>(255 - 50 * i);
    }
    std::string rows;
    for (int y = 0; y < 3; ++y) {
        // Each PNG row begins with a filter byte, and 0 means that the row is stored unfiltered.
        rows += '\0';
        for (int x = 0; x < 5; ++x) {
            rows += static_cast<char>((x + y) % 4);
        }
    }
    // The order matters: the palette has to come before the transparency that refers to it, and
    // both before the image data.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
                            Chunk("PLTE", palette) + Chunk("tRNS", transparency) +
                            Chunk("IDAT", Deflated(rows)) + Chunk("IEND", "");
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("palette.png"), png));
    cv::Mat pixels;
    cv::Mat alpha;
    Fault fault;
    ASSERT_EQ(ReadBands(dir.file("palette.png"), &pixels, &alpha, nullptr, &fault), OpenResult::Ok)
        << fault.detail();
    ASSERT_EQ(pixels.channels(), 3);
    ASSERT_FALSE(alpha.empty());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Uses the formula that filled the rows above. The file stores red first and the image
            // blue first, so index 2 must read as (248, 12, 120).
            const int i = (x + y) % 4;
            const cv::Vec3b bgr = pixels.at<cv::Vec3b>(y, x);
            EXPECT_EQ(bgr, cv::Vec3b(static_cast<uchar>(250 - i), static_cast<uchar>(10 + i),
                                     static_cast<uchar>(60 * i)));
            EXPECT_EQ(alpha.at<uchar>(y, x), 255 - 50 * i);
        }
    }
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on with
// whatever file is there.
void MakeTiff(const std::string& path, const cv::Mat& pixels, std::uint16_t compression) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const int channels = pixels.channels();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(pixels.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(pixels.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    if (compression != COMPRESSION_NONE) {
        // Predictor 2 stores differences between neighbouring pixels. The tag belongs to the
        // codec, so it can be set only after the compression has been chosen.
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, 2);
    }
    // Strips of 5 rows split an image of 23 rows into four full strips and one of 3 rows, so
    // reading has to cope with a short last strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "a test image");
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "scanner 2.1");
    TIFFSetField(tiff, TIFFTAG_ARTIST, "someone");
    // The two resolutions differ so that swapping them would be noticed.
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const std::string profile = "an ICC profile, byte for byte \x01\x02\xff";
    // The profile is passed as a length and a pointer because it is binary data and not a string
    // ended by a zero.
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                 profile.data());
    std::vector<unsigned char> row(static_cast<std::size_t>(pixels.cols) * channels);
    for (int y = 0; y < pixels.rows; ++y) {
        const unsigned char* in = pixels.ptr(y);
        for (int x = 0; x < pixels.cols; ++x) {
            for (int c = 0; c < channels; ++c) {
                // OpenCV keeps pixels as blue, green, red and the TIFF wants red first, so sample
                // c comes from 2 - c. A grey image has one sample and copies it directly.
                row[x * channels + c] = in[x * channels + (channels == 3 ? 2 - c : 0)];
            }
        }
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    // Closing writes the directory with the tags behind the strips already stored; without it the
    // file would have no readable image.
    TIFFClose(tiff);
}

// The defaults stand for tags that were not found. The resolutions are compared exactly, which
// suits 300 and 150 since a float holds both without rounding.
struct TiffTags {
    std::uint16_t compression = 0;
    std::uint16_t predictor = 0;
    std::string description;
    std::string software;
    std::string artist;
    float xres = 0;
    float yres = 0;
    std::uint16_t unit = 0;
    std::string profile;
    bool operator==(const TiffTags& o) const {
        return compression == o.compression && predictor == o.predictor &&
               description == o.description && software == o.software && artist == o.artist &&
               xres == o.xres && yres == o.yres && unit == o.unit && profile == o.profile;
    }
};

TiffTags ReadTags(const std::string& path) {
    TiffTags tags;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        // A file that cannot be opened gives the default values rather than an error, so callers
        // have to check some known value themselves.
        return tags;
    }
    // libtiff owns the strings it hands out through text and data. They are copied into tags
    // before TIFFClose, which frees them.
    char* text = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &tags.predictor);
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) == 1) {
        tags.description = text;
    }
    if (TIFFGetField(tiff, TIFFTAG_SOFTWARE, &text) == 1) {
        tags.software = text;
    }
    if (TIFFGetField(tiff, TIFFTAG_ARTIST, &text) == 1) {
        tags.artist = text;
    }
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &tags.xres);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &tags.yres);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &tags.unit);
    std::uint32_t size = 0;
    void* data = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) == 1) {
        tags.profile.assign(static_cast<const char*>(data), size);
    }
    TIFFClose(tiff);
    return tags;
}

TEST(BandIo, TiffTagsAndCompressionSurviveEmbedding) {
    TempDir dir;
    for (std::uint16_t compression :
         {std::uint16_t{COMPRESSION_NONE}, std::uint16_t{COMPRESSION_LZW},
          std::uint16_t{COMPRESSION_ADOBE_DEFLATE}}) {
        for (int channels : {1, 3}) {
            SCOPED_TRACE(testing::Message() << compression << " " << channels);
            const cv::Mat pixels = test::TexturedImage(23, 31, channels, 8);
            const std::string input = dir.file("in.tif");
            MakeTiff(input, pixels, compression);
            cv::Mat back;
            cv::Mat alpha;
            Fault fault;
            ASSERT_EQ(ReadBands(input, &back, &alpha, nullptr, &fault), OpenResult::Ok)
                << fault.detail();
            EXPECT_TRUE(Same(back, pixels));
            const std::string output = dir.file("out.tif");
            EmbedReport report;
            ASSERT_EQ(BandEmbedFile(input.c_str(), output.c_str(), "0110", 4, ColumnParityScheme(),
                                    &report),
                      kEmbedOk)
                << report.fault.detail();
            const TiffTags in = ReadTags(input);
            EXPECT_EQ(in.description, "a test image");
            EXPECT_EQ(in.xres, 300.0f);
            EXPECT_TRUE(ReadTags(output) == in);
        }
    }
}

TEST(BandIo, SixteenBitSamplesAreRefusedWithAClearMessage) {
    TempDir dir;
    cv::Mat wide(10, 12, CV_16UC3, cv::Scalar(1000, 20000, 65535));
    for (const char* name : {"wide.png", "wide.tif"}) {
        SCOPED_TRACE(name);
        const std::string input = dir.file(name);
        ASSERT_TRUE(cv::imwrite(input, wide));
        cv::Mat pixels;
        cv::Mat alpha;
        Fault fault;
        EXPECT_EQ(ReadBands(input, &pixels, &alpha, nullptr, &fault), OpenResult::Refused);
        EXPECT_NE(fault.detail().find("has 16-bit samples; only 8-bit images can be watermarked"),
                  std::string::npos)
            << fault.detail();
        EmbedReport report;
        const std::string output = dir.file("out.png");
        EXPECT_EQ(
            BandEmbedFile(input.c_str(), output.c_str(), "1", 1, ColumnParityScheme(), &report),
            kNotAnImage);
        EXPECT_FALSE(FileExists(output));
    }
}

// Writes bytes, embeds from them and expects a failure with a reason and no output.
void ExpectRefusedWithNothingWritten(const TempDir& dir, const std::string& name,
                                     const std::string& bytes) {
    const std::string input = dir.file(name);
    ASSERT_TRUE(WriteFileBytes(input, bytes));
    for (const char* out : {"out.bmp", "out.png", "out.tif"}) {
        EmbedReport report;
        const std::string output = dir.file(out);
        test::CaptureStream err(stderr);  // OpenCV's own complaints, where it loads
        const int result =
            BandEmbedFile(input.c_str(), output.c_str(), "1", 1, ColumnParityScheme(), &report);
        err.Finish();
        EXPECT_TRUE(result == kNotAnImage || result == kImageTooLarge) << result;
        EXPECT_FALSE(report.fault.empty());
        EXPECT_FALSE(FileExists(output));
        std::string message;
        DetectReport detect;
        BandDetectOptions options;
        options.mapPath = output.c_str();
        test::CaptureStream err2(stderr);
        EXPECT_NE(BandDetectFile(input.c_str(), options, ColumnParityScheme(), &message, &detect),
                  kDetectOk);
        err2.Finish();
        EXPECT_FALSE(FileExists(output));
    }
}

TEST(BandIo, TruncatedFilesInEveryFormatEndInAnErrorWithNothingWritten) {
    TempDir dir;
    const cv::Mat image = test::TexturedImage(64, 80, 3, 21);
    const std::string png = dir.file("full.png");
    const std::string bmp = dir.file("full.bmp");
    ASSERT_TRUE(cv::imwrite(png, image));
    ASSERT_TRUE(cv::imwrite(bmp, image));
    const std::string tiffLzw = dir.file("lzw.tif");
    const std::string tiffPlain = dir.file("plain.tif");
    MakeTiff(tiffLzw, image, COMPRESSION_LZW);
    MakeTiff(tiffPlain, image, COMPRESSION_NONE);
    for (const std::string& full : {bmp, png, tiffLzw, tiffPlain}) {
        const std::string bytes = ReadFileBytes(full);
        // The cuts fall at different depths, from early in the file to near its end. A TIFF from
        // MakeTiff has its directory behind the strips, so a cut also damages the part needed to
        // find them.
        for (int tenth : {1, 3, 5, 8, 9}) {
            SCOPED_TRACE(full + " cut at tenths: " + std::to_string(tenth));
            // Keeps the extension of the full file. Each cut overwrites the previous one of the
            // same format.
            ExpectRefusedWithNothingWritten(dir, "cut" + full.substr(full.rfind('.')),
                                            bytes.substr(0, bytes.size() * tenth / 10));
        }
    }
    // Only the last chunk (IEND) missing: the rows all decode, the end does not.
    const std::string bytes = ReadFileBytes(png);
    SCOPED_TRACE("PNG without IEND");
    ExpectRefusedWithNothingWritten(dir, "no-end.png", bytes.substr(0, bytes.size() - 12));
}

TEST(BandIo, CorruptFilesInEveryFormatEndInAnErrorWithNothingWritten) {
    TempDir dir;
    const cv::Mat image = test::TexturedImage(64, 80, 3, 22);
    ASSERT_TRUE(cv::imwrite(dir.file("full.png"), image));
    ASSERT_TRUE(cv::imwrite(dir.file("full.bmp"), image));
    MakeTiff(dir.file("full.tif"), image, COMPRESSION_LZW);
    {
        SCOPED_TRACE("PNG image data changed under its checksum");
        std::string bytes = ReadFileBytes(dir.file("full.png"));
        // XOR with a non-zero value is sure to change the byte. The middle of the file lies in the
        // image data, whose stored checksum then no longer fits.
        bytes[bytes.size() / 2] ^= 0x5A;
        ExpectRefusedWithNothingWritten(dir, "bad.png", bytes);
    }
    {
        SCOPED_TRACE("PNG header claiming 20000x20000 pixels");
        std::string bytes = ReadFileBytes(dir.file("full.png"));
        std::string header;
        PutBe32(&header, 20000);
        PutBe32(&header, 20000);
        // The IHDR data starts at byte 16 with width and height, and these 5 bytes are the
        // remaining fields. Chunk computes a fresh checksum, so the file has to fail on its
        // claimed size and not on a damaged header.
        header += bytes.substr(24, 5);
        bytes = bytes.substr(0, 8) + Chunk("IHDR", header) + bytes.substr(33);
        ExpectRefusedWithNothingWritten(dir, "huge.png", bytes);
    }
    {
        SCOPED_TRACE("BMP header claiming 20000 rows");
        std::string bytes = ReadFileBytes(dir.file("full.bmp"));
        // Overwrites the height. At 240 bytes a row, 20000 rows would need 4,800,000 bytes, while
        // the file holds 15,360 bytes of pixels.
        test::Put32(bytes, 22, 20000);
        ExpectRefusedWithNothingWritten(dir, "huge.bmp", bytes);
    }
    {
        SCOPED_TRACE("TIFF whose first directory lies beyond the file");
        std::string bytes = ReadFileBytes(dir.file("full.tif"));
        // Bytes 4 to 7 of a TIFF header give the offset of its first directory.
        test::Put32(bytes, 4, 0x7FFFFFF0);
        ExpectRefusedWithNothingWritten(dir, "lost.tif", bytes);
    }
    {
        SCOPED_TRACE("TIFF claiming 60000 columns");
        const std::string path = dir.file("wide.tif");
        MakeTiff(path, image, COMPRESSION_NONE);
        // Opens the finished file for updating, so that just the width is replaced while the
        // strips stay as they were. A claimed row takes 180,000 bytes instead of 240.
        TIFF* tiff = TIFFOpen(path.c_str(), "r+");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 60000u);
        TIFFRewriteDirectory(tiff);
        TIFFClose(tiff);
        // The bytes are read back after TIFFClose, when the rewritten directory is in the file.
        ExpectRefusedWithNothingWritten(dir, "wide-claim.tif", ReadFileBytes(path));
    }
}

TEST(BandIo, OutputFormatsGoByExtension) {
    struct Case {
        const char* path;
        bool accepted;
        ImageKind kind;
    };
    // Upper and lower case count alike. A .ppm is accepted but has no kind of its own, so it
    // shares ImageKind::Other with the refused names, and accepted is what tells them apart.
    const Case cases[] = {
        {"a.bmp", true, ImageKind::Bmp},        {"a.BMP", true, ImageKind::Bmp},
        {"a.png", true, ImageKind::Png},        {"a.PNG", true, ImageKind::Png},
        {"a.tif", true, ImageKind::Tiff},       {"a.TIFF", true, ImageKind::Tiff},
        {"a.ppm", true, ImageKind::Other},      {"a.jpg", false, ImageKind::Other},
        {"a.jpeg", false, ImageKind::Other},    {"a.webp", false, ImageKind::Other},
        {"a.nothing", false, ImageKind::Other}, {"noextension", false, ImageKind::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ImageKind kind = ImageKind::Other;
        Fault fault;
        EXPECT_EQ(BandWriterFor(c.path, &kind, &fault), c.accepted);
        // The fault must be filled exactly when the path is refused, so an accepted path leaves it
        // empty.
        EXPECT_EQ(fault.empty(), c.accepted);
        // The kind is compared for accepted paths alone; for a refused one the test asks nothing
        // of it.
        if (c.accepted) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

}  // namespace
}  // namespace lumisign
