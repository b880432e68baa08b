// What references of varying length would give, against the fixed-size ones
// that the format has: per photo, the PSNR of the whole cores rebuilt when
// every block may take as many bits as its content asks for, under one rate
// for the whole image, a mean of `mean` bits a block and none above `cap`.
//
// Each block is coded at each of 32 quantiser scales (2^-6 .. 2^9.5, a step
// of 2^0.5, JPEG's base tables for luma and for the 4x4 colour differences,
// scaled to the coder's coefficient units): the three DCs in fixed fields,
// the position of each plane's last nonzero coefficient, then in zig-zag
// order a bit for each coefficient up to it and, for a nonzero one, its sign
// and an Exp-Golomb code of its magnitude less one; 5 bits name the scale.
// Each block takes the scale with the least squared error plus lambda times
// its bits, among those within the cap, and lambda is set by bisection so
// that the mean is the budget. This is a measurement, not a format: the
// coefficients come from the coder's own transform (ForwardTransform,
// InverseTransform), only the coding differs.
//
//   lumisign_recovery_variable_rd COLOURS MEAN CAP [photo folder]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery::coder {
namespace {

constexpr int kZigZag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr int kZigZag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// JPEG's luma table, and the top left of its chroma table for the 4x4 plane.
constexpr int kLumaSteps[64] = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                                58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                                22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                                77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                                103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};
constexpr int kChromaSteps[16] = {17, 18, 24, 47, 18, 21, 26, 66, 24, 26, 56, 99, 47, 66, 99, 99};
constexpr int kScales = 32;
constexpr int kScaleBits = 5;
// Largest |DC|: 16 times the orthonormal DC of 127, luma and colour differences.
constexpr int kLumaDcRange = 16 * 8 * 127;
constexpr int kChromaDcRange = 16 * 4 * 127;

int ExpGolombBits(int value) {
    int length = 0;
    for (int v = value + 1; v > 1; v >>= 1) {
        ++length;
    }
    return 2 * length + 1;
}

// Codes one plane at scale; its decoded coefficients go into decoded. Bits used.
int CodePlane(const std::int32_t* c, std::int32_t* decoded, int n, const int* zigzag,
              const int* steps, double scale, int dcBits, int dcRange) {
    const int dcStep = (2 * dcRange + (1 << dcBits) - 1) >> dcBits;
    const int half = 1 << (dcBits - 1);
    const int dc = std::clamp(static_cast<int>(std::lround(static_cast<double>(c[0]) / dcStep)),
                              -half, half - 1);
    decoded[0] = dc * dcStep;
    int bits = dcBits + (n == 8 ? 6 : 4);  // the DC, the last position
    int levels[64] = {};
    int last = 0;
    for (int i = 1; i < n * n; ++i) {
        const int k = zigzag[i];
        const double step = std::max(1.0, 16.0 * steps[k] * scale);
        levels[i] = static_cast<int>(std::floor(std::fabs(c[k]) / step + 0.5));
        last = levels[i] != 0 ? i : last;
    }
    for (int i = 1; i < n * n; ++i) {
        const int k = zigzag[i];
        decoded[k] = 0;
        if (i > last) {
            continue;
        }
        const double step = std::max(1.0, 16.0 * steps[k] * scale);
        bits += levels[i] != 0 ? 2 + ExpGolombBits(levels[i] - 1) : 1;
        decoded[k] = static_cast<std::int32_t>(std::lround((c[k] < 0 ? -1 : 1) * levels[i] * step));
    }
    return bits;
}

struct Choice {
    int bits;
    double error;
    BlockCoefficients decoded;
};

std::vector<Choice> CodeBlock(const BlockCoefficients& c, int colours) {
    std::vector<Choice> choices(kScales);
    for (int s = 0; s < kScales; ++s) {
        const double scale = std::pow(2.0, -6.0 + 0.5 * s);
        Choice& choice = choices[static_cast<std::size_t>(s)];
        choice.decoded = BlockCoefficients{};
        choice.bits = kScaleBits + CodePlane(c.luma, choice.decoded.luma, 8, kZigZag8, kLumaSteps,
                                             scale, colours == 3 ? 8 : 7, kLumaDcRange);
        double error = 0;
        for (int k = 0; k < 64; ++k) {
            const double d = c.luma[k] - choice.decoded.luma[k];
            error += d * d;
        }
        if (colours == 3) {
            choice.bits += CodePlane(c.blue, choice.decoded.blue, 4, kZigZag4, kChromaSteps, scale,
                                     7, kChromaDcRange);
            choice.bits += CodePlane(c.red, choice.decoded.red, 4, kZigZag4, kChromaSteps, scale, 7,
                                     kChromaDcRange);
            // A colour difference's coefficient stands for four pixels of a
            // quarter of its luma weight each.
            for (int k = 0; k < 16; ++k) {
                const double b = c.blue[k] - choice.decoded.blue[k];
                const double r = c.red[k] - choice.decoded.red[k];
                error += 2 * (b * b + r * r);
            }
        }
        choice.error = error;
    }
    return choices;
}

// Per block, the choice with the least error + lambda bits within cap (the
// coarsest when none fits); the mean bits.
double Pick(const std::vector<std::vector<Choice>>& blocks, double lambda, int cap,
            std::vector<int>* picked) {
    double total = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        int best = kScales - 1;
        double least = std::numeric_limits<double>::infinity();
        for (int s = 0; s < kScales; ++s) {
            const Choice& choice = blocks[b][static_cast<std::size_t>(s)];
            const double cost = choice.error + lambda * choice.bits;
            if (choice.bits <= cap && cost < least) {
                least = cost;
                best = s;
            }
        }
        if (picked != nullptr) {
            (*picked)[b] = best;
        }
        total += blocks[b][static_cast<std::size_t>(best)].bits;
    }
    return total / static_cast<double>(blocks.size());
}

int Run(int colours, double mean, int cap, const std::string& folder) {
    const char* names[] = {"HappyFish", "baboon",    "board",    "building",
                           "fruits",    "pca_test1", "smarties", "sudoku"};
    std::printf("%s, mean %.0f bits a block, at most %d: PSNR in dB of the rebuilt cores\n",
                colours == 1 ? "grey" : "colour", mean, cap);
    for (const char* name : names) {
        const std::string file = folder + "/" + name + ".png";
        const cv::Mat stored = cv::imread(file, cv::IMREAD_UNCHANGED);
        if (stored.empty()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        if (colours == 3 && stored.channels() == 1) {
            continue;  // a grey photo says nothing of colour
        }
        const cv::Mat image =
            cv::imread(file, colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        std::vector<std::vector<Choice>> blocks;
        for (int y = 0; y + 8 <= image.rows; y += 8) {
            for (int x = 0; x + 8 <= image.cols; x += 8) {
                BlockCoefficients c;
                ForwardTransform(image, colours, y, x, c);
                blocks.push_back(CodeBlock(c, colours));
            }
        }
        double low = -10;
        double high = 25;  // log lambda
        for (int i = 0; i < 40; ++i) {
            const double middle = (low + high) / 2;
            (Pick(blocks, std::exp(middle), cap, nullptr) > mean ? low : high) = middle;
        }
        std::vector<int> picked(blocks.size());
        const double bits = Pick(blocks, std::exp(high), cap, &picked);
        cv::Mat rebuilt = image.clone();
        std::size_t b = 0;
        for (int y = 0; y + 8 <= image.rows; y += 8) {
            for (int x = 0; x + 8 <= image.cols; x += 8, ++b) {
                InverseTransform(blocks[b][static_cast<std::size_t>(picked[b])].decoded, colours,
                                 rebuilt, y, x);
            }
        }
        const cv::Rect cores(0, 0, image.cols / 8 * 8, image.rows / 8 * 8);
        std::printf("  %-10s %6.2f dB  (mean %.0f bits)\n", name,
                    cv::PSNR(image(cores), rebuilt(cores)), bits);
    }
    return 0;
}

}  // namespace
}  // namespace lumisign::recovery::coder

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s COLOURS MEAN CAP [photo folder]\n", argv[0]);
        return 2;
    }
    const int colours = std::atoi(argv[1]);
    const double mean = std::atof(argv[2]);
    const int cap = std::atoi(argv[3]);
    if ((colours != 1 && colours != 3) || mean <= 0 || cap <= 0) {
        std::fprintf(stderr, "COLOURS is 1 or 3; MEAN and CAP are positive\n");
        return 2;
    }
    return lumisign::recovery::coder::Run(colours, mean, cap,
                                          argc > 4 ? argv[4] : LUMISIGN_PHOTO_DIR);
}
