// The word-parallel block code and message plane must give exactly the bytes
// and results of the character-by-character baseline functions, and the
// colour embed's band kernels (conversions, luma correction) those of the
// whole-image conversions with a correction of every pixel on its own.
#include <gtest/gtest.h>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/second_thread.h"
#include "engine/band_driver.h"
#include "engine/band_loop.h"
#include "engine/baseline/bit_plane.h"
#include "engine/baseline/block_code.h"
#include "engine/block_code.h"
#include "engine/column_parity_scheme.h"
#include "engine/end_marker.h"
#include "engine/luma_marking.h"
#include "engine/message_plane.h"
#include "image/luma_correction.h"
#include "support/test_matrix.h"

namespace {

using lumisign::BlockPos;
using lumisign::test::Matrix;

struct Shape {
    int rows;
    int cols;
};

const Shape kShapes[] = {{1, 1},   {1, 40},  {3, 5},  {7, 7},   {7, 20},  {20, 7},
                         {8, 8},   {8, 9},   {9, 17}, {16, 16}, {20, 20}, {31, 45},
                         {64, 63}, {100, 3}, {33, 1}, {24, 64}, {13, 71}};

std::string ShapeName(const Shape& s) {
    return std::to_string(s.rows) + "x" + std::to_string(s.cols);
}

// Reference: the whole matrix as one run, marker appended, plane 2 written.
void EmbedMessagePlaneReference(BMAT* m, const std::string& bits) {
    const int n = m->rows * m->cols;
    std::vector<unsigned char> run(m->data[0], m->data[0] + n);
    std::vector<unsigned char> out(n);
    char* marked = AppendEndMarker(bits.c_str());
    ASSERT_NE(marked, nullptr);
    EmbedBitPlane(run.data(), marked, out.data(), n, 2);
    std::free(marked);
    std::memcpy(m->data[0], out.data(), n);
}

int ExtractMessagePlaneReference(const BMAT* m, std::string* message) {
    const int n = m->rows * m->cols;
    std::vector<char> text(n + 1);
    ExtractBitPlane(m->data[0], text.data(), n, 2);
    char* stripped = StripEndMarker(text.data());
    if (IsMarkerNotFound(stripped)) {
        return -1;
    }
    *message = stripped;
    ReleaseStripped(stripped);
    return 0;
}

std::string RandomBits(std::mt19937* engine, int count) {
    std::string bits(count > 0 ? count : 0, '0');
    for (char& c : bits) {
        c = ((*engine)() & 1) != 0 ? '1' : '0';
    }
    return bits;
}

TEST(BlockCodeKernel, EmbedsTheSameBytes) {
    unsigned seed = 1;
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(ShapeName(shape));
        Matrix reference = Matrix::Random(shape.rows, shape.cols, seed++);
        Matrix fast = reference.Clone();
        EmbedBlockCodes(reference.get());
        lumisign::EmbedBlockCodes(fast.get());
        EXPECT_EQ(fast.bytes(), reference.bytes());
    }
}

TEST(BlockCodeKernel, PaintsTheSameBlocksAfterRandomTampering) {
    std::mt19937 engine(2024);
    unsigned seed = 100;
    for (const Shape& shape : kShapes) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(ShapeName(shape) + " round " + std::to_string(round));
            Matrix m = Matrix::Random(shape.rows, shape.cols, seed++);
            EmbedBlockCodes(m.get());
            // Flip a few random bits anywhere, more with every round.
            const int flips = 1 + round * static_cast<int>(m.size() / 16);
            for (int i = 0; i < flips; ++i) {
                const int y = static_cast<int>(engine() % m.rows());
                const int x = static_cast<int>(engine() % m.cols());
                m.at(y, x) ^= static_cast<unsigned char>(1u << (engine() % 8));
            }
            std::vector<BlockPos> expected;
            for (int by = 0; by < m.rows() / 8; ++by) {
                for (int bx = 0; bx < m.cols() / 8; ++bx) {
                    if (BlockParityErrors(m.get(), by, bx) >= 3) {
                        expected.push_back(BlockPos{by, bx});
                    }
                }
            }
            Matrix fast = m.Clone();
            Matrix found = m.Clone();
            MarkAlteredBlocks(m.get());
            std::vector<BlockPos> painted;
            lumisign::MarkAlteredBlocks(fast.get(), &painted);
            EXPECT_EQ(fast.bytes(), m.bytes());
            EXPECT_EQ(painted, expected);

            // Finding changes nothing; painting what was found gives the same bytes.
            const Matrix untouched = found.Clone();
            std::vector<BlockPos> altered;
            FindAlteredBlockRows(found.get(), 0, found.rows() / 8, &altered);
            EXPECT_EQ(found.bytes(), untouched.bytes());
            EXPECT_EQ(altered, expected);
            for (const BlockPos& block : altered) {
                PaintBlock(found.get(), block);
            }
            EXPECT_EQ(found.bytes(), m.bytes());
        }
    }
}

TEST(BlockCodeKernel, PaintedListMayBeNull) {
    Matrix m = Matrix::Random(16, 16, 7);
    Matrix fast = m.Clone();
    MarkAlteredBlocks(m.get());
    lumisign::MarkAlteredBlocks(fast.get(), nullptr);
    EXPECT_EQ(fast.bytes(), m.bytes());
}

TEST(MessagePlaneKernel, EmbedsTheSameBytesAtEveryLength) {
    std::mt19937 engine(77);
    unsigned seed = 200;
    for (const Shape& shape : kShapes) {
        const int n = shape.rows * shape.cols;
        for (int length : {0, 1, 7, 8, 9, n / 2, n - 40, n - 33, n - 32, n - 1, n, n + 5}) {
            if (length < 0) {
                continue;
            }
            SCOPED_TRACE(ShapeName(shape) + " length " + std::to_string(length));
            const std::string bits = RandomBits(&engine, length);
            Matrix reference = Matrix::Random(shape.rows, shape.cols, seed++);
            Matrix fast = reference.Clone();
            EmbedMessagePlaneReference(reference.get(), bits);
            lumisign::EmbedMessagePlane(fast.get(), bits.c_str(), length);
            EXPECT_EQ(fast.bytes(), reference.bytes());
        }
    }
}

TEST(MessagePlaneKernel, TreatsEveryCharacterButOneAsAClearBit) {
    // 0xB1 differs from '1' only in its top bit: a sloppy byte compare would take it for '1'.
    const std::string bits =
        "1x0\xB1"
        "1\x01\x31\xF1"
        "0101\xB1\xB1\xB1\xB1"
        "1";
    Matrix reference = Matrix::Random(9, 9, 11);
    Matrix fast = reference.Clone();
    EmbedMessagePlaneReference(reference.get(), bits);
    lumisign::EmbedMessagePlane(fast.get(), bits.c_str(), static_cast<int>(bits.size()));
    EXPECT_EQ(fast.bytes(), reference.bytes());
}

TEST(MessagePlaneKernel, ExtractsTheSameMessage) {
    std::mt19937 engine(5);
    unsigned seed = 300;
    for (const Shape& shape : kShapes) {
        const int n = shape.rows * shape.cols;
        for (int length : {0, 1, 13, n / 3, n - 33}) {
            if (length < 0) {
                continue;
            }
            SCOPED_TRACE(ShapeName(shape) + " length " + std::to_string(length));
            Matrix m = Matrix::Random(shape.rows, shape.cols, seed++);
            const std::string bits = RandomBits(&engine, length);
            lumisign::EmbedMessagePlane(m.get(), bits.c_str(), length);
            std::string expected = "untouched";
            std::string actual = "untouched";
            const int expectedResult = ExtractMessagePlaneReference(m.get(), &expected);
            EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &actual), expectedResult);
            EXPECT_EQ(actual, expected);
            if (length > 0 && length <= n - 33) {
                EXPECT_EQ(actual, bits);  // an untouched plane gives back its message
            }
        }
    }
}

TEST(MessagePlaneKernel, ExtractsTheSameFromDamagedPlanes) {
    std::mt19937 engine(9);
    const std::string marker = EndMarker;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Shape shape = kShapes[round % (sizeof kShapes / sizeof kShapes[0])];
        Matrix m = Matrix::Random(shape.rows, shape.cols, 400 + round);
        const int n = static_cast<int>(m.size());
        // Plant a few markers with 0, 1 or 2 flipped characters at random places.
        std::string plane = RandomBits(&engine, n);
        for (int k = 0; k < 3 && n > 32; ++k) {
            const int at = static_cast<int>(engine() % (n - 31));
            std::string planted = marker;
            for (unsigned f = engine() % 3; f > 0; --f) {
                const int i = static_cast<int>(engine() % 32);
                planted[i] = planted[i] == '1' ? '0' : '1';
            }
            plane.replace(at, 32, planted);
        }
        std::vector<unsigned char> run(m.get()->data[0], m.get()->data[0] + n);
        EmbedBitPlane(run.data(), plane.c_str(), m.get()->data[0], n, 2);
        // Tamper and paint, the way detection reads the plane.
        EmbedBlockCodes(m.get());
        if (round % 2 == 1) {
            m.at(0, 0) ^= 0xE0;
            MarkAlteredBlocks(m.get());
        }
        std::string expected = "untouched";
        std::string actual = "untouched";
        const int expectedResult = ExtractMessagePlaneReference(m.get(), &expected);
        EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &actual), expectedResult);
        EXPECT_EQ(actual, expected);
    }
}

TEST(MessagePlaneKernel, NoMarkerInAZeroPlaneOrAtPositionZero) {
    struct Case {
        const char* name;
        Shape shape;
        std::string plane;
    };
    const Case cases[] = {
        {"all zeros", {10, 10}, std::string(100, '0')},
        {"marker only at position 0", {8, 8}, EndMarker},
        {"exactly 32 pixels", {4, 8}, EndMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m(c.shape.rows, c.shape.cols, 0);
        EmbedBitPlane(m.get()->data[0], c.plane.c_str(), m.get()->data[0],
                      static_cast<int>(m.size()), 2);
        std::string message = "untouched";
        EXPECT_EQ(lumisign::ExtractMessagePlane(m.get(), &message), -1);
        EXPECT_EQ(message, "untouched");
    }
}

// Colours that need a correction: saturated channels, one step inside them,
// the middle, and the corners of the cube.
const unsigned char kChannelValues[] = {0, 1, 2, 3, 5, 17, 128, 240, 250, 252, 253, 254, 255};

void ExpectSameColour(lumisign::LumaCorrector* corrector, const unsigned char bgr[3], int target) {
    unsigned char expected[3];
    unsigned char actual[3];
    lumisign::NearestColourWithLuma(bgr, target, expected);
    corrector->Nearest(bgr, target, actual);
    EXPECT_TRUE(std::equal(actual, actual + 3, expected))
        << "BGR " << int(bgr[0]) << "," << int(bgr[1]) << "," << int(bgr[2]) << " to luma "
        << target << ": " << int(actual[0]) << "," << int(actual[1]) << "," << int(actual[2])
        << " instead of " << int(expected[0]) << "," << int(expected[1]) << "," << int(expected[2]);
}

TEST(LumaCorrectorKernel, GivesTheReferenceColourOnATableOfColours) {
    lumisign::LumaCorrector corrector;
    // Twice over: the second round answers from the table of found colours.
    for (int round = 0; round < 2; ++round) {
        for (unsigned char b : kChannelValues) {
            for (unsigned char g : kChannelValues) {
                for (unsigned char r : kChannelValues) {
                    const unsigned char bgr[3] = {b, g, r};
                    const int own = lumisign::LumaOf(b, g, r);
                    // Within three levels (what marking asks for), and beyond.
                    for (int target : {own - 3, own - 2, own - 1, own, own + 1, own + 2, own + 3,
                                       own - 4, own + 4, own - 40, own + 40, 0, 255}) {
                        if (target >= 0 && target <= 255) {
                            ExpectSameColour(&corrector, bgr, target);
                        }
                    }
                }
            }
        }
    }
}

TEST(LumaCorrectorKernel, GivesTheReferenceColourForRandomColoursPastItsTableSize) {
    // More colours than the table of found colours holds, so that they push
    // each other out; then the first ones again.
    std::mt19937 engine(31);
    std::vector<std::pair<std::array<unsigned char, 3>, int>> asked;
    lumisign::LumaCorrector corrector;
    for (int i = 0; i < 100000; ++i) {
        const std::array<unsigned char, 3> bgr = {static_cast<unsigned char>(engine()),
                                                  static_cast<unsigned char>(engine()),
                                                  static_cast<unsigned char>(engine())};
        const int target =
            std::clamp(lumisign::LumaOf(bgr[0], bgr[1], bgr[2]) + int(engine() % 7) - 3, 0, 255);
        asked.emplace_back(bgr, target);
        ExpectSameColour(&corrector, bgr.data(), target);
    }
    for (int i = 0; i < 2000; ++i) {
        ExpectSameColour(&corrector, asked[i].first.data(), asked[i].second);
    }
}

// A picture with a sensor's grain over patches of saturated, dark, bright and
// middle colours, and a random colour here and there.
cv::Mat GrainyPicture(int rows, int cols, unsigned seed) {
    const cv::Vec3b patches[] = {{0, 0, 255}, {255, 255, 0}, {0, 255, 0},   {255, 255, 255},
                                 {0, 0, 0},   {3, 128, 252}, {200, 40, 10}, {128, 128, 128}};
    std::mt19937 engine(seed);
    std::normal_distribution<double> grain(0.0, 3.0);
    cv::Mat picture(rows, cols, CV_8UC3);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            cv::Vec3b& px = picture.at<cv::Vec3b>(y, x);
            const cv::Vec3b& patch = patches[(y / 5 * 3 + x / 7) % 8];
            for (int k = 0; k < 3; ++k) {
                const double value =
                    engine() % 11 == 0 ? double(engine() % 256) : patch[k] + grain(engine);
                px[k] = static_cast<unsigned char>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    return picture;
}

// The colour embed as the whole-image pipeline first made it: the image to
// YCrCb, the luma marked, back to BGR, and every pixel that misses its luma
// corrected on its own.
cv::Mat ReferenceColourEmbed(const cv::Mat& original, const std::string& bits) {
    cv::Mat ycrcb;
    cv::cvtColor(original, ycrcb, cv::COLOR_BGR2YCrCb);
    Matrix luma(original.rows, original.cols);
    for (int y = 0; y < original.rows; ++y) {
        for (int x = 0; x < original.cols; ++x) {
            luma.at(y, x) = ycrcb.at<cv::Vec3b>(y, x)[0];
        }
    }
    lumisign::ColumnParityScheme().EmbedBand(luma.get(), 0, bits.c_str(),
                                             static_cast<int>(bits.size()));
    for (int y = 0; y < original.rows; ++y) {
        for (int x = 0; x < original.cols; ++x) {
            ycrcb.at<cv::Vec3b>(y, x)[0] = luma.at(y, x);
        }
    }
    cv::Mat merged;
    cv::cvtColor(ycrcb, merged, cv::COLOR_YCrCb2BGR);
    for (int y = 0; y < original.rows; ++y) {
        for (int x = 0; x < original.cols; ++x) {
            unsigned char* px = merged.ptr<unsigned char>(y) + 3 * x;
            if (lumisign::LumaOf(px[0], px[1], px[2]) != luma.at(y, x)) {
                lumisign::NearestColourWithLuma(original.ptr<unsigned char>(y) + 3 * x,
                                                luma.at(y, x), px);
            }
        }
    }
    return merged;
}

bool SameBytes(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(ColourEmbedKernel, GivesTheReferenceBytesAtEverySize) {
    // One pixel; less than a block; odd widths; a band's worth of rows and
    // more; wide rows (bands of the fewest rows); over a million pixels,
    // which the whole-image driver splits over two threads.
    const Shape shapes[] = {{1, 1},     {7, 13},    {8, 8},      {16, 31},   {33, 65},
                            {129, 257}, {40, 1001}, {100, 4099}, {20, 9001}, {1030, 1001}};
    std::mt19937 engine(8);
    unsigned seed = 300;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(ShapeName(shape));
        const cv::Mat original = GrainyPicture(shape.rows, shape.cols, seed++);
        const long long room = 1LL * shape.rows * shape.cols - 33;
        const std::string bits = RandomBits(&engine, static_cast<int>(std::min(room, 300LL)));
        const cv::Mat expected = ReferenceColourEmbed(original, bits);

        // The whole-image driver, on the image's own pixels.
        cv::Mat whole = original.clone();
        IplImage header = cvIplImage(whole);
        lumisign::EmbedBands(&header, lumisign::ColumnParityScheme(), bits.c_str(),
                             static_cast<int>(bits.size()));
        EXPECT_TRUE(SameBytes(whole, expected)) << "whole-image driver";

        // Bands one by one, split over a second thread, as a file is read.
        cv::Mat banded = original.clone();
        lumisign::SecondThread second;
        lumisign::LumaMarking marking(lumisign::ColumnParityScheme(), bits.c_str(),
                                      static_cast<int>(bits.size()),
                                      static_cast<std::size_t>(shape.cols));
        for (int first = 0; first < shape.rows;) {
            const int rows = lumisign::BandRowsAt(16, shape.rows, first);
            lumisign::Band band;
            band.pixels = banded.rowRange(first, first + rows);
            marking.MarkBand(&band, first, &second);
            first += rows;
        }
        EXPECT_TRUE(SameBytes(banded, expected)) << "bands with a second thread";
    }
}

// Every colour of the cube, one a pixel, as a 4096 x 4096 picture.
cv::Mat EveryColour() {
    cv::Mat all(4096, 4096, CV_8UC3);
    for (int c = 0; c < (1 << 24); ++c) {
        all.at<cv::Vec3b>(c >> 12, c & 4095) = cv::Vec3b(c & 255, (c >> 8) & 255, c >> 16);
    }
    return all;
}

TEST(ColourEmbedKernel, RowsConvertAsOpenCvDoesForEveryColour) {
    const cv::Mat all = EveryColour();
    cv::Mat ycrcb;
    cv::cvtColor(all, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat luma(all.rows, all.cols, CV_8UC1);
    for (int y = 0; y < all.rows; ++y) {
        lumisign::LumaRow(all.ptr<unsigned char>(y), all.cols, luma.ptr<unsigned char>(y));
    }
    cv::Mat expectedLuma;
    cv::extractChannel(ycrcb, expectedLuma, 0);
    EXPECT_TRUE(SameBytes(luma, expectedLuma));

    // The same pixels in the other order, and with a fourth channel, against
    // OpenCV's conversions of those.
    cv::Mat rgb, bgra, rgba;
    cv::cvtColor(all, rgb, cv::COLOR_BGR2RGB);
    cv::cvtColor(all, bgra, cv::COLOR_BGR2BGRA);
    cv::cvtColor(all, rgba, cv::COLOR_BGR2RGBA);
    // An alpha that varies, which the luma must not see.
    for (int y = 0; y < all.rows; ++y) {
        for (int x = 0; x < all.cols; ++x) {
            bgra.at<cv::Vec4b>(y, x)[3] = static_cast<unsigned char>(x * 7 + y);
            rgba.at<cv::Vec4b>(y, x)[3] = static_cast<unsigned char>(x + y * 3);
        }
    }
    struct Order {
        const char* name;
        const cv::Mat* pixels;
        bool bgr;
        int conversion;
    };
    for (const Order& order : {Order{"RGB", &rgb, false, cv::COLOR_RGB2YCrCb},
                               Order{"BGRA", &bgra, true, cv::COLOR_BGR2YCrCb},
                               Order{"RGBA", &rgba, false, cv::COLOR_RGB2YCrCb}}) {
        SCOPED_TRACE(order.name);
        cv::Mat converted;
        cv::cvtColor(*order.pixels, converted, order.conversion);
        cv::Mat wantedLuma;
        cv::extractChannel(converted, wantedLuma, 0);
        cv::Mat orderLuma(all.rows, all.cols, CV_8UC1);
        for (int y = 0; y < all.rows; ++y) {
            // Rows of 4095 pixels now and then, so that the tail is checked too.
            const int cols = all.cols - (y & 1);
            lumisign::LumaRow(order.pixels->ptr<unsigned char>(y), cols, order.pixels->channels(),
                              order.bgr, orderLuma.ptr<unsigned char>(y));
            if (cols < all.cols) {
                orderLuma.at<unsigned char>(y, cols) = wantedLuma.at<unsigned char>(y, cols);
            }
        }
        EXPECT_TRUE(SameBytes(orderLuma, wantedLuma));
    }

    // New lumas within three levels of each colour's own (as marking gives
    // them), then any level at all; the rows are 4095 pixels long, so that
    // the last of each goes through the kernel's tail.
    const auto near = [](int c, int own) { return std::clamp(own + (c * 37) % 7 - 3, 0, 255); };
    // In 64 bits: 131 times a colour of 24 bits passes 31.
    const auto any = [](int c, int) {
        return static_cast<int>((static_cast<long long>(c) * 131 + 7) & 255);
    };
    for (const auto& level :
         {std::function<int(int, int)>(near), std::function<int(int, int)>(any)}) {
        cv::Mat marked = ycrcb.clone();
        cv::Mat wanted(all.rows, all.cols, CV_8UC1);
        for (int c = 0; c < (1 << 24); ++c) {
            unsigned char& y = marked.at<cv::Vec3b>(c >> 12, c & 4095)[0];
            y = static_cast<unsigned char>(level(c, y));
            wanted.at<unsigned char>(c >> 12, c & 4095) = y;
        }
        cv::Mat expected;
        cv::cvtColor(marked, expected, cv::COLOR_YCrCb2BGR);
        cv::Mat merged(all.rows, all.cols, CV_8UC3);
        for (int y = 0; y < all.rows; ++y) {
            lumisign::MergeRow(all.ptr<unsigned char>(y), wanted.ptr<unsigned char>(y),
                               all.cols - (y & 1), merged.ptr<unsigned char>(y));
            if ((y & 1) != 0) {
                // The pixel the short row left out, on its own.
                lumisign::MergeRow(all.ptr<unsigned char>(y) + 3 * (all.cols - 1),
                                   wanted.ptr<unsigned char>(y) + all.cols - 1, 1,
                                   merged.ptr<unsigned char>(y) + 3 * (all.cols - 1));
            }
        }
        EXPECT_TRUE(SameBytes(merged, expected));
    }
}

TEST(ColourEmbedKernel, CorrectedRowsMatchTheReferenceForEveryColour) {
    // Every colour with a new luma within three levels of its own, merged and
    // corrected in place, against OpenCV's conversions and a correction of
    // each pixel on its own.
    cv::Mat all = EveryColour();
    cv::Mat ycrcb;
    cv::cvtColor(all, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat wanted(all.rows, all.cols, CV_8UC1);
    for (int c = 0; c < (1 << 24); ++c) {
        unsigned char& y = ycrcb.at<cv::Vec3b>(c >> 12, c & 4095)[0];
        y = static_cast<unsigned char>(std::clamp(y + (c * 53) % 7 - 3, 0, 255));
        wanted.at<unsigned char>(c >> 12, c & 4095) = y;
    }
    cv::Mat expected;
    cv::cvtColor(ycrcb, expected, cv::COLOR_YCrCb2BGR);
    for (int y = 0; y < all.rows; ++y) {
        for (int x = 0; x < all.cols; ++x) {
            unsigned char* px = expected.ptr<unsigned char>(y) + 3 * x;
            const int level = wanted.at<unsigned char>(y, x);
            if (lumisign::LumaOf(px[0], px[1], px[2]) != level) {
                lumisign::NearestColourWithLuma(all.ptr<unsigned char>(y) + 3 * x, level, px);
            }
        }
    }
    lumisign::LumaCorrector corrector;
    for (int y = 0; y < all.rows; ++y) {
        unsigned char* row = all.ptr<unsigned char>(y);
        lumisign::MergeCorrectedRow(row, wanted.ptr<unsigned char>(y), all.cols - (y & 1),
                                    &corrector, row);
        if ((y & 1) != 0) {
            unsigned char* last = row + 3 * (all.cols - 1);
            lumisign::MergeCorrectedRow(last, wanted.ptr<unsigned char>(y) + all.cols - 1, 1,
                                        &corrector, last);
        }
    }
    EXPECT_TRUE(SameBytes(all, expected));
}

}  // namespace
