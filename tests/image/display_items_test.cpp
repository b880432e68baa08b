// The display items of each format, read from the file's own structure:
// which chunks, tags and header fields count, the bytes and order they are
// signed in (whatever the file's byte order or layout), and what a writer
// puts back of them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "base/unique_fd.h"
#include "engine/band_pipeline.h"
#include "engine/column_parity_scheme.h"
#include "image/band_io.h"
#include "image/band_support.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "support/bmp_builder.h"
#include "support/pipeline_fixture.h"
#include "support/png_tiff_files.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::AddPngChunk;
using test::ReadFileBytes;
using test::TempDir;
using test::TexturedImage;
using test::WriteFileBytes;

// What a test compares of an item: its label, value and name.
std::vector<std::string> Described(const std::vector<DisplayItem>& items) {
    std::vector<std::string> out;
    for (const DisplayItem& item : items) {
        out.push_back(item.name + "|" + item.label + "|" +
                      std::string(item.value.begin(), item.value.end()));
    }
    return out;
}

std::vector<DisplayItem> ItemsOf(const std::string& path, OpenResult expected = OpenResult::Ok) {
    std::unique_ptr<BandReader> reader;
    Fault fault;
    EXPECT_EQ(OpenBandReader(path.c_str(), &reader, &fault), expected) << fault.detail();
    return reader != nullptr ? reader->extras().display : std::vector<DisplayItem>();
}

std::string Le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

std::string Le32(std::uint32_t v) {
    return Le16(static_cast<std::uint16_t>(v & 0xffff)) + Le16(static_cast<std::uint16_t>(v >> 16));
}

const std::string kGamma("\0\0\xb1\x8f", 4);
const std::string kProfile = std::string("camera\0\0", 8) + "not deflated, not read";
const std::string kText("Title\0pier", 10);

TEST(DisplayItems, PngChunksComeInTheirSigningOrderWhereverTheyLie) {
    TempDir dir;
    const std::string path = dir.file("in.png");
    ASSERT_TRUE(
        test::WritePngFile(path, TexturedImage(16, 24, 3, 1), [](png_structp p, png_infop i) {
            AddPngChunk(p, i, "tEXt", kText);
            AddPngChunk(p, i, "gAMA", kGamma);
            AddPngChunk(p, i, "iCCP", kProfile);
            AddPngChunk(p, i, "eXIf", test::ExifWithOrientation(3), true);
        }));
    // Past IEND nothing is read.
    ASSERT_TRUE(WriteFileBytes(
        path, ReadFileBytes(path) + std::string("\0\0\0\x04gAMA", 8) + kGamma + "crc!"));
    const std::vector<std::string> expected = {"iCCP chunk|iCCP|" + kProfile,
                                               "gAMA chunk|gAMA|" + kGamma,
                                               "eXIf chunk|eXIf|" + test::ExifWithOrientation(3)};
    EXPECT_EQ(Described(ItemsOf(path)), expected);

    // What the decoder keeps beside them holds none of them.
    std::unique_ptr<BandReader> reader;
    Fault fault;
    ASSERT_EQ(OpenBandReader(path.c_str(), &reader, &fault), OpenResult::Ok);
    ASSERT_EQ(reader->extras().pngChunks.size(), 1u);
    EXPECT_EQ(reader->extras().pngChunks[0].name, "tEXt");
}

TEST(DisplayItems, APngWriterPutsThemAllBeforeTheImageData) {
    TempDir dir;
    const std::string input = dir.file("in.png");
    ASSERT_TRUE(
        test::WritePngFile(input, TexturedImage(40, 48, 3, 2), [](png_structp p, png_infop i) {
            AddPngChunk(p, i, "cICP", std::string("\x09\x10\x00\x01", 4));
            AddPngChunk(p, i, "eXIf", test::ExifWithOrientation(6), true);
        }));
    const std::string output = dir.file("out.png");
    EmbedReport report;
    ASSERT_EQ(
        BandEmbedFile(input.c_str(), output.c_str(), "0110", 4, ColumnParityScheme(), &report),
        kEmbedOk)
        << report.fault.detail();
    EXPECT_EQ(Described(ItemsOf(output)), Described(ItemsOf(input)));
    const std::string bytes = ReadFileBytes(output);
    EXPECT_LT(bytes.find("eXIf"), bytes.find("IDAT"));
    std::vector<DisplayItem> written;
    Fault fault;
    ImageExtras extras;
    extras.display = ItemsOf(input);
    ASSERT_TRUE(DisplayItemsWritten(output.c_str(), extras, &written, &fault));
    EXPECT_EQ(Described(written), Described(ItemsOf(output)));
    for (const char* other : {"out.tif", "out.bmp"}) {
        ASSERT_TRUE(DisplayItemsWritten(dir.file(other).c_str(), extras, &written, &fault));
        EXPECT_TRUE(written.empty()) << other;
    }
}

TEST(DisplayItems, PngChunkPastTheEndOfTheFileIsRefused) {
    TempDir dir;
    const std::string path = dir.file("cut.png");
    ASSERT_TRUE(test::WritePngFile(
        path, TexturedImage(16, 24, 1, 3),
        [](png_structp p, png_infop i) { AddPngChunk(p, i, "iCCP", kProfile, true); }));
    const std::string bytes = ReadFileBytes(path);
    ASSERT_TRUE(WriteFileBytes(path, bytes.substr(0, bytes.find("iCCP") + 10)));
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<DisplayItem> items;
    Fault fault;
    EXPECT_EQ(ReadPngDisplay(fd.get(), "cut.png", &items, &fault), OpenResult::Refused);
    EXPECT_NE(fault.detail().find("'cut.png': broken PNG file: its iCCP chunk ends past the end"),
              std::string::npos)
        << fault.detail();
}

void TiffDisplay(TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(kProfile.size()),
                 kProfile.data());
    float white[] = {0.3125f, 0.3125f};
    TIFFSetField(tiff, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "pier 4");
}

TEST(DisplayItems, TiffTagsAreSignedAsALittleEndianFileHoldsThem) {
    TempDir dir;
    const cv::Mat pixels = TexturedImage(16, 24, 3, 4);
    std::vector<std::vector<std::string>> read;
    for (const char* mode : {"w", "wb", "w8", "w8b"}) {
        SCOPED_TRACE(mode);
        const std::string path = dir.file("in.tif");
        ASSERT_TRUE(test::WriteTiffFile(path, pixels, COMPRESSION_LZW, TiffDisplay, mode));
        // A BigTIFF is loaded whole.
        ImageAside aside;
        int error = 0;
        Fault fault;
        ImageHolder image;
        *image.slot() = LoadImageWhole(path.c_str(), &error, &fault, &aside);
        ASSERT_NE(image.get(), nullptr) << fault.detail();
        read.push_back(Described(aside.extras.display));
    }
    // Tag then type, little-endian; the count, then every number little-endian.
    const std::vector<std::string> expected = {
        "Orientation tag|" + Le16(274) + Le16(3) + "|" + Le32(1) + Le16(3),
        "WhitePoint tag|" + Le16(318) + Le16(5) + "|" + Le32(2) + Le32(5) + Le32(16) + Le32(5) +
            Le32(16),
        "ICC profile tag|" + Le16(34675) + Le16(7) + "|" +
            Le32(static_cast<std::uint32_t>(kProfile.size())) + kProfile,
    };
    for (const std::vector<std::string>& items : read) {
        EXPECT_EQ(items, expected);
    }
}

TEST(DisplayItems, ATiffWriterPutsBackTheOrientationAndProfileOnly) {
    TempDir dir;
    const std::string input = dir.file("in.tif");
    ASSERT_TRUE(test::WriteTiffFile(input, TexturedImage(40, 48, 1, 5), COMPRESSION_NONE,
                                    TiffDisplay, "wb"));
    const std::string output = dir.file("out.tif");
    EmbedReport report;
    ASSERT_EQ(
        BandEmbedFile(input.c_str(), output.c_str(), "0110", 4, ColumnParityScheme(), &report),
        kEmbedOk)
        << report.fault.detail();
    const std::vector<DisplayItem> in = ItemsOf(input);
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(Described(ItemsOf(output)), Described({in[0], in[2]}));
    ImageExtras extras;
    extras.display = in;
    std::vector<DisplayItem> written;
    Fault fault;
    ASSERT_TRUE(DisplayItemsWritten(output.c_str(), extras, &written, &fault));
    EXPECT_EQ(Described(written), Described(ItemsOf(output)));
    ASSERT_TRUE(DisplayItemsWritten(dir.file("out.png").c_str(), extras, &written, &fault));
    EXPECT_TRUE(written.empty());
}

TEST(DisplayItems, ATiffThatIsLoadedWholeHasItsTagsRead) {
    TempDir dir;
    const std::string path = dir.file("packed.tif");
    ASSERT_TRUE(
        test::WriteTiffFile(path, TexturedImage(16, 24, 3, 6), COMPRESSION_PACKBITS, [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(kProfile.size()),
                         kProfile.data());
        }));
    ItemsOf(path, OpenResult::Declined);
    ImageAside aside;
    int error = 0;
    Fault fault;
    ImageHolder image;
    *image.slot() = LoadImageWhole(path.c_str(), &error, &fault, &aside);
    ASSERT_NE(image.get(), nullptr) << fault.detail();
    ASSERT_EQ(aside.extras.display.size(), 1u);
    EXPECT_EQ(aside.extras.display[0].name, "ICC profile tag");
}

TEST(DisplayItems, TiffTagPastTheEndOfTheFileIsRefused) {
    TempDir dir;
    const std::string path = dir.file("cut.tif");
    ASSERT_TRUE(
        test::WriteTiffFile(path, TexturedImage(16, 24, 1, 7), COMPRESSION_NONE, [](TIFF* t) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(kProfile.size()),
                         kProfile.data());
        }));
    std::string bytes = ReadFileBytes(path);
    const std::size_t at = bytes.find(kProfile);
    ASSERT_NE(at, std::string::npos);
    // The entry's offset moved past the end.
    const std::string offset = Le32(static_cast<std::uint32_t>(at));
    const std::size_t entry = bytes.rfind(offset);
    ASSERT_NE(entry, std::string::npos);
    bytes.replace(entry, 4, Le32(static_cast<std::uint32_t>(bytes.size())));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<DisplayItem> items;
    Fault fault;
    EXPECT_EQ(ReadTiffDisplay(fd.get(), "cut.tif", &items, &fault), OpenResult::Refused);
    EXPECT_NE(fault.detail().find("'cut.tif': broken TIFF file: its ICC profile tag lies past"),
              std::string::npos)
        << fault.detail();
}

// Found by the TIFF band fuzzer: an Orientation tag of an unknown type (19),
// which gives no bytes. Its directory is read without copying from nowhere,
// and the tag is kept, empty, as the file holds it.
TEST(DisplayItems, ATiffTagOfAnUnknownTypeHoldsNothing) {
    TempDir dir;
    const std::string path = dir.file("odd.tif");
    const std::string entries[] = {
        Le16(256) + Le16(3) + Le32(1) + Le32(2), Le16(257) + Le16(3) + Le32(1) + Le32(2),
        Le16(258) + Le16(3) + Le32(1) + Le32(8), Le16(259) + Le16(3) + Le32(1) + Le32(1),
        Le16(262) + Le16(3) + Le32(1) + Le32(1), Le16(273) + Le16(4) + Le32(1) + Le32(122),
        Le16(277) + Le16(3) + Le32(1) + Le32(1), Le16(274) + Le16(19) + Le32(1) + Le32(2),
        Le16(279) + Le16(4) + Le32(1) + Le32(4)};
    std::string bytes = std::string("II*\0", 4) + Le32(8) + Le16(9);
    for (const std::string& entry : entries) {
        bytes += entry;
    }
    bytes += Le32(0) + std::string("\x10\x80\xf0\x40", 4);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<DisplayItem> items;
    Fault fault;
    EXPECT_EQ(ReadTiffDisplay(fd.get(), "odd.tif", &items, &fault), OpenResult::Ok)
        << fault.detail();
    ASSERT_EQ(items.size(), 1u);
    // Its count, and no values.
    EXPECT_EQ(std::string(items[0].value.begin(), items[0].value.end()), Le32(1));
}

std::vector<DisplayItem> LoadedWholeItems(const std::string& path) {
    ImageAside aside;
    int error = 0;
    Fault fault;
    ImageHolder image;
    *image.slot() = LoadImageWhole(path.c_str(), &error, &fault, &aside);
    EXPECT_NE(image.get(), nullptr) << fault.detail();
    return aside.extras.display;
}

TEST(DisplayItems, AWebpsProfileAndExifChunksCountInFileOrder) {
    TempDir dir;
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".webp", TexturedImage(16, 24, 3, 8), encoded,
                             {cv::IMWRITE_WEBP_QUALITY, 101}));
    const std::string webp(encoded.begin(), encoded.end());
    ASSERT_EQ(webp.substr(12, 4), "VP8L");
    const std::string exif = test::ExifWithOrientation(6);
    std::string extended = "VP8X" + Le32(10) + std::string("\x28\0\0\0", 4) +
                           Le32(23).substr(0, 3) + Le32(15).substr(0, 3) + "ICCP" +
                           Le32(static_cast<std::uint32_t>(kProfile.size())) + kProfile;
    std::string file = webp.substr(0, 12) + extended + webp.substr(12) + "EXIF" +
                       Le32(static_cast<std::uint32_t>(exif.size())) + exif;
    const std::string size = Le32(static_cast<std::uint32_t>(file.size() - 8));
    file.replace(4, 4, size);
    ASSERT_TRUE(WriteFileBytes(dir.file("in.webp"), file));
    const std::vector<std::string> expected = {"ICCP chunk|ICCP|" + kProfile,
                                               "EXIF chunk|EXIF|" + exif};
    EXPECT_EQ(Described(LoadedWholeItems(dir.file("in.webp"))), expected);
}

TEST(DisplayItems, AJpeg2000FilesColourCountsUnlessItIsSrgbOrGrey) {
    TempDir dir;
    for (int channels : {1, 3}) {
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(cv::imencode(".jp2", TexturedImage(64, 96, channels, 9), encoded));
        const std::string path = dir.file("in.jp2");
        ASSERT_TRUE(WriteFileBytes(path, std::string(encoded.begin(), encoded.end())));
        EXPECT_TRUE(LoadedWholeItems(path).empty()) << channels;
    }
}

// A 24-bit BMP of 8 x 4 pixels whose header has headerSize bytes, colour
// space space, and a profile after the pixels when one is given.
std::string BmpWithSpace(std::uint32_t headerSize, std::uint32_t space,
                         const std::string& profile = "", std::uint32_t profileAt = 0) {
    std::string bmp =
        test::BmpBuilder(8, 4, 24).Pixels(std::vector<std::uint8_t>(8 * 4 * 3, 9)).Build();
    const std::string rows = bmp.substr(54);
    std::string head = bmp.substr(0, 54) + std::string(headerSize - 40, '\x07');
    test::Put32(head, 10, 14 + headerSize);
    test::Put32(head, 14, headerSize);
    if (headerSize >= 108) {
        test::Put32(head, 70, space);
    }
    if (headerSize >= 124) {
        test::Put32(head, 14 + 112, profileAt != 0 ? profileAt : headerSize + 96);
        test::Put32(head, 14 + 116, static_cast<std::uint32_t>(profile.size()));
    }
    return head + rows + profile;
}

struct BmpCase {
    const char* name;
    std::string file;
    OpenResult result;
    std::vector<std::string> items;
};

TEST(DisplayItems, BmpColourSpaceCountsUnlessItIsSrgb) {
    const std::string calibrated = BmpWithSpace(124, 0);
    const std::string embedded = BmpWithSpace(124, 0x4D424544, "profile bytes");
    const BmpCase cases[] = {
        {"Plain", BmpWithSpace(40, 0), OpenResult::Ok, {}},
        {"V5Srgb", BmpWithSpace(124, 0x73524742), OpenResult::Ok, {}},
        {"V5Windows", BmpWithSpace(124, 0x57696E20), OpenResult::Ok, {}},
        {"V4Calibrated",
         BmpWithSpace(108, 0),
         OpenResult::Ok,
         {"colour space header|BMcs|" + BmpWithSpace(108, 0).substr(14 + 56, 52)}},
        {"V5Calibrated",
         calibrated,
         OpenResult::Ok,
         {"colour space header|BMcs|" + calibrated.substr(14 + 56, 68)}},
        {"V5Embedded",
         embedded,
         OpenResult::Ok,
         {"colour space header|BMcs|" + embedded.substr(14 + 56, 68) + "profile bytes"}},
        {"V5ProfilePastTheEnd",
         BmpWithSpace(124, 0x4D424544, "profile bytes", 4000),
         OpenResult::Refused,
         {}},
    };
    TempDir dir;
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.file));
        EXPECT_EQ(Described(ItemsOf(path, c.result)), c.items);
    }
}

}  // namespace
}  // namespace lumisign
