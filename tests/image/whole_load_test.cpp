// LoadImageWhole, the pipelines' load: what the classic loader narrows or
// drops (wide samples, alpha) is refused or put aside; PNG and TIFF files
// give the band readers' pixels, interlaced and low-bit PNGs included; the
// TIFF layouts that only OpenCV reads (palette, min-is-white) still come
// whole, as colour and grey.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "image/band_io.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/lossy_files.h"
#include "lumisign.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::FixtureSample;
using test::TempDir;

// Size and type are compared first, because cv::norm fails on matrices that differ in either. A
// largest difference of 0 means that every sample is equal. Two empty matrices of one type count
// as the same.
bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

// The fixture's colour samples as the pixels hold them: grey, or blue-green-red.
cv::Mat FixtureColours(int colours) {
    // The matrix has one channel for grey and three for colour, so the result can be compared by
    // type as well as by value.
    cv::Mat pixels(test::kFixtureHeight, test::kFixtureWidth, CV_8UC(colours));
    for (int y = 0; y < pixels.rows; ++y) {
        unsigned char* out = pixels.ptr(y);
        for (int x = 0; x < pixels.cols; ++x) {
            // Reads the samples backwards: with three colours, c = 0 takes sample 2, the blue one,
            // and c = 2 takes sample 0, the red one. With one colour the only index is 0.
            for (int c = 0; c < colours; ++c) {
                *out++ = static_cast<unsigned char>(FixtureSample(x, y, colours - 1 - c));
            }
        }
    }
    return pixels;
}

// Everything one load can hand back. A test uses a new one for each load, so an alpha plane or
// error from an earlier load cannot pass for a result of the next.
struct Loaded {
    ImageHolder image;
    ImageAside aside;
    int error = 0;
    Fault fault;
};

// With keepAside false the loader gets a null pointer, which is how a caller says that it does not
// want the alpha plane.
void LoadWhole(const std::string& path, Loaded* loaded, bool keepAside = true) {
    *loaded->image.slot() = LoadImageWhole(path.c_str(), &loaded->error, &loaded->fault,
                                           keepAside ? &loaded->aside : nullptr);
}

TEST(WholeLoad, AlphaComesAsidePlaneForPlaneAndIsDroppedOnlyWhenNotAskedFor) {
    TempDir dir;
    for (const test::AlphaFile& file : test::AlphaFiles()) {
        SCOPED_TRACE(file.name);
        const std::string path = dir.file(file.name);
        test::WriteFixture(path, file.name, file.tiff, file.png);
        Loaded loaded;
        LoadWhole(path, &loaded);
        // Stops the test here when the load failed, since the next line dereferences the image;
        // the fault's text then gives the reason.
        ASSERT_NE(loaded.image.get(), nullptr) << loaded.fault.detail();
        EXPECT_TRUE(Same(IplView(*loaded.image.get()), FixtureColours(file.colours)));
        // The file's own index says which sample is alpha, so grey and colour files go through the
        // same check.
        EXPECT_TRUE(Same(loaded.aside.alpha, test::FixturePlane(file.alphaIndex)));

        // The second load asks for no alpha. It must still succeed and give the same colours, so
        // the missing request changes nothing but the plane.
        Loaded checked;
        LoadWhole(path, &checked, false);
        ASSERT_NE(checked.image.get(), nullptr) << checked.fault.detail();
        EXPECT_TRUE(Same(IplView(*checked.image.get()), FixtureColours(file.colours)));
    }
}

// Interlaced PNGs and those of fewer bits were left to OpenCV, which drops a
// grey image's transparency; now their own reader takes them.
TEST(WholeLoad, InterlacedAndLowBitPngsStreamWithThePixelsOfTheirPlainForm) {
    TempDir dir;
    struct Case {
        const char* name;
        test::PngSpec spec;
        test::PngSpec plain;  // the same pixels, neither interlaced nor packed
    };
    // The interlaced cases have a plain form that differs in the interlacing alone. For one-bit
    // and four-bit the two specs are equal, so these rows compare two decoders on the same content
    // rather than two layouts.
    const Case cases[] = {
        {"interlaced-rgba.png", test::Png(test::kPngColourAlpha, 8, true),
         test::Png(test::kPngColourAlpha)},
        {"interlaced-grey.png", test::Png(test::kPngGrey, 8, true), test::Png(test::kPngGrey)},
        {"one-bit.png", test::Png(test::kPngGrey, 1), test::Png(test::kPngGrey, 1)},
        {"interlaced-two-bit.png", test::Png(test::kPngGrey, 2, true),
         test::Png(test::kPngGrey, 2)},
        {"four-bit.png", test::Png(test::kPngGrey, 4), test::Png(test::kPngGrey, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // The plain form gets a name of its own, so that both files can lie in the folder at once.
        const std::string plain = dir.file(std::string("plain-") + c.name);
        ASSERT_TRUE(test::WriteFileBytes(path, test::FixturePng(c.spec)));
        ASSERT_TRUE(test::WriteFileBytes(plain, test::FixturePng(c.plain)));
        std::unique_ptr<BandReader> reader;
        Fault fault;
        // Opening the band reader directly shows that it accepts the file. The load below would
        // not tell, because its pixels could also have come from another decoder.
        ASSERT_EQ(OpenBandReader(path.c_str(), &reader, &fault), OpenResult::Ok) << fault.detail();
        EXPECT_EQ(reader->hasAlpha(), c.spec.colourType == test::kPngColourAlpha);

        Loaded loaded;
        LoadWhole(path, &loaded);
        ASSERT_NE(loaded.image.get(), nullptr) << loaded.fault.detail();
        // OpenCV decodes the plain form independently: grey scaled up to 8 bits, BGRA.
        const cv::Mat decoded = cv::imread(plain, cv::IMREAD_UNCHANGED);
        // cv::imread reports failure through an empty matrix, not an exception, so this must be
        // checked before the channels are.
        ASSERT_FALSE(decoded.empty());
        // Four channels mean the file with alpha, the rest are grey. Grey of fewer bits is
        // stretched to the full range: a 2-bit sample of 1 becomes 85 and 3 becomes 255.
        if (decoded.channels() == 4) {
            cv::Mat bgr;
            // Drops the fourth channel without blending it into the colours, so the loader must
            // not blend either.
            cv::cvtColor(decoded, bgr, cv::COLOR_BGRA2BGR);
            cv::Mat alpha;
            cv::extractChannel(decoded, alpha, 3);
            EXPECT_TRUE(Same(IplView(*loaded.image.get()), bgr));
            EXPECT_TRUE(Same(loaded.aside.alpha, alpha));
        } else {
            EXPECT_TRUE(Same(IplView(*loaded.image.get()), decoded));
            // An image without transparency must leave the plane empty, not filled with an opaque
            // 255.
            EXPECT_TRUE(loaded.aside.alpha.empty());
        }
    }
}

// An 8-bit TIFF with one sample a pixel, written row by row.
void WriteOneSampleTiff(const std::string& path, std::uint16_t photometric,
                        const std::vector<std::uint16_t>& colourMap) {
    // The function returns void because the ASSERT macros need that. A failed one leaves this
    // function only, and the calling test goes on to its load.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // TIFFSetField takes variable arguments and reads the sizes as 32-bit values, so the casts fix
    // the type that is passed.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(test::kFixtureWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(test::kFixtureHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    if (!colourMap.empty()) {
        // An 8-bit palette needs 256 entries a channel. The vector holds them one channel after
        // another, red from 0, green from 256 and blue from 512, so it must have 768 entries; an
        // empty one means no palette.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, colourMap.data(), colourMap.data() + 256,
                     colourMap.data() + 512);
    }
    std::vector<unsigned char> row(test::kFixtureWidth);
    for (int y = 0; y < test::kFixtureHeight; ++y) {
        for (int x = 0; x < test::kFixtureWidth; ++x) {
            row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(FixtureSample(x, y, 0));
        }
        // The rows are written in ascending order, and libtiff returns 1 for each one that
        // succeeds.
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 1);
    }
    // Closing writes out what is still buffered and the directory with the tags, so the file can
    // be read only after this.
    TIFFClose(tiff);
}

TEST(WholeLoad, PaletteAndMinIsWhiteTiffsComeWholeAsColourAndGrey) {
    TempDir dir;
    // Entry i: red i, green 255 - i, blue i / 2 (16 bits a channel).
    std::vector<std::uint16_t> map(3 * 256);
    // Multiplying by 257 widens 8 bits to 16 exactly: 255 * 257 = 65535, and the high byte is the
    // old value again. In the blue line the division comes first, so i = 5 gives 2 * 257 = 514.
    for (int i = 0; i < 256; ++i) {
        map[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i * 257);
        map[static_cast<std::size_t>(256 + i)] = static_cast<std::uint16_t>((255 - i) * 257);
        map[static_cast<std::size_t>(512 + i)] = static_cast<std::uint16_t>(i / 2 * 257);
    }
    const std::string palette = dir.file("palette.tif");
    const std::string white = dir.file("min-is-white.tif");
    // Both files hold the same samples; just the photometric tag and the palette differ, so the
    // differences in the pixels come from how the samples are interpreted.
    WriteOneSampleTiff(palette, PHOTOMETRIC_PALETTE, map);
    WriteOneSampleTiff(white, PHOTOMETRIC_MINISWHITE, {});

    Loaded colour;
    LoadWhole(palette, &colour);
    ASSERT_NE(colour.image.get(), nullptr) << colour.fault.detail();
    Loaded grey;
    LoadWhole(white, &grey);
    ASSERT_NE(grey.image.get(), nullptr) << grey.fault.detail();
    const cv::Mat colours = IplView(*colour.image.get());
    const cv::Mat greys = IplView(*grey.image.get());
    // The types are settled before the loop, because at<> reads memory as the type it is told and
    // a wrong one would give meaningless pixels.
    ASSERT_EQ(colours.type(), CV_8UC3);
    ASSERT_EQ(greys.type(), CV_8UC1);
    for (int y = 0; y < test::kFixtureHeight; ++y) {
        for (int x = 0; x < test::kFixtureWidth; ++x) {
            // The sample as the file stores it. For i = 100 the palette gives blue 50, green 155
            // and red 100, and the min-is-white file gives 255 - 100 = 155.
            const int i = FixtureSample(x, y, 0);
            ASSERT_EQ(colours.at<cv::Vec3b>(y, x),
                      cv::Vec3b(static_cast<uchar>(i / 2), static_cast<uchar>(255 - i),
                                static_cast<uchar>(i)))
                << x << "," << y;
            // White is 0 in the file: the pixels hold the brightness a viewer shows.
            ASSERT_EQ(greys.at<uchar>(y, x), 255 - i) << x << "," << y;
        }
    }
    // Both loads asked for the alpha plane, so an empty one means that the file has none.
    EXPECT_TRUE(colour.aside.alpha.empty());
    EXPECT_TRUE(grey.aside.alpha.empty());
}

TEST(WholeLoad, WideSamplesAreRefusedWhereTheClassicLoaderNarrowsThem) {
    TempDir dir;
    const std::string path = dir.file("wide.pgm");
    // 257 * 40 = 10280 needs 16 bits, and its high byte is 40. The matrix type makes cv::imwrite
    // store the PGM with two bytes a sample.
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(16, 24, CV_16UC1, cv::Scalar(257 * 40))));
    Loaded loaded;
    LoadWhole(path, &loaded);
    EXPECT_EQ(loaded.image.get(), nullptr);
    EXPECT_EQ(loaded.error, kNotAnImage);
    // Looks for the sentence inside the detail instead of comparing the whole, so text around it
    // does not matter. The path must be quoted in it.
    EXPECT_NE(loaded.fault.detail().find("'" + path +
                                         "' has 16-bit samples; only 8-bit images can be "
                                         "watermarked"),
              std::string::npos)
        << loaded.fault.detail();

    // The same file goes through the classic loader, which accepts it. This shows that the refusal
    // above is about sample width and not about a damaged file.
    ImageHolder narrowed(Imread1(path.c_str(), -1));
    ASSERT_NE(narrowed.get(), nullptr);
    EXPECT_EQ(narrowed.get()->depth, IPL_DEPTH_8U);
    // With a single matrix NORM_INF is the largest absolute value, here 40, the high byte of
    // 10280.
    EXPECT_EQ(cv::norm(IplView(*narrowed.get()), cv::NORM_INF), 40);
}

}  // namespace
}  // namespace lumisign
