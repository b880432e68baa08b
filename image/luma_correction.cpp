#include "image/luma_correction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
