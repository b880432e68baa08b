// PNG, TIFF and BMP through the tool: formats in and out, what an embedding
// keeps, what it refuses, and the BMP bytes of the library's own embedding.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "engine/pipeline.h"
#include "message/message_bits.h"
#include "request/result_texts.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Plain ASCII without a nul, so one literal serves as the --text argument, the message expected in
// the JSON and, through BytesToBits, the library's input.
const char kMessage[] = "band by band";

// PNG stores its integers with the most significant byte first, so the shifts run 24, 16, 8, 0: a
// length of 21 becomes the bytes 00 00 00 15 in hex.
void PutBe32(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// Lays a chunk out as PNG does: length, type, data, CRC. The length counts the data alone, while
// the CRC covers type and data but not the length.
std::string PngChunk(const std::string& type, const std::string& data) {
    std::string out;
    PutBe32(&out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    const std::string crcd = type + data;
    PutBe32(&out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(crcd.data()),
                                                   static_cast<uInt>(crcd.size()))));
    return out;
}

// The length is given because the nul between keyword and text would otherwise end the string
// there: 5 for "Title", 1 for the nul and 15 for the text make 21.
const std::string kTextChunk = PngChunk("tEXt", std::string("Title\0Harbour at dusk", 21));

// A PNG with a text chunk right after its header.
void WritePngWithText(const std::string& path, const cv::Mat& image) {
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(".png", image, encoded));
    const std::string png(encoded.begin(), encoded.end());
    // The first 33 bytes are the 8-byte signature and the header chunk, which takes 4 for its
    // length, 4 for its type, 13 of data and 4 of CRC. The header must stay the first chunk, so
    // the text goes in straight after it.
    ASSERT_TRUE(WriteFileBytes(path, png.substr(0, 33) + kTextChunk + png.substr(33)));
}

// A TIFF in LZW strips with a description tag.
void WriteTiff(const std::string& path, const cv::Mat& image) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    const int channels = image.channels();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Seven does not divide the heights used here, so the last strip is a short one: 50 rows make
    // seven full strips and one of a single row, 40 rows make five and one of 5.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 7);
    TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "harbour at dusk");
    cv::Mat rgb;
    // OpenCV keeps colour as blue, green, red, but the photometric tag set above promises red
    // first. Without the swap a reader would see red and blue exchanged, and the comparison with
    // the BMP reference would fail.
    if (channels == 3) {
        cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    } else {
        rgb = image;
    }
    // Rows go in from top to bottom because a compressed strip cannot be filled in arbitrary
    // order.
    for (int y = 0; y < rgb.rows; ++y) {
        ASSERT_EQ(TIFFWriteScanline(tiff, rgb.ptr(y), static_cast<std::uint32_t>(y), 0), 1);
    }
    // Closing flushes the last strip and writes the directory that holds the tags, so the file is
    // complete only after this.
    TIFFClose(tiff);
}

// Gives a marker text when the file does not open as a TIFF and an empty string when it has no
// description, so a failed comparison shows which of the two happened.
std::string TiffDescription(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return "(not a TIFF)";
    }
    char* text = nullptr;
    // The library hands out a pointer to memory that belongs to the open file, so the text is
    // copied into a string before TIFFClose.
    const std::string description =
        TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr ? text : "";
    TIFFClose(tiff);
    return description;
}

// Size and type are compared first because cv::norm throws on images that differ in either. The
// infinity norm is the largest difference of any sample, so zero means that every sample matches.
bool SamePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Returns an empty image when the file has no fourth channel, which SamePixels then reports as
// different from the expected alpha.
cv::Mat AlphaOf(const std::string& path) {
    const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    cv::Mat alpha;
    if (image.channels() == 4) {
        cv::extractChannel(image, alpha, 3);
    }
    return alpha;
}

// One trip through the tool. An input must end in .png or .tif, in lower case, to be made in that
// format; the test writes BMP bytes for any other ending.
struct FormatCase {
    const char* name;
    const char* input;  // its extension says how it is made
    int channels;       // 1, 3, or 4 (colour with alpha, PNG only)
    const char* output;
};

class CliFormatTest : public testing::TestWithParam<FormatCase> {
  protected:
    TempDir dir_;
};

TEST_P(CliFormatTest, RoundTripDetectsAuthenticAndKeepsAlphaAndMetadata) {
    const FormatCase& c = GetParam();
    // The arguments are rows, then columns. With alpha only the three colour channels are made
    // here, and the alpha plane comes from a second seed so that it differs from them.
    const cv::Mat pixels = TexturedImage(50, 67, c.channels == 4 ? 3 : c.channels, 31);
    cv::Mat stored = pixels;
    cv::Mat alpha;
    if (c.channels == 4) {
        alpha = TexturedImage(50, 67, 1, 32);
        // Until now stored shares its buffer with pixels. The merge needs four channels, so it
        // allocates a new buffer and leaves pixels as the plain colour image for the BMP run
        // below.
        cv::merge(std::vector<cv::Mat>{pixels, alpha}, stored);
    }
    const std::string in = dir_.file(c.input);
    const std::string inExt = in.substr(in.rfind('.'));
    if (inExt == ".png") {
        WritePngWithText(in, stored);
    } else if (inExt == ".tif") {
        WriteTiff(in, stored);
    } else {
        WriteBmp(in, stored);
    }
    const std::string out = dir_.file(c.output);
    const std::string outExt = out.substr(out.rfind('.'));

    const CliRun embed = RunCli({"embed", in, out, "--text", kMessage});
    ASSERT_EQ(embed.status, 0) << embed.err;
    const CliRun detect = RunCli({"detect", out, "--json"});
    EXPECT_EQ(detect.status, 0) << detect.err;
    const Json found = ParseReport(detect.out);
    EXPECT_EQ(found["verdict"].text, "authentic");
    EXPECT_EQ(found["message"].text, kMessage);
    // 50 / 8 and 67 / 8 rounded down; the 2 rows and 3 columns left over make no further block.
    EXPECT_EQ(found["block_rows"].number, 6);
    EXPECT_EQ(found["block_cols"].number, 8);

    // The same pixels give the same watermark whatever lossless file carries them.
    const std::string bmpIn = dir_.file("same.bmp");
    const std::string bmpOut = dir_.file("same-out.bmp");
    WriteBmp(bmpIn, pixels);
    ASSERT_EQ(RunCli({"embed", bmpIn, bmpOut, "--text", kMessage}).status, 0);
    // Both files are read with the same flag, so they have equal channel counts. IMREAD_COLOR also
    // drops the alpha of a four-channel PNG, which the BMP reference never had.
    const cv::Mat marked =
        cv::imread(out, c.channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    const cv::Mat reference =
        cv::imread(bmpOut, c.channels == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    EXPECT_TRUE(SamePixels(marked, reference));

    if (inExt == outExt && outExt == ".png") {
        // The search is for the whole chunk, length and CRC included, so it must come through byte
        // for byte.
        EXPECT_NE(ReadFileBytes(out).find(kTextChunk), std::string::npos);
        if (c.channels == 4) {
            EXPECT_TRUE(SamePixels(AlphaOf(out), alpha));
        }
    }
    if (inExt == outExt && outExt == ".tif") {
        EXPECT_EQ(TiffDescription(out), "harbour at dusk");
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, CliFormatTest,
                         testing::Values(FormatCase{"PngGrey", "in.png", 1, "out.png"},
                                         FormatCase{"PngColour", "in.png", 3, "out.png"},
                                         FormatCase{"PngWithAlpha", "in.png", 4, "out.png"},
                                         FormatCase{"TiffGrey", "in.tif", 1, "out.tif"},
                                         FormatCase{"TiffColour", "in.tif", 3, "out.tiff"},
                                         FormatCase{"PngToTiff", "in.png", 3, "out.tif"},
                                         FormatCase{"TiffToPng", "in.tif", 1, "out.png"},
                                         FormatCase{"BmpToPng", "in.bmp", 3, "out.png"},
                                         FormatCase{"PngToBmp", "in.png", 1, "out.BMP"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and hold only letters and digits.
                             return std::string(info.param.name);
                         });

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "@/" stands for the test's folder
    std::vector<std::string> err;   // parts of standard error
    const char* unwritten;          // a file that must not appear
};

class CliFormatRefusalTest : public testing::TestWithParam<RefusalCase> {
  protected:
    // Leaves exactly five files in the folder: in.png, in.tif, wide.png and the two cut copies.
    // The test counts them, so a file added here changes that number too.
    void SetUp() override {
        const cv::Mat image = TexturedImage(40, 48, 3, 41);
        ASSERT_TRUE(cv::imwrite(dir_.file("in.png"), image));
        WriteTiff(dir_.file("in.tif"), image);
        // OpenCV writes 16-bit samples for this depth; 900 and 9000 would not fit in 8 bits.
        ASSERT_TRUE(cv::imwrite(dir_.file("wide.png"),
                                cv::Mat(16, 16, CV_16UC3, cv::Scalar(9, 900, 9000))));
        for (const char* name : {"in.png", "in.tif"}) {
            const std::string bytes = ReadFileBytes(dir_.file(name));
            // Half a PNG still has its signature and header, so it looks like an image until its
            // data runs out.
            ASSERT_TRUE(WriteFileBytes(dir_.file(std::string("cut-") + name),
                                       bytes.substr(0, bytes.size() / 2)));
        }
    }
    TempDir dir_;
};

TEST_P(CliFormatRefusalTest, ExitTwoWithAClearErrorAndNothingWritten) {
    const RefusalCase& c = GetParam();
    const CliRun run = RunCli(ResolvePaths(dir_, c.args));
    EXPECT_EQ(run.status, 2) << run.err;
    // Each part is looked for on its own, so the table does not fix their order in the output.
    for (const std::string& part : c.err) {
        EXPECT_TRUE(HasText(run.err, part));
    }
    EXPECT_FALSE(FileExists(dir_.file(c.unwritten)));
    // No temporary file is left beside the target either.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The five files from SetUp and nothing else, whatever name a leftover might have.
    EXPECT_EQ(names.size(), 5u) << testing::PrintToString(names);
}

const std::string kLossy = "a lossy encoder destroys the watermark";
// Says that the image file's format is wrong and the image cannot be read; expected for 16-bit and
// for truncated input alike.
const std::string kUnreadable = "图像文件格式错误,无法读取图像!";

INSTANTIATE_TEST_SUITE_P(
    Refusals, CliFormatRefusalTest,
    testing::Values(RefusalCase{"JpegOutput",
                                {"embed", "@/in.png", "@/out.jpg", "--text", "A"},
                                {kWrongExtensionText, kLossy, "out.jpg"},
                                "out.jpg"},
                    RefusalCase{"JpegLongOutput",
                                {"embed", "@/in.tif", "@/out.JPEG", "--text", "A"},
                                {kWrongExtensionText, kLossy},
                                "out.JPEG"},
                    RefusalCase{"WebpOutput",
                                {"embed", "@/in.png", "@/out.webp", "--text", "A", "--json"},
                                {kWrongExtensionText, kLossy},
                                "out.webp"},
                    RefusalCase{"SixteenBitPngEmbed",
                                {"embed", "@/wide.png", "@/out.png", "--text", "A"},
                                {kWideSamplesText, "has 16-bit samples; only 8-bit images"},
                                "out.png"},
                    RefusalCase{"SixteenBitPngDetect",
                                {"detect", "@/wide.png"},
                                {kWideSamplesText, "has 16-bit samples; only 8-bit images"},
                                "out.png"},
                    RefusalCase{"TruncatedPngEmbed",
                                {"embed", "@/cut-in.png", "@/out.png", "--text", "A"},
                                {kUnreadable, "cut-in.png"},
                                "out.png"},
                    RefusalCase{"TruncatedTiffEmbed",
                                {"embed", "@/cut-in.tif", "@/out.tif", "--text", "A"},
                                {kUnreadable, "cut-in.tif"},
                                "out.tif"},
                    RefusalCase{"TruncatedPngDetect",
                                {"detect", "@/cut-in.png"},
                                {kUnreadable, "cut-in.png"},
                                "out.png"},
                    RefusalCase{"TruncatedTiffDetect",
                                {"detect", "@/cut-in.tif", "--json"},
                                {kUnreadable, "cut-in.tif"},
                                "out.tif"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CliBmpOutput, IsByteIdenticalToTheLibrarysEmbedding) {
    struct Shape {
        int width;
        int height;
        int channels;
    };
    // Whole blocks, ragged edges, and more than one band (2000 columns: 64 rows a band).
    const Shape shapes[] = {{64, 48, 1}, {64, 48, 3}, {37, 29, 1}, {45, 31, 3}, {2000, 150, 3}};
    TempDir dir;
    unsigned seed = 51;
    // The files are overwritten for each shape, while the seed moves on so that each gets its own
    // picture. At 64 rows a band, 150 rows make two full bands and one of 22.
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << "x" << s.channels);
        const std::string in = dir.file("in.bmp");
        WriteBmp(in, TexturedImage(s.height, s.width, s.channels, seed++));
        const std::string cli = dir.file("cli.bmp");
        const std::string library = dir.file("library.bmp");
        ASSERT_EQ(RunCli({"embed", in, cli, "--text", kMessage}).status, 0);
        // The library takes the message as a string of bits where the tool takes text. The
        // temporary string lives until the call has returned, so the pointer stays valid.
        ASSERT_EQ(EmbedWatermark(in.c_str(), library.c_str(), BytesToBits(kMessage).c_str()),
                  kEmbedOk);
        // Comparing files rather than pixels covers the header and the row padding too: 37 grey
        // columns are padded to 40 bytes, and 45 colour columns from 135 to 136.
        EXPECT_EQ(ReadFileBytes(cli), ReadFileBytes(library));
    }
}

}  // namespace
}  // namespace lumisign::test
