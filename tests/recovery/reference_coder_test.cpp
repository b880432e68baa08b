// The block reference: blind to the two low bits of every sample, close enough
// to the photos to rebuild them, flat and close on flat blocks, stable to the
// byte, and safe to decode whatever bytes a damaged payload hands it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery {
namespace {

cv::Mat LoadPhoto(const std::string& name, int colours) {
    cv::Mat image = cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/" + name,
                               colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
    EXPECT_FALSE(image.empty()) << name;
    return image;
}

std::vector<std::uint8_t> Encode(const cv::Mat& samples, int colours, int y, int x) {
    std::vector<std::uint8_t> bytes(ReferenceBytes(colours));
    EncodeReference(samples, colours, y, x, bytes.data());
    return bytes;
}

// Every whole core rebuilt from its own reference; the strip past the last
// core is left as it was.
cv::Mat RebuildCores(const cv::Mat& image, int colours) {
    cv::Mat rebuilt = image.clone();
    for (int y = 0; y + 8 <= image.rows; y += 8) {
        for (int x = 0; x + 8 <= image.cols; x += 8) {
            const std::vector<std::uint8_t> bytes = Encode(image, colours, y, x);
            DecodeReference(bytes.data(), colours, rebuilt, y, x);
        }
    }
    return rebuilt;
}

double CorePsnr(const cv::Mat& image, const cv::Mat& rebuilt) {
    const cv::Rect cores(0, 0, image.cols / 8 * 8, image.rows / 8 * 8);
    const double sse = cv::norm(image(cores), rebuilt(cores), cv::NORM_L2SQR);
    const double mse = sse / static_cast<double>(cores.area() * image.channels());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::uint32_t Fnv1a(const cv::Mat& m) {
    std::uint32_t h = 2166136261u;
    for (int y = 0; y < m.rows; ++y) {
        const std::uint8_t* row = m.ptr<std::uint8_t>(y);
        for (std::size_t i = 0; i < m.cols * m.elemSize(); ++i) {
            h = (h ^ row[i]) * 16777619u;
        }
    }
    return h;
}

TEST(ReferenceBytes, FourGreyTwentyFourColourNoneOtherwise) {
    EXPECT_EQ(ReferenceBytes(1), 4u);
    EXPECT_EQ(ReferenceBytes(3), 24u);
    for (const int colours : {0, 2, 4, -1}) {
        EXPECT_EQ(ReferenceBytes(colours), 0u) << colours;
    }
}

struct LowBitCase {
    const char* name;
    const char* photo;
    int colours;
};

void PrintTo(const LowBitCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceLowBits : public ::testing::TestWithParam<LowBitCase> {};

// The marking rewrites bits 0 and 1; the checker must see the embedder's bytes.
TEST_P(ReferenceLowBits, RandomLowBitsNeverChangeAnyBlocksReference) {
    const cv::Mat image = LoadPhoto(GetParam().photo, GetParam().colours);
    ASSERT_FALSE(image.empty());
    const int colours = GetParam().colours;
    cv::Mat marked = image.clone();
    std::mt19937 random(7);
    std::size_t changed = 0;
    for (int y = 0; y < marked.rows; ++y) {
        std::uint8_t* row = marked.ptr<std::uint8_t>(y);
        for (int i = 0; i < marked.cols * marked.channels(); ++i) {
            const std::uint8_t before = row[i];
            row[i] = static_cast<std::uint8_t>((row[i] & 0xFC) | (random() & 3));
            changed += row[i] != before;
        }
    }
    ASSERT_GT(changed, marked.total() * marked.channels() / 2);  // most samples really differ
    // A stride of 5 reaches every alignment of a core to the image, not only the grid.
    for (int y = 0; y + 8 <= image.rows; y += 5) {
        for (int x = 0; x + 8 <= image.cols; x += 5) {
            ASSERT_EQ(Encode(image, colours, y, x), Encode(marked, colours, y, x))
                << "block at " << y << ", " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Photos, ReferenceLowBits,
                         ::testing::Values(LowBitCase{"GreyFruits", "fruits.png", 1},
                                           LowBitCase{"ColourHappyFish", "HappyFish.png", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct QualityCase {
    const char* name;
    const char* photo;
    int colours;
    double floor;  // measured PSNR minus a margin of about 0.7 dB
};

void PrintTo(const QualityCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceQuality : public ::testing::TestWithParam<QualityCase> {};

TEST_P(ReferenceQuality, PhotoRebuiltFromItsReferencesKeepsItsPsnr) {
    const cv::Mat image = LoadPhoto(GetParam().photo, GetParam().colours);
    ASSERT_FALSE(image.empty());
    const double psnr = CorePsnr(image, RebuildCores(image, GetParam().colours));
    EXPECT_GE(psnr, GetParam().floor);
    RecordProperty("psnr", std::to_string(psnr));
}

// Measured with the fixed tables (lumisign_recovery_rd prints every photo):
// grey sudoku 31.68, fruits 30.80, baboon 22.17; colour fruits 33.75,
// baboon 27.03, smarties 32.39, building 39.11 dB.
INSTANTIATE_TEST_SUITE_P(Photos, ReferenceQuality,
                         ::testing::Values(QualityCase{"GreySudoku", "sudoku.png", 1, 31.0},
                                           QualityCase{"GreyFruits", "fruits.png", 1, 30.1},
                                           QualityCase{"GreyBaboon", "baboon.png", 1, 21.5},
                                           QualityCase{"ColourFruits", "fruits.png", 3, 33.0},
                                           QualityCase{"ColourBaboon", "baboon.png", 3, 26.3},
                                           QualityCase{"ColourSmarties", "smarties.png", 3, 31.7},
                                           QualityCase{"ColourBuilding", "building.png", 3, 38.4}),
                         [](const auto& info) { return std::string(info.param.name); });

// A flat block has no AC energy, so it must come back flat, off by at most
// half a DC step (4 grey, 1 luma and 1 per colour difference in colour) plus
// the 2 that the ignored low bits may move a sample.
TEST(ReferenceFlat, EveryGreyLevelComesBackFlatAndClose) {
    for (int level = 0; level < 256; ++level) {
        SCOPED_TRACE(level);
        const cv::Mat block(8, 8, CV_8UC1, cv::Scalar(level));
        cv::Mat back(8, 8, CV_8UC1, cv::Scalar(0));
        DecodeReference(Encode(block, 1, 0, 0).data(), 1, back, 0, 0);
        double low = 0;
        double high = 0;
        cv::minMaxLoc(back, &low, &high);
        EXPECT_EQ(low, high);
        EXPECT_LE(std::abs(high - level), 6.0);
    }
}

TEST(ReferenceFlat, ColourLevelsComeBackFlatAndClose) {
    const int levels[] = {0, 1, 3, 64, 127, 128, 129, 200, 252, 255};
    for (const int b : levels) {
        for (const int g : levels) {
            for (const int r : levels) {
                SCOPED_TRACE(::testing::Message() << "bgr " << b << " " << g << " " << r);
                const cv::Mat block(8, 8, CV_8UC3, cv::Scalar(b, g, r));
                cv::Mat back(8, 8, CV_8UC3, cv::Scalar::all(0));
                DecodeReference(Encode(block, 3, 0, 0).data(), 3, back, 0, 0);
                const cv::Vec3b first = back.at<cv::Vec3b>(0, 0);
                const cv::Mat flat(8, 8, CV_8UC3, cv::Scalar(first[0], first[1], first[2]));
                EXPECT_EQ(cv::norm(back, flat, cv::NORM_INF), 0.0);
                EXPECT_LE(std::abs(first[0] - b), 6);
                EXPECT_LE(std::abs(first[1] - g), 6);
                EXPECT_LE(std::abs(first[2] - r), 6);
                // A grey pixel stays grey but for rounding.
                if (b == g && g == r) {
                    EXPECT_LE(std::abs(first[0] - first[2]), 2);
                }
            }
        }
    }
}

// The format to the byte: a change of transform, table, rounding or packing
// shows here.
struct PinnedCase {
    const char* name;
    int colours;
    cv::Mat (*block)();
    std::vector<std::uint8_t> bytes;
    std::uint32_t decodedHash;  // FNV-1a of the decoded block's samples, row by row
};

void PrintTo(const PinnedCase& c, std::ostream* os) {
    *os << c.name;
}

cv::Mat FlatGrey128() {
    return cv::Mat(8, 8, CV_8UC1, cv::Scalar(128));
}

cv::Mat GreyRamp() {
    cv::Mat m(8, 8, CV_8UC1);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(40 + 16 * y + 3 * x);
        }
    }
    return m;
}

cv::Mat ColourPattern() {
    cv::Mat m(8, 8, CV_8UC3);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            cv::Vec3b& p = m.at<cv::Vec3b>(y, x);
            p[0] = static_cast<std::uint8_t>(30 * y + 5);
            p[1] = static_cast<std::uint8_t>((y * x * 7 + 60) % 256);
            p[2] = static_cast<std::uint8_t>(250 - 25 * x);
        }
    }
    return m;
}

class ReferencePinned : public ::testing::TestWithParam<PinnedCase> {};

TEST_P(ReferencePinned, BytesAndDecodedBlockAreThePinnedOnes) {
    const PinnedCase& c = GetParam();
    const cv::Mat block = c.block();
    const std::vector<std::uint8_t> bytes = Encode(block, c.colours, 0, 0);
    EXPECT_EQ(bytes, c.bytes);
    cv::Mat back(8, 8, block.type(), cv::Scalar::all(0));
    DecodeReference(c.bytes.data(), c.colours, back, 0, 0);
    EXPECT_EQ(Fnv1a(back), c.decodedHash);
}

// Flat 128 by hand: v = 130, luma 2, DC 2 * 64 * 2 = 256, under half its step
// of 1041, so every field holds q = 0, written as 2^(b-1): fields of 5, 4, 4,
// 3, 3, 3 and five of 2 bits give 10000 1000 1000 100 100 100 10 10 10 10 10.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ReferencePinned,
    ::testing::Values(
        PinnedCase{"FlatGrey128", 1, FlatGrey128, {0x84, 0x44, 0x92, 0xAA}, 3858328261u},
        PinnedCase{"GreyRamp", 1, GreyRamp, {0x6B, 0x1C, 0x92, 0xAA}, 3405489286u},
        PinnedCase{"ColourPattern",
                   3,
                   ColourPattern,
                   {0x7D, 0x52, 0x89, 0x5A, 0x63, 0x31, 0xA2, 0xEA, 0xE2, 0x59, 0x2E, 0x24,
                    0xDB, 0x49, 0x54, 0x95, 0x52, 0xDA, 0xFA, 0x57, 0x8A, 0x1F, 0x3B, 0xF3},
                   683625738u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReferencePinned, FlatGrey128DecodesToExactly128) {
    cv::Mat back(8, 8, CV_8UC1, cv::Scalar(0));
    const std::uint8_t bytes[] = {0x84, 0x44, 0x92, 0xAA};
    DecodeReference(bytes, 1, back, 0, 0);
    EXPECT_EQ(cv::countNonZero(back != 128), 0);
}

struct ColoursCase {
    const char* name;
    int colours;
};

void PrintTo(const ColoursCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceDecodeAnyBytes : public ::testing::TestWithParam<ColoursCase> {};

// Bytes from a payload the erasure code could not vouch for still decode: only
// the block's own colour samples change, and the same bytes give the same block.
TEST_P(ReferenceDecodeAnyBytes, WritesOnlyTheBlocksColoursAndRepeats) {
    const int colours = GetParam().colours;
    const int channels = colours + 1;  // an alpha that must survive
    std::mt19937 random(11);
    std::vector<std::vector<std::uint8_t>> inputs = {
        std::vector<std::uint8_t>(ReferenceBytes(colours), 0x00),
        std::vector<std::uint8_t>(ReferenceBytes(colours), 0xFF)};
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> bytes(ReferenceBytes(colours));
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        inputs.push_back(bytes);
    }
    const cv::Mat sentinel(20, 21, CV_8UC(channels), cv::Scalar::all(77));
    const cv::Rect core(6, 5, 8, 8);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        // Exactly the reference's bytes, in a buffer of their own, so that a
        // read past them is a read past an allocation.
        const std::vector<std::uint8_t>& in = inputs[i];
        cv::Mat out = sentinel.clone();
        DecodeReference(in.data(), colours, out, core.y, core.x);
        cv::Mat again = sentinel.clone();
        DecodeReference(in.data(), colours, again, core.y, core.x);
        EXPECT_EQ(cv::norm(out, again, cv::NORM_INF), 0.0);
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < out.cols; ++x) {
                const bool inside = core.contains(cv::Point(x, y));
                for (int ch = 0; ch < channels; ++ch) {
                    if (!inside || ch == colours) {
                        ASSERT_EQ(out.ptr<std::uint8_t>(y)[x * channels + ch], 77)
                            << y << ", " << x << " channel " << ch;
                    }
                }
            }
        }
    }
    // All-zero and all-one bytes are the extreme levels, not the sentinel's.
    cv::Mat zeros = sentinel.clone();
    cv::Mat ones = sentinel.clone();
    DecodeReference(inputs[0].data(), colours, zeros, core.y, core.x);
    DecodeReference(inputs[1].data(), colours, ones, core.y, core.x);
    EXPECT_GT(cv::norm(zeros(core), ones(core), cv::NORM_INF), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Colours, ReferenceDecodeAnyBytes,
                         ::testing::Values(ColoursCase{"Grey", 1}, ColoursCase{"Colour", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

class ReferenceAlpha : public ::testing::TestWithParam<ColoursCase> {};

TEST_P(ReferenceAlpha, AlphaBesideTheColoursChangesNothing) {
    const int colours = GetParam().colours;
    const cv::Mat image = LoadPhoto("smarties.png", colours);
    ASSERT_FALSE(image.empty());
    cv::Mat alpha(image.size(), CV_8UC1);
    cv::randu(alpha, 0, 256);
    cv::Mat withAlpha;
    cv::merge(std::vector<cv::Mat>{image, alpha}, withAlpha);
    ASSERT_EQ(withAlpha.channels(), colours + 1);

    cv::Mat rebuilt = image.clone();
    cv::Mat rebuiltWithAlpha = withAlpha.clone();
    for (int y = 0; y + 8 <= image.rows; y += 8) {
        for (int x = 0; x + 8 <= image.cols; x += 8) {
            const std::vector<std::uint8_t> bytes = Encode(image, colours, y, x);
            ASSERT_EQ(Encode(withAlpha, colours, y, x), bytes) << y << ", " << x;
            DecodeReference(bytes.data(), colours, rebuilt, y, x);
            DecodeReference(bytes.data(), colours, rebuiltWithAlpha, y, x);
        }
    }
    std::vector<cv::Mat> planes;
    cv::split(rebuiltWithAlpha, planes);
    EXPECT_EQ(cv::norm(planes.back(), alpha, cv::NORM_INF), 0.0);  // alpha untouched
    planes.pop_back();
    cv::Mat colourPart;
    cv::merge(planes, colourPart);
    EXPECT_EQ(cv::norm(colourPart, rebuilt, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(rebuilt, image, cv::NORM_INF), 0.0);  // the cores were rewritten
}

INSTANTIATE_TEST_SUITE_P(Colours, ReferenceAlpha,
                         ::testing::Values(ColoursCase{"Grey", 1}, ColoursCase{"Colour", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Misuse gives zero bytes and leaves an output alone rather than reading or
// writing outside the image.
TEST(ReferenceMisuse, BlocksThatDoNotFitAreRefused) {
    const cv::Mat colour(16, 16, CV_8UC3, cv::Scalar(10, 200, 90));
    const cv::Mat deep(16, 16, CV_16UC3, cv::Scalar::all(1000));
    const cv::Mat grey(16, 16, CV_8UC1, cv::Scalar(200));
    struct Misuse {
        const char* what;
        const cv::Mat* samples;
        int colours;
        int y;
        int x;
    };
    const Misuse cases[] = {{"core past the bottom", &colour, 3, 9, 0},
                            {"core past the right", &colour, 3, 0, 9},
                            {"negative row", &colour, 3, -1, 0},
                            {"negative column", &grey, 1, 0, -8},
                            {"16-bit samples", &deep, 3, 0, 0},
                            {"three colours of a grey image", &grey, 3, 0, 0},
                            {"empty image", nullptr, 1, 0, 0}};
    const cv::Mat empty;
    for (const Misuse& m : cases) {
        SCOPED_TRACE(m.what);
        const cv::Mat& samples = m.samples != nullptr ? *m.samples : empty;
        std::vector<std::uint8_t> bytes(ReferenceBytes(m.colours), 0x5A);
        EncodeReference(samples, m.colours, m.y, m.x, bytes.data());
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(ReferenceBytes(m.colours), 0));

        cv::Mat out = samples.clone();
        const std::vector<std::uint8_t> any(ReferenceBytes(m.colours), 0x3C);
        DecodeReference(any.data(), m.colours, out, m.y, m.x);
        if (!samples.empty()) {
            EXPECT_EQ(cv::norm(out, samples, cv::NORM_INF), 0.0);
        }
    }
    // Two colours are no format: nothing is written, even past a zero-length buffer.
    std::uint8_t guard = 0x5A;
    EncodeReference(colour, 2, 0, 0, &guard);
    EXPECT_EQ(guard, 0x5A);
    cv::Mat out = colour.clone();
    DecodeReference(&guard, 2, out, 0, 0);
    EXPECT_EQ(cv::norm(out, colour, cv::NORM_INF), 0.0);
}

struct QuantiserCase {
    const char* name;
    std::uint8_t index;
    std::uint8_t bits;
    std::uint16_t step;
};

void PrintTo(const QuantiserCase& c, std::ostream* os) {
    *os << c.name;
}

class ReferenceQuantiser : public ::testing::TestWithParam<QuantiserCase> {};

// Every coefficient goes to its nearest level (ties to the larger magnitude),
// the numbers never decrease with the coefficient, and beyond the last level
// the number stays at the end of its range.
TEST_P(ReferenceQuantiser, NearestLevelInOrderAndClamped) {
    const QuantiserCase& c = GetParam();
    const coder::CoefficientCode code{coder::Plane::kLuma, c.index, c.bits, c.step};
    const int half = 1 << (c.bits - 1);
    std::vector<std::int32_t> levels;
    for (int q = -half; q < half; ++q) {
        levels.push_back(coder::Dequantise(code, q));
    }
    const std::int32_t reach = 2 * std::max(-levels.front(), levels.back());
    std::int32_t previous = -half;
    for (std::int32_t value = -reach; value <= reach; ++value) {
        const std::int32_t q = coder::Quantise(code, value);
        ASSERT_GE(q, previous) << value;
        ASSERT_LT(q, half) << value;
        previous = q;
        const std::int64_t error = std::abs(std::int64_t{coder::Dequantise(code, q)} - value);
        for (const std::int32_t level : levels) {
            const std::int64_t other = std::abs(std::int64_t{level} - value);
            ASSERT_LE(error, other)
                << value << " sent as " << q << ", level " << level << " is nearer";
            if (other == error && value != 0) {
                ASSERT_GE(std::abs(coder::Dequantise(code, q)), std::abs(level)) << value;
            }
        }
    }
    EXPECT_EQ(coder::Quantise(code, -reach), -half);
    EXPECT_EQ(coder::Quantise(code, reach), half - 1);
    EXPECT_EQ(coder::Quantise(code, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ReferenceQuantiser,
    ::testing::Values(QuantiserCase{"DcEvenStep", 0, 5, 1040}, QuantiserCase{"DcOddStep", 0, 4, 7},
                      QuantiserCase{"AcOneBit", 3, 1, 50}, QuantiserCase{"AcTwoBits", 9, 2, 13},
                      QuantiserCase{"AcSixBits", 1, 6, 11}, QuantiserCase{"AcStepOne", 5, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumisign::recovery

namespace lumisign::recovery {
namespace {

// The packing that every embedding and check runs against the plain one, field
// by field: each field's coefficient on both sides of every threshold between
// two of its levels, at both ends of its range and far beyond, then whole
// random blocks.
TEST(ReferencePackFixed, GivesPackCoefficientsBytesAtEveryThreshold) {
    std::mt19937 random(20261219);
    for (const int colours : {1, 3}) {
        const coder::Allocation allocation = coder::FixedAllocation(colours);
        const std::size_t bytes = ReferenceBytes(colours);
        const auto check = [&](const coder::BlockCoefficients& c, const std::string& what) {
            std::vector<std::uint8_t> plain(bytes);
            std::vector<std::uint8_t> fast(bytes, 0xA5);
            coder::PackCoefficients(c, allocation.codes, allocation.count, plain.data());
            coder::PackFixed(c, colours, fast.data());
            ASSERT_EQ(plain, fast) << colours << " colours, " << what;
        };
        for (std::size_t f = 0; f < allocation.count; ++f) {
            const coder::CoefficientCode& code = allocation.codes[f];
            std::vector<std::int32_t> values = {0, 1, -1, (1 << 23) - 1, -((1 << 23) - 1)};
            const int half = 1 << (code.bits - 1);
            for (int q = -half; q < half; ++q) {
                // Midpoints between neighbouring levels, where the level changes.
                const std::int64_t low = coder::Dequantise(code, q);
                const std::int64_t high = coder::Dequantise(code, q + 1);
                const auto middle = static_cast<std::int32_t>((low + high) / 2);
                for (int d = -2; d <= 2; ++d) {
                    values.push_back(middle + d);
                }
                values.push_back(static_cast<std::int32_t>(low));
            }
            for (const std::int32_t value : values) {
                coder::BlockCoefficients c{};
                std::int32_t* plane = code.plane == coder::Plane::kLuma   ? c.luma
                                      : code.plane == coder::Plane::kBlue ? c.blue
                                                                          : c.red;
                plane[code.index] = value;
                check(c, "field " + std::to_string(f) + " at " + std::to_string(value));
            }
        }
        std::uniform_int_distribution<std::int32_t> any(-40000, 40000);
        for (int block = 0; block < 2000; ++block) {
            coder::BlockCoefficients c{};
            for (std::int32_t& v : c.luma) {
                v = any(random);
            }
            for (int i = 0; i < 16; ++i) {
                c.blue[i] = any(random);
                c.red[i] = any(random);
            }
            check(c, "random block " + std::to_string(block));
        }
    }
}

}  // namespace
}  // namespace lumisign::recovery
