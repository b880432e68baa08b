/*
 * Covers saving, reloading, releasing and describing images through the file functions. Saved BMP
 * files are checked byte by byte against the format and then read back. Ownership differs between
 * the two writers: Imwrite1 releases the image and nulls the caller's pointer even when it writes
 * nothing, while Imwrite2 leaves the matrix with the caller. Imwrite1 returns 0 in both
 * situations, so success has to be judged from the file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/diag.h"
#include "image/holders.h"
#include "image/image_fixtures.h"
#include "support/bmp_builder.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

struct SavedKind {
    const char* name;
    int channels;
    std::uint32_t bits;
    // 54 is the 14-byte file header plus the 40-byte information header; grey files add 256
    // palette entries of 4 bytes, giving 1078.
    std::uint32_t pixelOffset;
};

class SavedBmp : public testing::TestWithParam<SavedKind> {};

// 5 pixels wide, so every row needs padding; random bytes, so both low bits vary.
TEST_P(SavedBmp, HasTheHeaderFieldsAndReloadsBitExact) {
    const SavedKind kind = GetParam();
    // A fixed seed gives the same pixels on each run.
    std::mt19937 random(7);
    IplImage* image = MakeImage(5, 3, kind.channels, [&](int, int, int) { return random() % 256; });
    // The clone has to be taken before saving, because Imwrite1 frees the image it is given.
    ImageHolder original(cvCloneImage(image));
    TempDir dir;
    // The upper-case extension also checks that the format is recognised regardless of case.
    const std::string path = dir.file("saved.BMP");
    EXPECT_EQ(Imwrite1(path.c_str(), &image), 0);
    EXPECT_EQ(image, nullptr) << "Imwrite1 releases the image";

    const std::string bytes = ReadFileBytes(path);
    // Rounds a row up to a multiple of 4: 5 bytes become 8 for grey, 15 become 16 for colour. The
    // files are then 3 * 8 + 1078 = 1102 and 3 * 16 + 54 = 102 bytes long.
    const std::uint32_t padded = (5 * kind.channels + 3) / 4 * 4;
    ASSERT_EQ(bytes.size(), padded * 3 + kind.pixelOffset);
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(Get32(bytes, 2), bytes.size());       // file size
    EXPECT_EQ(Get32(bytes, 6), 0u);                 // reserved
    EXPECT_EQ(Get32(bytes, 10), kind.pixelOffset);  // offset of the pixel rows
    EXPECT_EQ(Get32(bytes, 14), 40u);               // information header size
    EXPECT_EQ(Get32(bytes, 18), 5u);                // width
    EXPECT_EQ(Get32(bytes, 22), 3u);                // height, positive: bottom-up
    EXPECT_EQ(Get16(bytes, 26), 1u);                // planes
    EXPECT_EQ(Get16(bytes, 28), kind.bits);         // bits per pixel
    // These six fields run from compression to important colours. Zero means uncompressed in the
    // first and, for colours used, the full palette.
    for (std::size_t offset = 30; offset < 54; offset += 4) {
        EXPECT_EQ(Get32(bytes, offset), 0u) << "field at " << offset;
    }
    if (kind.bits == 8) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            // Blue, green and red all equal the index and the fourth byte is 0, so entry 1 reads
            // as 0x010101.
            ASSERT_EQ(Get32(bytes, 54 + 4 * i), i | (i << 8) | (i << 16)) << "palette entry " << i;
        }
    }
    // The bottom row of the picture comes first, padded with zeros.
    for (int i = 0; i < 3; ++i) {
        // Picture row 0 is stored last: for grey it starts at 1078 + 2 * 8 = 1094, and row 2
        // starts at 1078.
        const std::size_t row = kind.pixelOffset + static_cast<std::size_t>(2 - i) * padded;
        const int rowBytes = 5 * kind.channels;
        EXPECT_EQ(std::memcmp(bytes.data() + row, Pixel(original.get(), i, 0),
                              static_cast<size_t>(rowBytes)),
                  0)
            << "row " << i;
        for (std::uint32_t k = static_cast<std::uint32_t>(rowBytes); k < padded; ++k) {
            EXPECT_EQ(bytes[row + k], '\0');
        }
    }

    ImageHolder reloaded(Imread1(path.c_str(), -1));
    ASSERT_NE(reloaded.get(), nullptr);
    ASSERT_EQ(reloaded.get()->nChannels, kind.channels);
    for (int i = 0; i < 3; ++i) {
        // Only the pixel bytes are compared, since alignment bytes in memory are not part of the
        // picture.
        EXPECT_EQ(std::memcmp(Pixel(reloaded.get(), i, 0), Pixel(original.get(), i, 0),
                              static_cast<size_t>(5 * kind.channels)),
                  0)
            << "row " << i;
    }
}

// The last argument names each case after its kind; GoogleTest requires such names to be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(Kinds, SavedBmp,
                         testing::Values(SavedKind{"grey", 1, 8, 1078},
                                         SavedKind{"colour", 3, 24, 54}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Imwrite1, UnknownExtensionWritesNothingButReleases) {
    IplImage* image = MakeImage(4, 4, 3, [](int, int, int) { return 9; });
    TempDir dir;
    CaptureStream err(stderr);
    EXPECT_EQ(Imwrite1(dir.file("picture.xyz").c_str(), &image), 0);
    const std::string report = err.Finish();
    EXPECT_EQ(image, nullptr);
    EXPECT_FALSE(FileExists(dir.file("picture.xyz")));
    // The return value is 0 here too, so the report on stderr is what tells that nothing was
    // saved.
    EXPECT_NE(report.find("picture.xyz"), std::string::npos) << report;
}

TEST(Imwrite2, SavesTheMatrixAsGreyAndKeepsIt) {
    MatrixHolder mat;
    CreateBMAT(mat.slot(), 2, 3);
    ASSERT_TRUE(mat.usable());
    // The last element is set and the others stay zero, so a swapped row and column or a lost
    // final byte would show.
    mat.get()->data[1][2] = 201;
    TempDir dir;
    BMAT* before = mat.get();
    EXPECT_EQ(Imwrite2(dir.file("m.bmp").c_str(), mat.slot()), 0);
    EXPECT_EQ(mat.get(), before);
    ImageHolder reloaded(Imread1(dir.file("m.bmp").c_str(), -1));
    ASSERT_NE(reloaded.get(), nullptr);
    EXPECT_EQ(reloaded.get()->nChannels, 1);
    EXPECT_EQ(*Pixel(reloaded.get(), 1, 2), 201);
}

TEST(Imrelease, SecondReleaseReportsTheNullPointer) {
    IplImage* image = MakeImage(2, 2, 1, [](int, int, int) { return 0; });
    EXPECT_EQ(Imrelease(&image), 0);
    EXPECT_EQ(image, nullptr);
    // The first call nulled the pointer, so repeating it is harmless and is reported by returning
    // 1.
    EXPECT_EQ(Imrelease(&image), 1);
}

TEST(ImageInfo, PrintsTheFiveLines) {
    ImageHolder image(MakeImage(5, 3, 3, [](int, int, int) { return 0; }));
    CaptureStream out(DiagStream());
    EXPECT_EQ(ImageInfo(image.slot()), 0);
    // The text must match exactly, including the spelling "infomation". The line size is 5 * 3 =
    // 15 bytes rounded up to 16.
    EXPECT_EQ(out.Finish(),
              "\nImage infomation:\n"
              "    Image size: 5x3\n"
              "    Channels: 3\n"
              "    Pixel depth in bits: 8\n"
              "    Size of aligned line in bytes: 16\n");
}

}  // namespace
}  // namespace lumisign::test
