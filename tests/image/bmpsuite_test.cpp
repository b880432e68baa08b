/*
 * Loads the files of the bmpsuite corpus and checks the form of the result: either no image, or
 * 8-bit pixels in one or three channels. The first test walks whole folders and compares the
 * channel count with what ReadBmpPalette finds in the raw bytes. The second fixes the outcome for
 * chosen files, and the third compares the pixels of two related files. A missing corpus fails the
 * tests instead of skipping them.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <string>

#include "base/result_codes.h"
#include "image/bmp_palette.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

TEST(BmpSuite, EveryFileLoadsAsEightBitGreyOrColourOrFailsCleanly) {
    const std::string root = CorpusPath("bmpsuite");
    if (root.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    int files = 0;
    int loaded = 0;
    // Files in g must all load. Those in q and b may be rejected, but only with kNotAnImage or
    // kImageTooLarge.
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder)) {
            if (entry.path().extension() != ".bmp") {
                continue;
            }
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            ++files;
            int error = 0;
            CaptureStream err(stderr);  // OpenCV's own complaints about broken files
            ImageHolder image(LoadImageChecked(path.c_str(), -1, &error));
            err.Finish();
            if (image.get() == nullptr) {
                EXPECT_TRUE(error == kNotAnImage || error == kImageTooLarge) << error;
                // The conversion to std::string makes this compare the text; two char pointers
                // would be compared by address.
                EXPECT_NE(std::string(folder), "g") << "a good file must load";
                continue;
            }
            ++loaded;
            EXPECT_EQ(error, 0);
            EXPECT_EQ(image.get()->depth, IPL_DEPTH_8U);
            EXPECT_TRUE(image.get()->nChannels == 1 || image.get()->nChannels == 3);
            const std::string bytes = ReadFileBytes(path);
            // The palette is read from the file itself, independently of the loader. For a result
            // other than Colour or Grey, either channel count is accepted.
            const BmpPalette palette =
                ReadBmpPalette(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
            if (palette == BmpPalette::Colour) {
                EXPECT_EQ(image.get()->nChannels, 3) << "coloured palette";
            } else if (palette == BmpPalette::Grey) {
                EXPECT_EQ(image.get()->nChannels, 1) << "grey palette";
            }
        }
    }
    // Without these floors the loop would also pass on a nearly empty corpus, or if most files
    // were rejected.
    EXPECT_GT(files, 80);
    EXPECT_GT(loaded, 60);
}

struct Expected {
    const char* file;
    int channels;  // 0: does not load
};

TEST(BmpSuite, KnownFilesLoadByTheTable) {
    // Bit depth does not settle the channel count: pal8gs gives 1 and pal8 gives 3. No file yields
    // 4 channels, so the 32-bit ones also come out with 3.
    const Expected cases[] = {
        {"g/pal1.bmp", 1},      {"g/pal1bg.bmp", 3},   {"g/pal4gs.bmp", 1}, {"g/pal8gs.bmp", 1},
        {"g/pal8.bmp", 3},      {"g/pal8os2.bmp", 3},  {"g/rgb24.bmp", 3},  {"g/rgb32.bmp", 3},
        {"g/rgb32bf.bmp", 3},   {"q/rgba32-1.bmp", 3}, {"q/pal1p1.bmp", 3}, {"b/reallybig.bmp", 0},
        {"b/shortfile.bmp", 0},
    };
    for (const Expected& c : cases) {
        const std::string path = CorpusPath(std::string("bmpsuite/") + c.file);
        if (path.empty()) {
            FAIL() << "test image missing below tests/data";
        }
        SCOPED_TRACE(c.file);
        CaptureStream err(stderr);
        ImageHolder image(Imread1(path.c_str(), -1));
        err.Finish();
        if (c.channels == 0) {
            EXPECT_EQ(image.get(), nullptr);
            continue;
        }
        ASSERT_NE(image.get(), nullptr);
        EXPECT_EQ(image.get()->nChannels, c.channels);
    }
}

TEST(BmpSuite, OldHeaderWithColouredPaletteGivesTheSameColoursAsTheModernOne) {
    const std::string os2 = CorpusPath("bmpsuite/g/pal8os2.bmp");
    const std::string modern = CorpusPath("bmpsuite/g/pal8.bmp");
    if (os2.empty() || modern.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    ImageHolder a(Imread1(os2.c_str(), -1));
    ImageHolder b(Imread1(modern.c_str(), -1));
    ASSERT_NE(a.get(), nullptr);
    ASSERT_NE(b.get(), nullptr);
    // A maximum difference of 0 means that every channel of every pixel agrees. OS/2 headers store
    // palette entries in 3 bytes and later ones in 4, so a wrong entry size would shift the
    // colours.
    EXPECT_EQ(cv::norm(IplView(*a.get()), IplView(*b.get()), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace lumisign::test
