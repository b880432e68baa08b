/*
 * Checks the luma formula and the correction that makes a colour image convert back to a given
 * luma plane. LumaOf is compared with OpenCV's conversion for the whole colour cube, and the other
 * tests then use it as their measure. NearestColourWithLuma is tested on single colours, against
 * an exhaustive search and against a grey of the wanted level. CorrectLuma is tested on whole
 * images: MergeWithLowBitsChanged splits an image, alters its luma and merges it again, and
 * CorrectLuma then changes that merged image in place.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "image/holders.h"
#include "image/image_fixtures.h"
#include "image/ipl_mat.h"
#include "image/luma_correction.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

TEST(LumaOfTest, EqualsOpenCvsConversionForEveryColour) {
    // 4096 * 4096 is 2^24, one pixel for each colour. The upper 12 bits of c give the row and the
    // lower 12 the column, so c = 0x123456 is row 0x123, column 0x456, with blue 0x56, green 0x34
    // and red 0x12.
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int c = 0; c < (1 << 24); ++c) {
        auto& px = all.at<cv::Vec3b>(c >> 12, c & 4095);
        px = cv::Vec3b(c & 255, (c >> 8) & 255, c >> 16);
    }
    cv::Mat ycrcb;
    cv::cvtColor(all, ycrcb, cv::COLOR_BGR2YCrCb);
    int mismatches = 0;
    for (int c = 0; c < (1 << 24); ++c) {
        const int y = ycrcb.at<cv::Vec3b>(c >> 12, c & 4095)[0];
        // The increment runs only on a mismatch and before the comparison with 5, so all
        // mismatches are counted but just the first five are reported.
        if (y != LumaOf(c & 255, (c >> 8) & 255, c >> 16) && ++mismatches <= 5) {
            ADD_FAILURE() << "BGR " << (c & 255) << "," << ((c >> 8) & 255) << "," << (c >> 16)
                          << ": OpenCV " << y;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Squared distance between two colours. The bytes are promoted to int before subtracting, so
// negative differences are fine, and the largest result, 3 * 255 * 255 = 195075, fits any long.
long Distance2(const unsigned char* a, const unsigned char* b) {
    long d = 0;
    for (int k = 0; k < 3; ++k) {
        d += long(a[k] - b[k]) * (a[k] - b[k]);
    }
    return d;
}

// The smallest distance from o to any colour of luma target, over the whole cube.
long BruteForceNearest(const unsigned char o[3], int target) {
    // -1 means that no colour has been found yet, which no real distance can equal. The loops
    // visit 2^24 colours per call, so this suits a handful of cases only.
    long best = -1;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                if (LumaOf(b, g, r) == target) {
                    const unsigned char c[3] = {static_cast<unsigned char>(b),
                                                static_cast<unsigned char>(g),
                                                static_cast<unsigned char>(r)};
                    const long d = Distance2(c, o);
                    if (best < 0 || d < best) {
                        best = d;
                    }
                }
            }
        }
    }
    return best;
}

struct NearestCase {
    unsigned char bgr[3];
    int target;
};

TEST(NearestColourWithLumaTest, MatchesAnExhaustiveSearchOnHardCases) {
    // Pure red has luma 76 (0.299 * 255 = 76.2). For target 77 one step of green is enough, 76.2 +
    // 0.587 = 76.8, so the best squared distance is 1.
    const NearestCase cases[] = {
        {{0, 0, 255}, 77},   // saturated red one level up: red cannot grow
        {{0, 0, 255}, 72},   // and a few levels down
        {{255, 0, 0}, 31},   // saturated blue
        {{0, 255, 0}, 147},  // saturated green
        {{255, 255, 255}, 252}, {{0, 0, 0}, 2},
        {{10, 200, 250}, 201},  {{128, 64, 32}, 0},  // far away: only black has luma 0
    };
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "BGR " << int(c.bgr[0]) << "," << int(c.bgr[1]) << ","
                                        << int(c.bgr[2]) << " to " << c.target);
        unsigned char out[3];
        NearestColourWithLuma(c.bgr, c.target, out);
        EXPECT_EQ(LumaOf(out[0], out[1], out[2]), c.target);
        // Distances are compared rather than colours, since several colours can be equally near.
        EXPECT_EQ(Distance2(out, c.bgr), BruteForceNearest(c.bgr, c.target));
    }
}

TEST(NearestColourWithLumaTest, KeepsAColourThatAlreadyHasTheLuma) {
    // Many other colours share this luma, so checking the luma alone would not prove that the
    // colour was kept.
    const unsigned char red[3] = {0, 0, 255};
    unsigned char out[3];
    NearestColourWithLuma(red, LumaOf(0, 0, 255), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 255);
}

TEST(NearestColourWithLumaTest, ReachesEveryTargetFromRandomColours) {
    std::mt19937 random(11);
    for (int n = 0; n < 20000; ++n) {
        const unsigned char o[3] = {static_cast<unsigned char>(random() % 256),
                                    static_cast<unsigned char>(random() % 256),
                                    static_cast<unsigned char>(random() % 256)};
        const int y = LumaOf(o[0], o[1], o[2]);
        // The target lies within 4 levels of the colour's own luma, cut to 0..255: luma 2 with a
        // shift of -4 gives 0. The cast to int comes before the subtraction because the
        // generator's values are unsigned and would wrap below zero.
        const int target = std::clamp(y + int(random() % 9) - 4, 0, 255);
        unsigned char out[3];
        NearestColourWithLuma(o, target, out);
        ASSERT_EQ(LumaOf(out[0], out[1], out[2]), target) << "case " << n;
        // Never worse than the grey of that level, which always has it.
        const unsigned char grey[3] = {static_cast<unsigned char>(target),
                                       static_cast<unsigned char>(target),
                                       static_cast<unsigned char>(target)};
        ASSERT_LE(Distance2(out, o), Distance2(grey, o)) << "case " << n;
    }
}

// Merges a changed luma plane the way the embedding does, then corrects it.
struct Merged {
    ImageHolder original;
    MatrixHolder luma;
    ImageHolder ycrcb;
    ImageHolder merged;
};

// Takes over original by storing it in out first, so the caller must not release it. A failed
// ASSERT returns from this helper alone.
void MergeWithLowBitsChanged(IplImage* original, unsigned seed, Merged* out) {
    *out->original.slot() = original;
    GetYChannel(out->original.slot(), out->luma.slot(), out->ycrcb.slot());
    ASSERT_TRUE(out->luma.usable());
    std::mt19937 random(seed);
    for (int i = 0; i < out->luma.get()->rows; ++i) {
        for (int j = 0; j < out->luma.get()->cols; ++j) {
            unsigned char& y = out->luma.get()->data[i][j];
            // Replaces the two lowest bits: 77 becomes 76 plus 0 to 3. The level moves by at most
            // 3 and cannot leave 0..255, as 252 | 3 is 255.
            y = static_cast<unsigned char>((y & ~3) | (random() & 3));
        }
    }
    MergeImage(out->luma.slot(), out->ycrcb.slot(), out->merged.slot());
    ASSERT_NE(out->merged.get(), nullptr);
}

int CountLumaMismatches(const Merged& m) {
    int count = 0;
    for (int i = 0; i < m.merged.get()->height; ++i) {
        for (int j = 0; j < m.merged.get()->width; ++j) {
            const unsigned char* px = Pixel(m.merged.get(), i, j);
            // The comparison adds 0 or 1. It uses the altered luma plane, which the merged image
            // should reproduce, not the luma of the original.
            count += LumaOf(px[0], px[1], px[2]) != m.luma.get()->data[i][j];
        }
    }
    return count;
}

TEST(CorrectLumaTest, EveryPixelConvertsBackToItsLuma) {
    std::mt19937 random(5);
    Merged m;
    // Large enough for the two-thread split, with many saturated colours.
    MergeWithLowBitsChanged(MakeImage(700, 400, 3,
                                      [&](int, int, int) {
                                          // Gives -20 to 279, so after clamping about 21 in 300
                                          // values are 0 and 25 in 300 are 255.
                                          const int v = int(random() % 300) - 20;
                                          return std::clamp(v, 0, 255);
                                      }),
                            6, &m);
    // Without a mismatch beforehand, the zero count below would hold even if CorrectLuma did
    // nothing.
    ASSERT_GT(CountLumaMismatches(m), 0) << "the fixture must show the fault";
    // CorrectLuma overwrites the merged image, so the loop below needs this copy to tell which
    // pixels were already right.
    ImageHolder before(cvCloneImage(m.merged.get()));
    CorrectLuma(m.original.get(), m.luma.get(), m.merged.get());
    EXPECT_EQ(CountLumaMismatches(m), 0);
    // Pixels that already converted back are left as they were.
    for (int i = 0; i < 400; ++i) {
        for (int j = 0; j < 700; ++j) {
            const unsigned char* px = Pixel(before.get(), i, j);
            if (LumaOf(px[0], px[1], px[2]) == m.luma.get()->data[i][j]) {
                ASSERT_EQ(Distance2(px, Pixel(m.merged.get(), i, j)), 0) << i << "," << j;
            }
        }
    }
}

TEST(CorrectLumaTest, MismatchedImagesAreLeftAlone) {
    Merged m;
    // Pixels alternate between {0, 250, 0} and {250, 0, 250}, strong colours near the ends of the
    // range.
    MergeWithLowBitsChanged(
        MakeImage(8, 8, 3, [](int i, int j, int k) { return 250 * ((i + j + k) & 1); }), 1, &m);
    // Only a merged image that needs correcting can show that none was made.
    ASSERT_GT(CountLumaMismatches(m), 0) << "the fixture must show the fault";
    ImageHolder before(cvCloneImage(m.merged.get()));
    ImageHolder grey(MakeImage(8, 8, 1, [](int, int, int) { return 0; }));
    CorrectLuma(grey.get(), m.luma.get(), m.merged.get());
    // Borrows the row pointers of the real plane, so its data is valid and only the 4 x 4 size
    // disagrees with the 8 x 8 images.
    BMAT small{4, 4, m.luma.get()->data};
    CorrectLuma(m.original.get(), &small, m.merged.get());
    // The largest difference over all bytes is 0, so one comparison covers both calls above.
    EXPECT_EQ(cv::norm(IplView(*before.get()), IplView(*m.merged.get()), cv::NORM_INF), 0.0);
}

double Psnr(const IplImage* a, const IplImage* b) {
    return cv::PSNR(IplView(*a), IplView(*b));
}

TEST(CorrectLumaTest, PhotosKeepTheirQuality) {
    const char* photos[] = {"HappyFish.png", "baboon.png",   "board.png",   "fruits.png",
                            "pca_test1.png", "smarties.png", "building.png"};
    for (const char* name : photos) {
        const std::string path = CorpusPath(std::string("photos/") + name);
        // A missing photo fails the test instead of being skipped, and FAIL returns, so the photos
        // after it are not tried.
        if (path.empty()) {
            FAIL() << "test image missing below tests/data";
        }
        SCOPED_TRACE(name);
        // IMREAD_COLOR gives three channels of 8 bits whatever the file holds.
        const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty());
        Merged m;
        MergeWithLowBitsChanged(MatToIpl(bgr), 3, &m);
        // Must be measured before CorrectLuma changes the merged image. It is the baseline, so a
        // photo at 45.0 dB here may drop to 44.6 dB at the lowest.
        const double plain = Psnr(m.original.get(), m.merged.get());
        CorrectLuma(m.original.get(), m.luma.get(), m.merged.get());
        EXPECT_EQ(CountLumaMismatches(m), 0);
        EXPECT_GE(Psnr(m.original.get(), m.merged.get()), plain - 0.4);
    }
}

}  // namespace
}  // namespace lumisign::test
