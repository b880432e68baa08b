/*
 * Checks what comes out of loading image files: the channel count, the depth, the pixel values,
 * and the error code when loading fails. Most cases build a BMP in memory, let LoadBytes write and
 * load it, and look at the image kept in Loaded; the others write their own files and call
 * Imread1, Imread2 or LoadImageChecked directly. With flag -1 the file decides between one and
 * three channels, while 0 and 1 force grey and colour. Pixel reads come after fatal checks of the
 * pointer and, in most tests, the channel count, because they rely on both.
 */
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "image/holders.h"
#include "image/image_fixtures.h"
#include "image/image_io.h"
#include "support/bmp_builder.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

std::vector<Bgr> GreyRamp() {
    std::vector<Bgr> palette;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette.push_back({v, v, v});
    }
    return palette;
}

// 4 x 2 indices 0, 1, 2, ... 7, top row first.
std::vector<std::uint8_t> Indices() {
    return {0, 1, 2, 3, 4, 5, 6, 7};
}

struct Loaded {
    ImageHolder image;
    int error = 0;
};

// The ASSERT needs a void function, so the result goes out through the pointer. A failed write
// returns from this helper alone; the caller carries on, and its own null check has to stop the
// test.
void LoadBytes(const std::string& bytes, const std::string& name, Loaded* out) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file(name), bytes));
    *out->image.slot() = LoadImageChecked(dir.file(name).c_str(), -1, &out->error);
}

TEST(LoadTable, GreyPaletteLoadsAsOneChannelOfIndices) {
    Loaded loaded;
    LoadBytes(BmpBuilder(4, 2, 8).Palette(GreyRamp()).Pixels(Indices()).Build(), "g.bmp", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr) << "error " << loaded.error;
    EXPECT_EQ(loaded.error, 0);
    EXPECT_EQ(loaded.image.get()->nChannels, 1);
    EXPECT_EQ(loaded.image.get()->depth, IPL_DEPTH_8U);
    // k / 4 is the row and k % 4 the column: k = 6 is row 1, column 2. Entry i of the ramp is
    // level i, so the pixel must equal its index.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(*Pixel(loaded.image.get(), k / 4, k % 4), k) << "pixel " << k;
    }
}

TEST(LoadTable, OneColouredEntryLoadsAsThreeChannels) {
    std::vector<Bgr> palette = GreyRamp();
    // The pixels use indices 0 to 7, so this entry changes no visible colour. The test pins down
    // that the palette, not the pixels, decides the channel count.
    palette[200] = {10, 20, 30};  // no pixel uses it
    Loaded loaded;
    LoadBytes(BmpBuilder(4, 2, 8).Palette(palette).Pixels(Indices()).Build(), "c.bmp", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr);
    ASSERT_EQ(loaded.image.get()->nChannels, 3);
    // Row 1, column 3 holds index 7, whose entry is {7, 7, 7}.
    const unsigned char* px = Pixel(loaded.image.get(), 1, 3);
    EXPECT_EQ(px[0], 7);
    EXPECT_EQ(px[1], 7);
    EXPECT_EQ(px[2], 7);
}

TEST(LoadTable, GreyPaletteInAnotherOrderGivesTheGreyLevels) {
    std::vector<Bgr> palette = GreyRamp();
    for (int i = 0; i < 256; ++i) {
        // Still all grey, but index and level now differ: index 0 is level 255 and index 6, at row
        // 1, column 2, is 249. Returning the raw indices would pass with the plain ramp and fail
        // here.
        const auto v = static_cast<std::uint8_t>(255 - i);
        palette[static_cast<size_t>(i)] = {v, v, v};
    }
    Loaded loaded;
    LoadBytes(BmpBuilder(4, 2, 8).Palette(palette).Pixels(Indices()).Build(), "r.bmp", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr);
    ASSERT_EQ(loaded.image.get()->nChannels, 1);
    EXPECT_EQ(*Pixel(loaded.image.get(), 0, 0), 255);
    EXPECT_EQ(*Pixel(loaded.image.get(), 1, 2), 255 - 6);
}

TEST(LoadTable, ShortGreyPaletteCountsMissingEntriesAsBlack) {
    std::vector<Bgr> palette = {{0, 0, 0}, {9, 9, 9}, {80, 80, 80}, {255, 255, 255}};
    Loaded loaded;
    LoadBytes(BmpBuilder(2, 2, 8).Palette(palette).Pixels({0, 1, 2, 3}).Build(), "s.bmp", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr);
    ASSERT_EQ(loaded.image.get()->nChannels, 1);
    // Index 2 sits at row 1, column 0, and its entry is 80, so a result of 2 would mean the
    // palette was not applied.
    EXPECT_EQ(*Pixel(loaded.image.get(), 1, 0), 80);
}

struct ThirtyTwoCase {
    const char* name;
    bool bitfields;
};

class ThirtyTwoBits : public testing::TestWithParam<ThirtyTwoCase> {};

TEST_P(ThirtyTwoBits, LoadAsThreeChannelsWithoutTheFourthByte) {
    // Pixel k: blue 10k, green 10k + 1, red 10k + 2, fourth byte 200.
    std::vector<std::uint8_t> bytes;
    // The largest colour byte is 10 * 5 + 2 = 52, so a fourth byte of 200 that slipped into a
    // colour channel would show.
    for (int k = 0; k < 6; ++k) {
        bytes.insert(bytes.end(), {std::uint8_t(10 * k), std::uint8_t(10 * k + 1),
                                   std::uint8_t(10 * k + 2), 200});
    }
    BmpBuilder builder(3, 2, 32);
    if (GetParam().bitfields) {
        // In a little-endian pixel these masks select byte 2 for red, 1 for green, 0 for blue and
        // 3 for alpha. That is the layout of the plain case, so both share the expectations below.
        builder.Bitfields(0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    }
    Loaded loaded;
    LoadBytes(builder.Pixels(bytes).Build(), "t.bmp", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr);
    ASSERT_EQ(loaded.image.get()->nChannels, 3);
    // Three pixels of 3 bytes take 9 bytes, padded to a multiple of 4. Four channels would also
    // give 12, so this does not replace the channel check above.
    ASSERT_EQ(loaded.image.get()->widthStep, 12);
    for (int k = 0; k < 6; ++k) {
        const unsigned char* px = Pixel(loaded.image.get(), k / 3, k % 3);
        EXPECT_EQ(px[0], 10 * k) << "pixel " << k;
        EXPECT_EQ(px[1], 10 * k + 1) << "pixel " << k;
        EXPECT_EQ(px[2], 10 * k + 2) << "pixel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThirtyTwoBits,
                         testing::Values(ThirtyTwoCase{"plain", false},
                                         ThirtyTwoCase{"bitfields_with_alpha", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoadTable, BmpContentNamedJpgLoadsByContent) {
    std::vector<std::uint8_t> bgr(2 * 2 * 3);
    for (size_t k = 0; k < bgr.size(); ++k) {
        bgr[k] = static_cast<std::uint8_t>(k * 20 + 1);
    }
    Loaded loaded;
    LoadBytes(BmpBuilder(2, 2, 24).Pixels(bgr).Build(), "photo.jpg", &loaded);
    ASSERT_NE(loaded.image.get(), nullptr);
    ASSERT_EQ(loaded.image.get()->nChannels, 3);
    // Pixel (1, 1) is the fourth, so its third byte is number 3 * 3 + 2 = 11 and holds 221.
    EXPECT_EQ(Pixel(loaded.image.get(), 1, 1)[2], 11 * 20 + 1);
}

TEST(LoadTable, FlagsZeroAndPositiveForceGreyAndColour) {
    const std::string bytes = BmpBuilder(4, 2, 8).Palette(GreyRamp()).Pixels(Indices()).Build();
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("g.bmp"), bytes));
    // The same kind of file gives one channel with flag -1, so the three channels here come from
    // the flag.
    ImageHolder colour(Imread1(dir.file("g.bmp").c_str(), 1));
    ASSERT_NE(colour.get(), nullptr);
    EXPECT_EQ(colour.get()->nChannels, 3);
    ImageHolder grey(Imread1(dir.file("g.bmp").c_str(), 0));
    ASSERT_NE(grey.get(), nullptr);
    EXPECT_EQ(grey.get()->nChannels, 1);
}

TEST(LoadTable, OtherKindsComeOutAsEightBitsWithOneOrThreeChannels) {
    TempDir dir;
    // A 16-bit value of 257 * v has v in both bytes, so it reduces to v whether it is divided by
    // 257 or cut to its high byte. 65535 is 257 * 255 and becomes 255.
    cv::Mat deep(2, 3, CV_16UC3, cv::Scalar(257 * 10, 257 * 20, 65535));
    cv::Mat alpha(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    cv::Mat deepGrey(2, 3, CV_16UC1, cv::Scalar(257 * 99));
    ASSERT_TRUE(cv::imwrite(dir.file("deep.png"), deep));
    ASSERT_TRUE(cv::imwrite(dir.file("alpha.png"), alpha));
    ASSERT_TRUE(cv::imwrite(dir.file("deepgrey.png"), deepGrey));
    const struct {
        const char* name;
        int channels;
        int firstBytes[3];
    } cases[] = {
        {"deep.png", 3, {10, 20, 255}},
        {"alpha.png", 3, {1, 2, 3}},
        {"deepgrey.png", 1, {99, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image(Imread1(dir.file(c.name).c_str(), -1));
        ASSERT_NE(image.get(), nullptr);
        EXPECT_EQ(image.get()->depth, IPL_DEPTH_8U);
        ASSERT_EQ(image.get()->nChannels, c.channels);
        // Only the first c.channels entries of firstBytes count; the zeros of the grey case are
        // filler.
        for (int k = 0; k < c.channels; ++k) {
            EXPECT_EQ(Pixel(image.get(), 1, 2)[k], c.firstBytes[k]) << "channel " << k;
        }
    }
}

TEST(LoadErrors, TellWhyTheFileDidNotLoad) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("text.bmp"), "this is not an image"));
    ASSERT_TRUE(WriteFileBytes(dir.file("empty.bmp"), ""));
    // A damaged DICOM file ("DICM" at byte 128), which OpenCV would hand to a
    // reader that aborts the process on it.
    std::string dicom(128, '\0');
    // Seven bytes replace seven, so the string stays 128 long and the marker appended next lands
    // at its offset.
    dicom.replace(0, 7, "\x89PNG://");
    dicom += "DICM\xfb\xfb";
    ASSERT_TRUE(WriteFileBytes(dir.file("damaged.dcm"), dicom));
    // The first two paths cannot be opened as a file, one being absent and the other a directory.
    // The rest open but hold no image, and an empty file belongs to that group.
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.file("missing.bmp"), kCannotOpen}, {dir.path(), kCannotOpen},
        {dir.file("text.bmp"), kNotAnImage},    {dir.file("empty.bmp"), kNotAnImage},
        {dir.file("damaged.dcm"), kNotAnImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        ImageHolder image(LoadImageChecked(c.path.c_str(), -1, &error));
        EXPECT_EQ(image.get(), nullptr);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Imread1(c.path.c_str(), -1), nullptr);
    }
}

TEST(Imread2, ColourFileGivesGreyWeightedMatrix) {
    // Weights of 0.2989 red, 0.5870 green and 0.1140 blue give 5.978 + 3.522 = 9.5 and 5.978 +
    // 82.18 + 0.342 = 88.5. The expected 10 and 88 are the even neighbours, so plain rounding up
    // would fail on the second.
    std::vector<std::uint8_t> bgr = {0, 6, 20, 3, 140, 20};  // the two ties: 10 and 88
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("c.bmp"), BmpBuilder(2, 1, 24).Pixels(bgr).Build()));
    MatrixHolder mat;
    *mat.slot() = Imread2(dir.file("c.bmp").c_str());
    ASSERT_TRUE(mat.usable());
    EXPECT_EQ(mat.get()->data[0][0], 10);
    EXPECT_EQ(mat.get()->data[0][1], 88);
    EXPECT_EQ(Imread2(dir.file("missing.bmp").c_str()), nullptr);
}

}  // namespace
}  // namespace lumisign::test
