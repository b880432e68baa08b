// The per-block reference, rule by rule. All arithmetic is on integers; a
// "shift with rounding" is RoundShift(v, s) = floor((v + 2^(s-1)) / 2^s), that
// is round half up, for negative v as well (C++17 leaves >> of a negative
// value to the compiler, so the code never shifts one).
//
// Samples. Only s & 0xFC of each 8-bit sample is read; the transform's input is
// v = (s & 0xFC) + 2, the middle of the four values the low bits allow.
//
// Grey (1 colour). The luma plane is P[m][n] = v - 128 of the pixel in row m,
// column n of the core.
//
// Colour (3 colours, stored blue, green, red; B, G, R below are their v).
//   luma   P[m][n] = RoundShift(77 R + 150 G + 29 B, 8) - 128
//   Cb, Cr: per pixel -43 R - 85 G + 128 B and 128 R - 107 G - 21 B (256 times
//   the JPEG colour differences, not shifted), each summed over the four
//   pixels of rows 2i, 2i+1 and columns 2j, 2j+1, then Cb[i][j] =
//   RoundShift(sum, 10), likewise Cr: 4x4 planes of the 2x2 means.
//
// Transforms. T8 and T4 are the integer DCT matrices of HEVC (kT8, kT4 below;
// row u is frequency u). For an N x N plane P (N = 8: luma; N = 4: Cb, Cr)
//   S[u][v] = sum over m, n of T[u][m] * P[m][n] * T[v][n]   (exact, 64 bits)
//   C[u][v] = RoundShift(S[u][v], 11) for N = 8, RoundShift(S[u][v], 10) for N = 4,
// 16 times the orthonormal DCT (a luma DC is exactly 2 * the sum of P).
// A plane's coefficient index is k = u * N + v.
//
// Fields. A table (kGreyCodes, kColourCodes below) lists the fields in the
// order they are written: plane, coefficient index k, bits b and step d of
// each. Grey: 11 luma fields, 32 bits. Colour: 49 luma, then 5 Cb and 4 Cr
// fields, 192 bits. Each plane's fields go in zig-zag order.
//
// Quantiser of a field, with h = 2^(b-1):
//   DC (k = 0): levels n * d;  n = (|C| + floor(d / 2)) / d  (integer division)
//   other k:    levels n * (n + 2) * d;  n is the largest value, at most h - 1
//               when C >= 0 and h when C < 0, with 2 |C| >= d * (2 n^2 + 2 n - 1)
//               (n = 0 always qualifies): the nearest level, ties upwards.
//   q = n with the sign of C, clamped to -h .. h - 1, is written as the b-bit
//   number q + h. Decoding reads the number back, q = number - h, and takes
//   C' = sign(q) * |q| * d (DC) or sign(q) * |q| * (|q| + 2) * d (others), its
//   magnitude capped at 2^30 (a bound no table here comes near).
// Levels that grow apart suit the long tails of the AC coefficients; the DC
// steps are the smallest that keep every level of a flat block in range.
// The fields follow each other most significant bit first, from the top bit
// of byte 0. Coefficients without a field decode as 0.
//
// Inverse. For each plane, with the decoded C',
//   X[m][n] = sum over u, v of T[u][m] * C'[u][v] * T[v][n]
//   P'[m][n] = RoundShift(X[m][n], 19) for N = 8, RoundShift(X[m][n], 18) for N = 4.
// Grey: sample = clamp(P' + 128, 0, 255).
// Colour: pixel (m, n) takes Y = P'luma[m][n] + 128 and the Cb, Cr of its 2x2
// cell, P'cb[m/2][n/2] and P'cr[m/2][n/2];
//   R = Y + RoundShift(359 Cr, 8)
//   G = Y + RoundShift(-88 Cb - 183 Cr, 8)
//   B = Y + RoundShift(454 Cb, 8)
// each clamped to 0..255 and stored blue, green, red.
#include "engine/recovery/reference_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace lumisign::recovery {
namespace coder {
namespace {

// clang-format off
constexpr int kT8[8][8] = {
    {64,  64,  64,  64,  64,  64,  64,  64},
    {89,  75,  50,  18, -18, -50, -75, -89},
    {83,  36, -36, -83, -83, -36,  36,  83},
    {75, -18, -89, -50,  50,  89,  18, -75},
    {64, -64, -64,  64,  64, -64, -64,  64},
    {50, -89,  18,  75, -75, -18,  89, -50},
    {36, -83,  83, -36, -36,  83, -83,  36},
    {18, -50,  75, -89,  89, -75,  50, -18},
};
// clang-format on
constexpr int kT4[4][4] = {
    {64, 64, 64, 64},
    {83, 36, -36, -83},
    {64, -64, -64, 64},
    {36, -83, 83, -36},
};

std::int64_t RoundShift(std::int64_t v, int s) {
    const std::int64_t t = v + (std::int64_t{1} << (s - 1));
    if (t >= 0) {
        return t >> s;
    }
    // floor of a negative quotient, without shifting a negative value
    return -((-t + (std::int64_t{1} << s) - 1) >> s);
}

int Centre(std::uint8_t sample) {
    return (sample & 0xFC) + 2;
}

bool Fits(const cv::Mat& m, int colours, int y, int x) {
    return (colours == 1 || colours == 3) && m.dims == 2 && m.data != nullptr &&
           m.depth() == CV_8U && m.channels() >= colours && y >= 0 && x >= 0 && y <= m.rows - 8 &&
           x <= m.cols - 8;
}

template <int N>
void Forward(const int (&t)[N][N], const std::int32_t (&in)[N][N], int shift, std::int32_t* out) {
    // Rows first, then columns, with no rounding in between: the result is the
    // exact sum of products, whichever order an implementation takes. Inputs
    // are within +-255, so every partial sum fits 32 bits (at most
    // 8 * 89 * 8 * 89 * 255, under 2^28), which lets the loops vectorise.
    // Row u of T is even about its middle for even u and odd for odd u, so
    // each stage first adds and subtracts mirrored inputs and then takes half
    // the products: the same exact sums with half the multiplications.
    constexpr int H = N / 2;
    std::int32_t rows[N][N];
    for (int m = 0; m < N; ++m) {
        std::int32_t mirrored[2][H];
        for (int n = 0; n < H; ++n) {
            mirrored[0][n] = in[m][n] + in[m][N - 1 - n];
            mirrored[1][n] = in[m][n] - in[m][N - 1 - n];
        }
        for (int v = 0; v < N; ++v) {
            std::int32_t sum = 0;
            for (int n = 0; n < H; ++n) {
                sum += mirrored[v % 2][n] * t[v][n];
            }
            rows[m][v] = sum;
        }
    }
    std::int32_t mirrored[2][H][N];
    for (int m = 0; m < H; ++m) {
        for (int v = 0; v < N; ++v) {
            mirrored[0][m][v] = rows[m][v] + rows[N - 1 - m][v];
            mirrored[1][m][v] = rows[m][v] - rows[N - 1 - m][v];
        }
    }
    for (int u = 0; u < N; ++u) {
        std::int32_t sums[N] = {};
        for (int m = 0; m < H; ++m) {
            for (int v = 0; v < N; ++v) {
                sums[v] += t[u][m] * mirrored[u % 2][m][v];
            }
        }
        for (int v = 0; v < N; ++v) {
            // RoundShift without its branch on the sign, which noise keeps
            // mispredicting: the sums stay within +-2^26, so adding 2^27 (a
            // multiple of 2^shift) makes every shift one of a positive value.
            constexpr std::int32_t kBias = std::int32_t{1} << 27;
            out[u * N + v] =
                ((sums[v] + kBias + (std::int32_t{1} << (shift - 1))) >> shift) - (kBias >> shift);
        }
    }
}

template <int N>
void Inverse(const int (&t)[N][N], const std::int32_t* c, int shift, std::int64_t (&p)[N][N]) {
    std::int64_t cols[N][N];  // cols[m][v] = sum over u of T[u][m] C[u][v]
    for (int m = 0; m < N; ++m) {
        for (int v = 0; v < N; ++v) {
            std::int64_t sum = 0;
            for (int u = 0; u < N; ++u) {
                sum += std::int64_t{t[u][m]} * c[u * N + v];
            }
            cols[m][v] = sum;
        }
    }
    for (int m = 0; m < N; ++m) {
        for (int n = 0; n < N; ++n) {
            std::int64_t sum = 0;
            for (int v = 0; v < N; ++v) {
                sum += cols[m][v] * t[v][n];
            }
            p[m][n] = RoundShift(sum, shift);
        }
    }
}

std::uint8_t Clamp255(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// The coefficient a code names, or nullptr when there is none.
const std::int32_t* Slot(const BlockCoefficients& c, const CoefficientCode& code) {
    switch (code.plane) {
        case Plane::kLuma:
            return code.index < 64 ? &c.luma[code.index] : nullptr;
        case Plane::kBlue:
            return code.index < 16 ? &c.blue[code.index] : nullptr;
        case Plane::kRed:
            return code.index < 16 ? &c.red[code.index] : nullptr;
    }
    return nullptr;
}

std::int32_t* Slot(BlockCoefficients& c, const CoefficientCode& code) {
    return const_cast<std::int32_t*>(Slot(static_cast<const BlockCoefficients&>(c), code));
}

int FieldBits(const CoefficientCode& code) {
    return std::min<int>(code.bits, 16);
}

// Decoded coefficients stop here, far beyond any block's, so that the
// transforms of any byte string stay well inside 64 bits.
constexpr std::int64_t kMostLevel = std::int64_t{1} << 30;

// The fixed allocations: plane, coefficient, bits, step, in field order
// (luma, then Cb, then Cr, each in zig-zag order). Derived on the photo corpus
// by bench/recovery_rd.cpp (--table 32, --table 192).
constexpr CoefficientCode kGreyCodes[] = {
    {Plane::kLuma, 0, 5, 1041}, {Plane::kLuma, 1, 4, 141},  {Plane::kLuma, 8, 4, 154},
    {Plane::kLuma, 16, 3, 245}, {Plane::kLuma, 9, 3, 186},  {Plane::kLuma, 2, 3, 218},
    {Plane::kLuma, 3, 2, 417},  {Plane::kLuma, 10, 2, 269}, {Plane::kLuma, 17, 2, 336},
    {Plane::kLuma, 24, 2, 388}, {Plane::kLuma, 4, 2, 469},
};
constexpr CoefficientCode kColourCodes[] = {
    {Plane::kLuma, 0, 7, 254},  {Plane::kLuma, 1, 6, 11},   {Plane::kLuma, 8, 6, 11},
    {Plane::kLuma, 16, 5, 23},  {Plane::kLuma, 9, 5, 22},   {Plane::kLuma, 2, 5, 22},
    {Plane::kLuma, 3, 4, 70},   {Plane::kLuma, 10, 4, 46},  {Plane::kLuma, 17, 4, 47},
    {Plane::kLuma, 24, 4, 59},  {Plane::kLuma, 32, 4, 61},  {Plane::kLuma, 25, 4, 43},
    {Plane::kLuma, 18, 4, 53},  {Plane::kLuma, 11, 4, 37},  {Plane::kLuma, 4, 4, 80},
    {Plane::kLuma, 5, 4, 61},   {Plane::kLuma, 12, 3, 93},  {Plane::kLuma, 19, 3, 92},
    {Plane::kLuma, 26, 3, 87},  {Plane::kLuma, 33, 3, 93},  {Plane::kLuma, 40, 4, 63},
    {Plane::kLuma, 48, 3, 102}, {Plane::kLuma, 41, 3, 88},  {Plane::kLuma, 34, 3, 93},
    {Plane::kLuma, 27, 3, 109}, {Plane::kLuma, 20, 3, 79},  {Plane::kLuma, 13, 3, 116},
    {Plane::kLuma, 6, 3, 128},  {Plane::kLuma, 7, 2, 169},  {Plane::kLuma, 14, 2, 152},
    {Plane::kLuma, 21, 2, 153}, {Plane::kLuma, 28, 3, 108}, {Plane::kLuma, 35, 3, 112},
    {Plane::kLuma, 42, 2, 152}, {Plane::kLuma, 49, 2, 167}, {Plane::kLuma, 56, 2, 195},
    {Plane::kLuma, 57, 2, 200}, {Plane::kLuma, 50, 2, 178}, {Plane::kLuma, 43, 2, 163},
    {Plane::kLuma, 36, 3, 135}, {Plane::kLuma, 29, 2, 191}, {Plane::kLuma, 22, 2, 146},
    {Plane::kLuma, 30, 2, 163}, {Plane::kLuma, 37, 2, 226}, {Plane::kLuma, 44, 2, 172},
    {Plane::kLuma, 51, 2, 188}, {Plane::kLuma, 58, 2, 213}, {Plane::kLuma, 52, 2, 108},
    {Plane::kLuma, 45, 2, 224}, {Plane::kBlue, 0, 7, 127},  {Plane::kBlue, 1, 4, 21},
    {Plane::kBlue, 4, 4, 20},   {Plane::kBlue, 8, 2, 45},   {Plane::kBlue, 5, 2, 45},
    {Plane::kRed, 0, 7, 127},   {Plane::kRed, 1, 4, 32},    {Plane::kRed, 4, 4, 31},
    {Plane::kRed, 5, 2, 61},
};

constexpr std::size_t TotalBits(const CoefficientCode* codes, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += codes[i].bits;
    }
    return total;
}
static_assert(TotalBits(kGreyCodes, std::size(kGreyCodes)) == 8 * kGreyReferenceBytes);
static_assert(TotalBits(kColourCodes, std::size(kColourCodes)) == 8 * kColourReferenceBytes);

// The fixed allocations made ready for coding every block of an image, the
// same numbers as Quantise and PackCoefficients give, faster: a field names
// its coefficient by place, and an AC field's level comes from a table by the
// exact quotient floor(2 |C| / step), since 2 |C| >= step * t for an integer t
// just when that quotient is at least t. The quotient is a multiplication:
// with r = ceil(2^40 / step), floor(n * r / 2^40) is floor(n / step) for any
// n below 2^24 and step below 2^16, far beyond the transform's coefficients
// (under 2^16).
constexpr int kFastMostHalf = 64;  // fields of at most 7 bits
constexpr int kQuotients = 2 * kFastMostHalf * kFastMostHalf + 2 * kFastMostHalf;

struct FastField {
    std::uint8_t at;  // 0..63 luma, 64..79 Cb, 80..95 Cr
    std::uint8_t bits;
    bool dc;
    std::int32_t step;
    std::uint64_t reciprocal;
};

struct FastPlan {
    FastField fields[std::size(kColourCodes)];
    std::size_t count = 0;
};

// level[r]: the largest n with 2 n^2 + 2 n - 1 <= r.
struct LevelTable {
    std::uint8_t level[kQuotients];
};

template <std::size_t Count>
constexpr FastPlan PlanOf(const CoefficientCode (&codes)[Count]) {
    FastPlan plan{};
    for (std::size_t i = 0; i < Count; ++i) {
        const CoefficientCode& code = codes[i];
        const int base = code.plane == Plane::kLuma ? 0 : code.plane == Plane::kBlue ? 64 : 80;
        const std::int32_t step = code.step == 0 ? 1 : code.step;
        plan.fields[i] = FastField{
            static_cast<std::uint8_t>(base + code.index), code.bits, code.index == 0, step,
            ((std::uint64_t{1} << 40) + static_cast<std::uint64_t>(step) - 1) /
                static_cast<std::uint64_t>(step)};
    }
    plan.count = Count;
    return plan;
}

constexpr LevelTable MakeLevelTable() {
    LevelTable tables{};
    int n = 0;
    for (int r = 0; r < kQuotients; ++r) {
        while (2 * (n + 1) * (n + 1) + 2 * (n + 1) - 1 <= r) {
            ++n;
        }
        tables.level[r] = static_cast<std::uint8_t>(n);
    }
    return tables;
}

constexpr LevelTable kLevels = MakeLevelTable();
constexpr FastPlan kGreyPlan = PlanOf(kGreyCodes);
constexpr FastPlan kColourPlan = PlanOf(kColourCodes);

template <std::size_t Count>
constexpr bool FitsFastPlan(const CoefficientCode (&codes)[Count]) {
    for (const CoefficientCode& code : codes) {
        const bool inPlane = code.plane == Plane::kLuma ? code.index < 64 : code.index < 16;
        if (!inPlane || code.bits == 0 || code.bits > 7) {
            return false;
        }
    }
    return true;
}
static_assert(FitsFastPlan(kGreyCodes) && FitsFastPlan(kColourCodes));

// A template on the plan, unrolled, so that every field's place, width and
// step are constants and the bit buffer's flushes fall where they are known.
template <const FastPlan& plan>
void PackFast(const BlockCoefficients& coefficients, std::uint8_t* out) {
    std::int32_t flat[96];
    std::copy(std::begin(coefficients.luma), std::end(coefficients.luma), flat);
    std::copy(std::begin(coefficients.blue), std::end(coefficients.blue), flat + 64);
    std::copy(std::begin(coefficients.red), std::end(coefficients.red), flat + 80);
    std::uint64_t buffer = 0;
    int held = 0;
#pragma GCC unroll 64
    for (std::size_t i = 0; i < plan.count; ++i) {
        const FastField& field = plan.fields[i];
        const std::int32_t c = flat[field.at];
        const auto magnitude = static_cast<std::uint64_t>(c < 0 ? -std::int64_t{c} : c);
        const std::int32_t half = std::int32_t{1} << (field.bits - 1);
        std::int32_t n;
        if (field.dc) {
            n = static_cast<std::int32_t>(
                ((magnitude + static_cast<std::uint64_t>(field.step / 2)) * field.reciprocal) >>
                40);
        } else {
            const std::uint64_t r = (2 * magnitude * field.reciprocal) >> 40;
            n = r < kQuotients ? kLevels.level[r] : kFastMostHalf;
            n = std::min(n, c < 0 ? half : half - 1);
        }
        const std::int32_t q = std::clamp(c < 0 ? -n : n, -half, half - 1);
        buffer = (buffer << field.bits) | static_cast<std::uint32_t>(q + half);
        held += field.bits;
        if (held >= 32) {
            held -= 32;
            const auto word = static_cast<std::uint32_t>(buffer >> held);
            out[0] = static_cast<std::uint8_t>(word >> 24);
            out[1] = static_cast<std::uint8_t>(word >> 16);
            out[2] = static_cast<std::uint8_t>(word >> 8);
            out[3] = static_cast<std::uint8_t>(word);
            out += 4;
        }
    }
    // Both allocations fill whole 32-bit words.
}
static_assert(8 * kGreyReferenceBytes % 32 == 0 && 8 * kColourReferenceBytes % 32 == 0);

}  // namespace

bool ForwardTransform(const cv::Mat& samples, int colours, int y, int x,
                      BlockCoefficients& out) noexcept {
    out = BlockCoefficients{};
    if (!Fits(samples, colours, y, x)) {
        return false;
    }
    const int channels = samples.channels();
    std::int32_t luma[8][8];
    std::int32_t blue[4][4] = {};
    std::int32_t red[4][4] = {};
    if (colours == 1) {
        for (int m = 0; m < 8; ++m) {
            const std::uint8_t* row = samples.ptr<std::uint8_t>(y + m) + x * channels;
            for (int n = 0; n < 8; ++n) {
                luma[m][n] = Centre(row[n * channels]) - 128;
            }
        }
    } else {
        // 32-bit sums: the luma weights' sum of products is never negative,
        // so a plain shift rounds it as RoundShift does. The colour
        // differences are linear, so each 2 x 2 group's is taken once from
        // the group's sums of blue, green and red (the same integers as
        // summing the pixels' differences), with an offset that keeps them
        // positive (4 * 128 * 256, a multiple of 2^10), taken off after.
        std::int32_t sums[3][4][4] = {};
        for (int m = 0; m < 8; ++m) {
            const std::uint8_t* row = samples.ptr<std::uint8_t>(y + m) + x * channels;
            for (int n = 0; n < 8; ++n) {
                const std::uint8_t* pixel = row + n * channels;
                const std::int32_t b = Centre(pixel[0]);
                const std::int32_t g = Centre(pixel[1]);
                const std::int32_t r = Centre(pixel[2]);
                luma[m][n] = ((77 * r + 150 * g + 29 * b + 128) >> 8) - 128;
                sums[0][m / 2][n / 2] += b;
                sums[1][m / 2][n / 2] += g;
                sums[2][m / 2][n / 2] += r;
            }
        }
        constexpr std::int32_t kOffset = 4 * 128 * 256;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const std::int32_t b = sums[0][i][j];
                const std::int32_t g = sums[1][i][j];
                const std::int32_t r = sums[2][i][j];
                blue[i][j] = ((-43 * r - 85 * g + 128 * b + kOffset + 512) >> 10) - kOffset / 1024;
                red[i][j] = ((128 * r - 107 * g - 21 * b + kOffset + 512) >> 10) - kOffset / 1024;
            }
        }
    }
    Forward(kT8, luma, 11, out.luma);
    if (colours == 3) {
        Forward(kT4, blue, 10, out.blue);
        Forward(kT4, red, 10, out.red);
    }
    return true;
}

std::int32_t Quantise(const CoefficientCode& code, std::int32_t coefficient) noexcept {
    const int bits = FieldBits(code);
    if (bits == 0) {
        return 0;
    }
    const std::int64_t step = std::max<std::int64_t>(code.step, 1);
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    const std::int64_t magnitude = std::abs(std::int64_t{coefficient});
    std::int64_t k = 0;
    if (code.index == 0) {
        k = (magnitude + step / 2) / step;
    } else {
        // Nearest of the levels k (k + 2) step: past the midpoint between
        // level k and k + 1, (2 (k+1)^2 + 2 (k+1) - 1) step / 2, take k + 1.
        const std::int64_t most = coefficient < 0 ? half : half - 1;
        while (k < most && 2 * magnitude >= step * (2 * (k + 1) * (k + 1) + 2 * (k + 1) - 1)) {
            ++k;
        }
    }
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(coefficient < 0 ? -k : k, -half, half - 1));
}

std::int32_t Dequantise(const CoefficientCode& code, std::int32_t q) noexcept {
    const std::int64_t step = std::max<std::int64_t>(code.step, 1);
    // Past 2^16 every level is beyond the cap anyway.
    const std::int64_t k = std::min<std::int64_t>(std::abs(std::int64_t{q}), 1 << 16);
    const std::int64_t magnitude =
        std::min<std::int64_t>(code.index == 0 ? k * step : k * (k + 2) * step, kMostLevel);
    return static_cast<std::int32_t>(q < 0 ? -magnitude : magnitude);
}

void PackCoefficients(const BlockCoefficients& coefficients, const CoefficientCode* codes,
                      std::size_t count, std::uint8_t* out) noexcept {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += static_cast<std::size_t>(FieldBits(codes[i]));
    }
    // Fields go into a bit buffer, whole bytes out as they fill.
    std::uint64_t buffer = 0;
    int held = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CoefficientCode& code = codes[i];
        const int bits = FieldBits(code);
        if (bits == 0) {
            continue;
        }
        const std::int32_t* c = Slot(coefficients, code);
        const std::int64_t half = std::int64_t{1} << (bits - 1);
        const std::int64_t q = Quantise(code, c != nullptr ? *c : 0);
        const std::uint64_t number = static_cast<std::uint64_t>(q + half) & ((1ULL << bits) - 1);
        buffer = (buffer << bits) | number;
        held += bits;
        while (held >= 8) {
            held -= 8;
            out[at++] = static_cast<std::uint8_t>(buffer >> held);
        }
    }
    if (held > 0) {
        out[at++] = static_cast<std::uint8_t>(buffer << (8 - held));
    }
    std::fill(out + at, out + (total + 7) / 8, std::uint8_t{0});
}

void UnpackCoefficients(const std::uint8_t* in, const CoefficientCode* codes, std::size_t count,
                        BlockCoefficients& out) noexcept {
    out = BlockCoefficients{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CoefficientCode& code = codes[i];
        const int bits = FieldBits(code);
        std::uint32_t number = 0;
        for (int b = 0; b < bits; ++b, ++at) {
            number = (number << 1) | ((in[at / 8] >> (7 - at % 8)) & 1U);
        }
        std::int32_t* c = Slot(out, code);
        if (bits == 0 || c == nullptr) {
            continue;
        }
        const std::int64_t half = std::int64_t{1} << (bits - 1);
        *c = Dequantise(code, static_cast<std::int32_t>(std::int64_t{number} - half));
    }
}

void InverseTransform(const BlockCoefficients& coefficients, int colours, cv::Mat& out, int y,
                      int x) noexcept {
    if (!Fits(out, colours, y, x)) {
        return;
    }
    const int channels = out.channels();
    std::int64_t luma[8][8];
    Inverse(kT8, coefficients.luma, 19, luma);
    std::int64_t blue[4][4] = {};
    std::int64_t red[4][4] = {};
    if (colours == 3) {
        Inverse(kT4, coefficients.blue, 18, blue);
        Inverse(kT4, coefficients.red, 18, red);
    }
    for (int m = 0; m < 8; ++m) {
        std::uint8_t* row = out.ptr<std::uint8_t>(y + m) + x * channels;
        for (int n = 0; n < 8; ++n) {
            std::uint8_t* pixel = row + n * channels;
            const std::int64_t l = luma[m][n] + 128;
            if (colours == 1) {
                pixel[0] = Clamp255(l);
                continue;
            }
            const std::int64_t cb = blue[m / 2][n / 2];
            const std::int64_t cr = red[m / 2][n / 2];
            pixel[0] = Clamp255(l + RoundShift(454 * cb, 8));
            pixel[1] = Clamp255(l + RoundShift(-88 * cb - 183 * cr, 8));
            pixel[2] = Clamp255(l + RoundShift(359 * cr, 8));
        }
    }
}

Allocation FixedAllocation(int colours) noexcept {
    if (colours == 1) {
        return {kGreyCodes, std::size(kGreyCodes)};
    }
    if (colours == 3) {
        return {kColourCodes, std::size(kColourCodes)};
    }
    return {nullptr, 0};
}

void PackFixed(const BlockCoefficients& coefficients, int colours, std::uint8_t* out) noexcept {
    if (colours == 1) {
        PackFast<kGreyPlan>(coefficients, out);
    } else if (colours == 3) {
        PackFast<kColourPlan>(coefficients, out);
    }
}

}  // namespace coder

std::size_t ReferenceBytes(int colours) noexcept {
    return colours == 1 ? kGreyReferenceBytes : colours == 3 ? kColourReferenceBytes : 0;
}

void EncodeReference(const cv::Mat& samples, int colours, int y, int x,
                     std::uint8_t* out) noexcept {
    coder::BlockCoefficients coefficients;
    if (!coder::ForwardTransform(samples, colours, y, x, coefficients)) {
        std::fill(out, out + ReferenceBytes(colours), std::uint8_t{0});
        return;
    }
    coder::PackFixed(coefficients, colours, out);
}

void DecodeReference(const std::uint8_t* in, int colours, cv::Mat& out, int y, int x) noexcept {
    const coder::Allocation allocation = coder::FixedAllocation(colours);
    if (allocation.count == 0) {
        return;
    }
    coder::BlockCoefficients coefficients;
    coder::UnpackCoefficients(in, allocation.codes, allocation.count, coefficients);
    coder::InverseTransform(coefficients, colours, out, y, x);
}

}  // namespace lumisign::recovery
