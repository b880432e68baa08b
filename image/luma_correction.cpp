#include "image/luma_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <opencv2/core/hal/intrin.hpp>

#include "base/row_splitter.h"
#include "image/guarded.h"

namespace lumisign {

namespace {

constexpr int kWeight[3] = {1868, 9617, 4899};  // blue, green, red; they add up to 1 << 14
constexpr int kHalf = 1 << 13;

int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
int CeilDiv(int a, int b) {
    return -FloorDiv(-a, b);
}

// The point of {w·c = level} ∩ [0, 255]^3 nearest to o: clamp(o + λw) for the
// λ that reaches the level (w·clamp(o + λw) grows with λ).
void ProjectOntoLevel(const double o[3], double level, double p[3]) {
    double low = -1.0;
    double high = 1.0;
    for (int step = 0; step < 64; ++step) {
        const double lambda = 0.5 * (low + high);
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            sum += kWeight[k] * std::clamp(o[k] + lambda * kWeight[k], 0.0, 255.0);
        }
        (sum < level ? low : high) = lambda;
    }
    for (int k = 0; k < 3; ++k) {
        p[k] = std::clamp(o[k] + high * kWeight[k], 0.0, 255.0);
    }
}

// ProjectOntoLevel without the search: w·clamp(o + λw) is linear in λ
// between the values where a coordinate reaches its bound (255 going up, 0
// going down), so λ is solved on the piece that holds the level. The point
// is the bisection's to within about 1e-15, and the window rounds it the same
// way: no coordinate of a projection is that close to a half-integer or to a
// window edge for any colour within three levels of its luma (checked over
// every colour of the cube and every such target).
void ProjectOntoLevelExactly(const int o[3], int sum, int level, double p[3]) {
    const bool up = level > sum;
    double reach[3];  // the λ at which each coordinate reaches its bound
    int order[3] = {0, 1, 2};
    for (int k = 0; k < 3; ++k) {
        reach[k] = double((up ? 255 : 0) - o[k]) / kWeight[k];
    }
    std::sort(order, order + 3,
              [&](int a, int b) { return std::fabs(reach[a]) < std::fabs(reach[b]); });
    double slope = 0.0;
    for (int k = 0; k < 3; ++k) {
        slope += double(kWeight[k]) * kWeight[k];
    }
    double lambda = 0.0;
    double value = sum;
    for (int i = 0; i < 3; ++i) {
        const int k = order[i];
        const double atBound = value + (reach[k] - lambda) * slope;
        if (up ? atBound >= level : atBound <= level) {
            break;
        }
        value = atBound;
        lambda = reach[k];
        slope -= double(kWeight[k]) * kWeight[k];
    }
    if (slope > 0.0) {
        lambda += (level - value) / slope;
    }
    for (int k = 0; k < 3; ++k) {
        p[k] = std::clamp(o[k] + lambda * kWeight[k], 0.0, 255.0);
    }
}

struct Search {
    const int* o;  // the colour to stay near
    int lo;        // w·c must lie in [lo, hi]
    int hi;
    int best[3];
    long bestDistance;

    // For each green and red of the window, the blue nearest o's that keeps
    // w·c in the slab; blue has the smallest weight, so its range is widest.
    void Window(int g0, int g1, int r0, int r1) {
        for (int g = std::max(g0, 0); g <= std::min(g1, 255); ++g) {
            for (int r = std::max(r0, 0); r <= std::min(r1, 255); ++r) {
                const int rest = g * kWeight[1] + r * kWeight[2];
                const int b0 = std::max(CeilDiv(lo - rest, kWeight[0]), 0);
                const int b1 = std::min(FloorDiv(hi - rest, kWeight[0]), 255);
                if (b0 > b1) {
                    continue;
                }
                const int b = std::clamp(o[0], b0, b1);
                const long d = long(b - o[0]) * (b - o[0]) + long(g - o[1]) * (g - o[1]) +
                               long(r - o[2]) * (r - o[2]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best[0] = b;
                    best[1] = g;
                    best[2] = r;
                }
            }
        }
    }
};

void CorrectRows(const IplImage& original, const BMAT& luma, IplImage& merged, int from, int to) {
    LumaCorrector corrector;
    for (int i = from; i < to; ++i) {
        const auto* src = reinterpret_cast<const unsigned char*>(original.imageData) +
                          static_cast<size_t>(i) * original.widthStep;
        auto* dst = reinterpret_cast<unsigned char*>(merged.imageData) +
                    static_cast<size_t>(i) * merged.widthStep;
        const unsigned char* target = luma.data[i];
        for (int j = 0; j < merged.width; ++j) {
            unsigned char* px = dst + 3 * j;
            if (LumaOf(px[0], px[1], px[2]) != target[j]) {
                corrector.Nearest(src + 3 * j, target[j], px);
            }
        }
    }
}

// OpenCV 4.6's 8-bit YCrCb conversions, both ways, in 14-bit fixed point.
constexpr int kRedToCr = 11682;
constexpr int kBlueToCb = 9241;
constexpr int kCrToRed = 22987;
constexpr int kCbToGreen = -5636;
constexpr int kCrToGreen = -11698;
constexpr int kCbToBlue = 29049;
constexpr int kChromaOffset = (128 << 14) + kHalf;  // the chroma's 128, and rounding

int Saturate(int value) {
    return std::clamp(value, 0, 255);
}

void MergePixel(const unsigned char* bgr, int luma, unsigned char* out) {
    const int own = LumaOf(bgr[0], bgr[1], bgr[2]);
    const int cr = Saturate(((bgr[2] - own) * kRedToCr + kChromaOffset) >> 14) - 128;
    const int cb = Saturate(((bgr[0] - own) * kBlueToCb + kChromaOffset) >> 14) - 128;
    out[0] = static_cast<unsigned char>(Saturate(luma + ((cb * kCbToBlue + kHalf) >> 14)));
    out[1] = static_cast<unsigned char>(
        Saturate(luma + ((cb * kCbToGreen + cr * kCrToGreen + kHalf) >> 14)));
    out[2] = static_cast<unsigned char>(Saturate(luma + ((cr * kCrToRed + kHalf) >> 14)));
}

#if CV_SIMD128
// Eight pixels at a time in 16-bit lanes; each product sum is one pmaddwd of
// two zipped lanes against a pair of weights, so the 32-bit sums are exact.
struct Weights {
    cv::v_int16x8 pair;
    explicit Weights(int first, int second)
        : pair(static_cast<short>(first), static_cast<short>(second), static_cast<short>(first),
               static_cast<short>(second), static_cast<short>(first), static_cast<short>(second),
               static_cast<short>(first), static_cast<short>(second)) {}
};

// (a·w0 + b·w1) >> 14, lane by lane.
cv::v_int16x8 Descale(const cv::v_int16x8& a, const cv::v_int16x8& b, const Weights& ab) {
    cv::v_int16x8 ab0, ab1;
    cv::v_zip(a, b, ab0, ab1);
    return cv::v_pack(cv::v_shr<14>(cv::v_dotprod(ab0, ab.pair)),
                      cv::v_shr<14>(cv::v_dotprod(ab1, ab.pair)));
}

// (a·w0 + b·w1 + c·w2 + d·w3) >> 14, lane by lane.
cv::v_int16x8 Descale(const cv::v_int16x8& a, const cv::v_int16x8& b, const Weights& ab,
                      const cv::v_int16x8& c, const cv::v_int16x8& d, const Weights& cd) {
    cv::v_int16x8 ab0, ab1, cd0, cd1;
    cv::v_zip(a, b, ab0, ab1);
    cv::v_zip(c, d, cd0, cd1);
    const cv::v_int32x4 low = cv::v_dotprod(ab0, ab.pair) + cv::v_dotprod(cd0, cd.pair);
    const cv::v_int32x4 high = cv::v_dotprod(ab1, ab.pair) + cv::v_dotprod(cd1, cd.pair);
    return cv::v_pack(cv::v_shr<14>(low), cv::v_shr<14>(high));
}

struct Lanes {
    cv::v_int16x8 one = cv::v_setall_s16(1);
    cv::v_int16x8 zero = cv::v_setall_s16(0);
    cv::v_int16x8 top = cv::v_setall_s16(255);
    cv::v_int16x8 middle = cv::v_setall_s16(128);
    // The chroma offset as a lane of 257 against a weight of 8192.
    cv::v_int16x8 offset = cv::v_setall_s16(kChromaOffset / (1 << 13));
    Weights blueGreen{kWeight[0], kWeight[1]};
    Weights redRound{kWeight[2], kHalf};
    Weights toCr{kRedToCr, 1 << 13};
    Weights toCb{kBlueToCb, 1 << 13};
    Weights toBlue{kCbToBlue, kHalf};
    Weights toGreen{kCbToGreen, kCrToGreen};
    Weights round{kHalf, 0};
    Weights toRed{kCrToRed, kHalf};

    cv::v_int16x8 Luma(const cv::v_int16x8& b, const cv::v_int16x8& g,
                       const cv::v_int16x8& r) const {
        return Descale(b, g, blueGreen, r, one, redRound);
    }
    cv::v_int16x8 Clamp(const cv::v_int16x8& v) const { return cv::v_max(cv::v_min(v, top), zero); }
    // MergePixel for eight pixels.
    void Merge(const cv::v_int16x8& b, const cv::v_int16x8& g, const cv::v_int16x8& r,
               const cv::v_int16x8& y, cv::v_int16x8* mb, cv::v_int16x8* mg,
               cv::v_int16x8* mr) const {
        const cv::v_int16x8 own = Luma(b, g, r);
        const cv::v_int16x8 cr = Clamp(Descale(r - own, offset, toCr)) - middle;
        const cv::v_int16x8 cb = Clamp(Descale(b - own, offset, toCb)) - middle;
        *mb = Clamp(y + Descale(cb, one, toBlue));
        *mg = Clamp(y + Descale(cb, cr, toGreen, one, zero, round));
        *mr = Clamp(y + Descale(cr, one, toRed));
    }
};

void Widen(const cv::v_uint8x16& v, cv::v_int16x8* low, cv::v_int16x8* high) {
    cv::v_uint16x8 l, h;
    cv::v_expand(v, l, h);
    *low = cv::v_reinterpret_as_s16(l);
    *high = cv::v_reinterpret_as_s16(h);
}

cv::v_uint8x16 Narrow(const cv::v_int16x8& low, const cv::v_int16x8& high) {
    return cv::v_pack_u(low, high);
}
#endif

bool Fits(const IplImage* original, const BMAT* luma, const IplImage* merged) {
    return original != nullptr && luma != nullptr && luma->data != nullptr && merged != nullptr &&
           original->nChannels == 3 && merged->nChannels == 3 && original->depth == IPL_DEPTH_8U &&
           merged->depth == IPL_DEPTH_8U && original->width == merged->width &&
           original->height == merged->height && luma->rows >= merged->height &&
           luma->cols >= merged->width;
}

// The search, with the projection onto the slab's near face made by project.
template <typename Project>
void NearestWith(const unsigned char bgr[3], int target, unsigned char out[3], Project&& project) {
    const int o[3] = {bgr[0], bgr[1], bgr[2]};
    target = std::clamp(target, 0, 255);
    if (LumaOf(o[0], o[1], o[2]) == target) {
        std::copy(bgr, bgr + 3, out);
        return;
    }
    // LumaOf(c) == target exactly when w·c lies in [lo, hi].
    const int lo = (target << 14) - kHalf;
    const int hi = lo + (1 << 14) - 1;
    Search search{o, lo, hi, {target, target, target}, 0};
    search.bestDistance = long(target - o[0]) * (target - o[0]) +
                          long(target - o[1]) * (target - o[1]) +
                          long(target - o[2]) * (target - o[2]);

    const double od[3] = {double(o[0]), double(o[1]), double(o[2])};
    const int sum = o[0] * kWeight[0] + o[1] * kWeight[1] + o[2] * kWeight[2];
    double p[3];
    project(o, od, sum, sum < lo ? lo : hi, p);
    const int pg = static_cast<int>(std::lround(p[1]));
    const int pr = static_cast<int>(std::lround(p[2]));
    search.Window(pg - 1, pg + 1, pr - 1, pr + 1);

    // p is the nearest point of the (convex) slab within the cube, so any c
    // of the slab has |c - o|² ≥ |p - o|² + |c - p|²: a better colour lies
    // within sqrt(best - |p - o|²) of p.
    double toP = 0.0;
    for (int k = 0; k < 3; ++k) {
        toP += (p[k] - od[k]) * (p[k] - od[k]);
    }
    const double reach = std::sqrt(std::max(0.0, double(search.bestDistance) - toP)) + 1e-9;
    const int g0 = static_cast<int>(std::ceil(p[1] - reach));
    const int g1 = static_cast<int>(std::floor(p[1] + reach));
    const int r0 = static_cast<int>(std::ceil(p[2] - reach));
    const int r1 = static_cast<int>(std::floor(p[2] + reach));
    if (g0 < pg - 1 || g1 > pg + 1 || r0 < pr - 1 || r1 > pr + 1) {
        search.Window(g0, g1, r0, r1);
    }
    for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<unsigned char>(search.best[k]);
    }
}

}  // namespace

void NearestColourWithLuma(const unsigned char bgr[3], int target, unsigned char out[3]) {
    NearestWith(bgr, target, out, [](const int*, const double* od, int, int level, double* p) {
        ProjectOntoLevel(od, level, p);
    });
}

void LumaCorrector::Nearest(const unsigned char bgr[3], int target, unsigned char out[3]) {
    target = std::clamp(target, 0, 255);
    if (memo_.empty()) {
        memo_.assign(kMemoSlots, 0);
    }
    const std::uint32_t key = static_cast<std::uint32_t>(target) << 24 |
                              static_cast<std::uint32_t>(bgr[2]) << 16 |
                              static_cast<std::uint32_t>(bgr[1]) << 8 | bgr[0];
    // Fibonacci hashing: neighbouring colours land far apart.
    std::uint64_t& slot = memo_[(key * 2654435769u) >> (32 - kMemoBits)];
    // A slot holds the key, a bit that says it is in use, and the answer.
    constexpr std::uint64_t kUsed = std::uint64_t{1} << 24;
    constexpr std::uint64_t kKeyAndUsed = ~std::uint64_t{0xFFFFFFFF} | kUsed;
    const std::uint64_t tag = static_cast<std::uint64_t>(key) << 32 | kUsed;
    if ((slot & kKeyAndUsed) == tag) {
        out[0] = static_cast<unsigned char>(slot);
        out[1] = static_cast<unsigned char>(slot >> 8);
        out[2] = static_cast<unsigned char>(slot >> 16);
        return;
    }
    const int from = LumaOf(bgr[0], bgr[1], bgr[2]);
    if (target >= from - kExactLevels && target <= from + kExactLevels) {
        NearestWith(bgr, target, out,
                    [](const int* o, const double*, int sum, int level, double* p) {
                        ProjectOntoLevelExactly(o, sum, level, p);
                    });
    } else {
        NearestColourWithLuma(bgr, target, out);
    }
    slot = tag | static_cast<std::uint64_t>(out[2]) << 16 |
           static_cast<std::uint64_t>(out[1]) << 8 | out[0];
}

void LumaRow(const unsigned char* bgr, int cols, unsigned char* luma) {
    LumaRow(bgr, cols, 3, true, luma);
}

void LumaRow(const unsigned char* pixels, int cols, int channels, bool bgr, unsigned char* luma) {
    int j = 0;
    const int blue = bgr ? 0 : 2;
#if CV_SIMD128
    const Lanes lanes;
    for (; j + 16 <= cols; j += 16) {
        cv::v_uint8x16 first, second, third, fourth;
        if (channels == 4) {
            cv::v_load_deinterleave(pixels + 4 * j, first, second, third, fourth);
        } else {
            cv::v_load_deinterleave(pixels + 3 * j, first, second, third);
        }
        cv::v_int16x8 b0, b1, g0, g1, r0, r1;
        Widen(bgr ? first : third, &b0, &b1);
        Widen(second, &g0, &g1);
        Widen(bgr ? third : first, &r0, &r1);
        cv::v_store(luma + j, Narrow(lanes.Luma(b0, g0, r0), lanes.Luma(b1, g1, r1)));
    }
#endif
    for (; j < cols; ++j) {
        const unsigned char* px = pixels + static_cast<std::size_t>(channels) * j;
        luma[j] = static_cast<unsigned char>(LumaOf(px[blue], px[1], px[2 - blue]));
    }
}

namespace {

// MergeRow, and with a corrector the correction too.
void Merge(const unsigned char* bgr, const unsigned char* luma, int cols, LumaCorrector* corrector,
           unsigned char* out) {
    int j = 0;
#if CV_SIMD128
    const Lanes lanes;
    for (; j + 16 <= cols; j += 16) {
        cv::v_uint8x16 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * j, b, g, r);
        const cv::v_uint8x16 y = cv::v_load(luma + j);
        cv::v_int16x8 b0, b1, g0, g1, r0, r1, y0, y1;
        Widen(b, &b0, &b1);
        Widen(g, &g0, &g1);
        Widen(r, &r0, &r1);
        Widen(y, &y0, &y1);
        cv::v_int16x8 mb0, mg0, mr0, mb1, mg1, mr1;
        lanes.Merge(b0, g0, r0, y0, &mb0, &mg0, &mr0);
        lanes.Merge(b1, g1, r1, y1, &mb1, &mg1, &mr1);
        bool missed = false;
        if (corrector != nullptr) {
            const cv::v_uint8x16 again =
                Narrow(lanes.Luma(mb0, mg0, mr0), lanes.Luma(mb1, mg1, mr1));
            missed = cv::v_check_any(again != y);
        }
        if (!missed) {
            cv::v_store_interleave(out + 3 * j, Narrow(mb0, mb1), Narrow(mg0, mg1),
                                   Narrow(mr0, mr1));
            continue;
        }
        // Rare: the originals are kept aside, since out may be bgr.
        unsigned char original[48];
        std::memcpy(original, bgr + 3 * j, sizeof original);
        unsigned char* px = out + 3 * j;
        cv::v_store_interleave(px, Narrow(mb0, mb1), Narrow(mg0, mg1), Narrow(mr0, mr1));
        for (int k = 0; k < 16; ++k, px += 3) {
            if (LumaOf(px[0], px[1], px[2]) != luma[j + k]) {
                corrector->Nearest(original + 3 * k, luma[j + k], px);
            }
        }
    }
#endif
    for (; j < cols; ++j) {
        unsigned char merged[3];
        MergePixel(bgr + 3 * j, luma[j], merged);
        if (corrector != nullptr && LumaOf(merged[0], merged[1], merged[2]) != luma[j]) {
            corrector->Nearest(bgr + 3 * j, luma[j], merged);
        }
        std::memcpy(out + 3 * j, merged, 3);
    }
}

}  // namespace

void MergeRow(const unsigned char* bgr, const unsigned char* luma, int cols, unsigned char* out) {
    Merge(bgr, luma, cols, nullptr, out);
}

void MergeCorrectedRow(const unsigned char* bgr, const unsigned char* luma, int cols,
                       LumaCorrector* corrector, unsigned char* out) {
    Merge(bgr, luma, cols, corrector, out);
}

void CorrectLuma(const IplImage* original, const BMAT* luma, IplImage* merged) {
    if (!Fits(original, luma, merged)) {
        return;
    }
    Guarded(false, [&] {
        // The rows are independent, so large images split them over two threads.
        SplitRows(merged->height, 1LL * merged->height * merged->width,
                  [&](int from, int to) { CorrectRows(*original, *luma, *merged, from, to); });
        return true;
    });
}

}  // namespace lumisign
