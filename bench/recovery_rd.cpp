// Rate against distortion of the block reference on the photo corpus: for
// budgets of 24..64 bits a grey block and 128..256 bits a colour one, the PSNR
// of the rebuilt whole 8x8 cores against the photo, per photo and averaged.
//
// Each budget's allocation is derived here from the photos' coefficients: for
// every coefficient and number of bits, the quantiser step (its top level at
// some multiple, 0.5 to 14, of the coefficient's deviation) with the least
// squared error on the photos; then bits go one at a time (or two,
// where a single bit gains little) to the coefficient whose weighted error
// falls most per bit. The DC steps are fixed so that every level of a flat
// block stays in range. The rebuilt blocks come from the coder itself
// (PackCoefficients, UnpackCoefficients, InverseTransform); "held out" codes
// each photo with the allocation derived from the other photos, and "fixed"
// is the coder's own tables through EncodeReference and DecodeReference.
//
//   lumisign_recovery_rd [photo folder] [--table BITS]
// --table prints the allocation of that budget (derived from every photo) as
// the initialiser of a CoefficientCode table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "engine/recovery/reference_coder.h"

namespace lumisign::recovery::coder {
namespace {

constexpr int kMaxBits = 10;
constexpr int kSpreads = 36;
// Clamp range of a step choice, in deviations: 0.5 * 1.1^s, 0.5 .. 14.
double Spread(int s) {
    return 0.5 * std::pow(1.1, s);
}

// The largest |DC| of a flat block: 16 * the orthonormal DC of 126 (luma) and
// of the 4x4 colour differences' 126.
constexpr std::int64_t kLumaDcRange = 16 * 8 * 126;
constexpr std::int64_t kChromaDcRange = 16 * 4 * 126;

struct Photo {
    std::string name;
    cv::Mat image;
    std::vector<BlockCoefficients> blocks;
};

// Coefficients 0..63 luma, then 16 Cb, 16 Cr for colour.
struct Layout {
    int colours;
    int count() const { return colours == 1 ? 64 : 96; }
    static Plane PlaneOf(int i) {
        return i < 64 ? Plane::kLuma : i < 80 ? Plane::kBlue : Plane::kRed;
    }
    static int IndexOf(int i) { return i < 64 ? i : (i - 64) % 16; }
    static bool IsDc(int i) { return IndexOf(i) == 0; }
    // Squared error in R, G and B of a unit error in the coefficient: luma
    // reaches all three; a 4x4 difference sample covers four pixels, then
    // 1.772 (Cb) into B and 0.344 into G, 1.402 (Cr) into R and 0.714 into G.
    double Weight(int i) const {
        if (colours == 1) {
            return 1.0;
        }
        switch (PlaneOf(i)) {
            case Plane::kLuma:
                return 3.0;
            case Plane::kBlue:
                return 4.0 * (1.772 * 1.772 + 0.344136 * 0.344136);
            case Plane::kRed:
                return 4.0 * (1.402 * 1.402 + 0.714136 * 0.714136);
        }
        return 0.0;
    }
};

std::int32_t Coefficient(const BlockCoefficients& b, int i) {
    return i < 64 ? b.luma[i] : i < 80 ? b.blue[i - 64] : b.red[i - 80];
}

int DcStep(int i, int bits) {
    const std::int64_t range = Layout::PlaneOf(i) == Plane::kLuma ? kLumaDcRange : kChromaDcRange;
    const std::int64_t levels = (std::int64_t{1} << bits) - 1;
    // (2^(b-1) - 1/2) * step >= range: the top level's half step reaches it.
    return static_cast<int>((2 * range + levels - 1) / levels);
}

int StepFor(int i, int bits, int spread, double deviation) {
    if (Layout::IsDc(i)) {
        return DcStep(i, bits);
    }
    // The top level, k (k + 2) steps at k = 2^(bits-1), at the clamp range.
    const double top = std::ldexp(1.0, bits - 1);
    const double step = Spread(spread) * deviation / (top * (top + 2));
    return static_cast<int>(std::clamp(std::lround(step), 1L, 65535L));
}

CoefficientCode CodeFor(int i, int bits, int spread, double deviation) {
    return {Layout::PlaneOf(i), static_cast<std::uint8_t>(Layout::IndexOf(i)),
            static_cast<std::uint8_t>(bits),
            static_cast<std::uint16_t>(bits == 0 ? 1 : StepFor(i, bits, spread, deviation))};
}

// Squared coefficient errors of every photo for every coefficient, bit count
// and step choice; bit count 0 is the coefficient's own square.
class Statistics {
  public:
    Statistics(const std::vector<Photo>& photos, Layout layout)
        : layout_(layout), photos_(photos.size()), deviation_(layout.count(), 0.0) {
        const int count = layout.count();
        sse_.assign(photos_ * count * (kMaxBits + 1) * kSpreads, 0.0);
        double blocks = 0;
        for (const Photo& p : photos) {
            for (const BlockCoefficients& b : p.blocks) {
                for (int i = 0; i < count; ++i) {
                    const double c = Coefficient(b, i);
                    deviation_[i] += c * c;
                }
            }
            blocks += static_cast<double>(p.blocks.size());
        }
        for (double& d : deviation_) {
            d = std::sqrt(d / blocks);  // about zero, the quantiser's centre
        }
        for (std::size_t p = 0; p < photos_; ++p) {
            for (int i = 0; i < count; ++i) {
                for (int bits = 0; bits <= kMaxBits; ++bits) {
                    for (int s = 0; s < kSpreads; ++s) {
                        double sum = 0;
                        const CoefficientCode code = CodeFor(i, bits, s, deviation_[i]);
                        for (const BlockCoefficients& b : photos[p].blocks) {
                            const std::int32_t c = Coefficient(b, i);
                            const double e = static_cast<double>(
                                bits == 0 ? c : c - Dequantise(code, Quantise(code, c)));
                            sum += e * e;
                        }
                        sse_[Slot(p, i, bits, s)] = sum;
                        if (bits == 0 || Layout::IsDc(i)) {
                            for (int rest = s + 1; rest < kSpreads; ++rest) {
                                sse_[Slot(p, i, bits, rest)] = sum;
                            }
                            break;
                        }
                    }
                }
            }
        }
    }

    double Deviation(int i) const { return deviation_[i]; }

    // The allocation of `budget` bits over the photos marked in `use`.
    std::vector<CoefficientCode> Allocate(const std::vector<bool>& use, int budget) const {
        const int count = layout_.count();
        std::vector<double> error(count * (kMaxBits + 1));
        std::vector<int> spread(count * (kMaxBits + 1), 0);
        for (int i = 0; i < count; ++i) {
            for (int bits = 0; bits <= kMaxBits; ++bits) {
                double best = 0;
                for (int s = 0; s < kSpreads; ++s) {
                    double sum = 0;
                    for (std::size_t p = 0; p < photos_; ++p) {
                        if (use[p]) {
                            sum += sse_[Slot(p, i, bits, s)];
                        }
                    }
                    if (s == 0 || sum < best) {
                        best = sum;
                        spread[i * (kMaxBits + 1) + bits] = s;
                    }
                }
                error[i * (kMaxBits + 1) + bits] = best * layout_.Weight(i);
            }
        }
        std::vector<int> given(count, 0);
        int left = budget;
        while (left > 0) {
            int choice = -1;
            int size = 0;
            double gain = 0;
            for (int i = 0; i < count; ++i) {
                for (int more = 1; more <= 2 && more <= left; ++more) {
                    const int to = given[i] + more;
                    if (to > kMaxBits) {
                        break;
                    }
                    const double g =
                        (error[i * (kMaxBits + 1) + given[i]] - error[i * (kMaxBits + 1) + to]) /
                        more;
                    if (g > gain) {
                        gain = g;
                        choice = i;
                        size = more;
                    }
                }
            }
            if (choice < 0) {
                break;
            }
            given[choice] += size;
            left -= size;
        }
        std::vector<CoefficientCode> codes;
        for (const int i : Order()) {
            if (given[i] == 0) {
                continue;
            }
            codes.push_back(
                CodeFor(i, given[i], spread[i * (kMaxBits + 1) + given[i]], deviation_[i]));
        }
        return codes;
    }

  private:
    std::size_t Slot(std::size_t p, int i, int bits, int s) const {
        return ((p * layout_.count() + i) * (kMaxBits + 1) + bits) * kSpreads + s;
    }

    // Planes in turn, each in zig-zag order.
    std::vector<int> Order() const {
        std::vector<int> order;
        const auto zigzag = [&order](int n, int base) {
            for (int d = 0; d < 2 * n - 1; ++d) {
                for (int k = 0; k <= d; ++k) {
                    const int u = d % 2 == 0 ? d - k : k;  // rows go up on even diagonals
                    const int v = d - u;
                    if (u < n && v < n) {
                        order.push_back(base + u * n + v);
                    }
                }
            }
        };
        zigzag(8, 0);
        if (layout_.colours == 3) {
            zigzag(4, 64);
            zigzag(4, 80);
        }
        return order;
    }

    Layout layout_;
    std::size_t photos_;
    std::vector<double> deviation_;
    std::vector<double> sse_;
};

// PSNR over the whole 8x8 cores.
double CorePsnr(const cv::Mat& image, const cv::Mat& rebuilt, int colours) {
    const cv::Rect cores(0, 0, image.cols / 8 * 8, image.rows / 8 * 8);
    cv::Mat a;
    cv::Mat b;
    image(cores).convertTo(a, CV_64F);
    rebuilt(cores).convertTo(b, CV_64F);
    const double sse = cv::norm(a, b, cv::NORM_L2SQR);
    const double mse = sse / static_cast<double>(cores.area() * colours);
    return 10.0 * std::log10(255.0 * 255.0 / std::max(mse, 1e-12));
}

// PSNR of the photo's whole cores rebuilt from their references under codes.
double Psnr(const Photo& photo, int colours, const std::vector<CoefficientCode>& codes) {
    int total = 0;
    for (const CoefficientCode& c : codes) {
        total += c.bits;
    }
    std::vector<std::uint8_t> bytes((total + 7) / 8);
    cv::Mat rebuilt = photo.image.clone();
    std::size_t k = 0;
    for (int y = 0; y + 8 <= photo.image.rows; y += 8) {
        for (int x = 0; x + 8 <= photo.image.cols; x += 8, ++k) {
            BlockCoefficients back;
            PackCoefficients(photo.blocks[k], codes.data(), codes.size(), bytes.data());
            UnpackCoefficients(bytes.data(), codes.data(), codes.size(), back);
            InverseTransform(back, colours, rebuilt, y, x);
        }
    }
    return CorePsnr(photo.image, rebuilt, colours);
}

// The same through EncodeReference and DecodeReference, the fixed tables.
double FixedPsnr(const Photo& photo, int colours) {
    std::vector<std::uint8_t> bytes(ReferenceBytes(colours));
    cv::Mat rebuilt = photo.image.clone();
    for (int y = 0; y + 8 <= photo.image.rows; y += 8) {
        for (int x = 0; x + 8 <= photo.image.cols; x += 8) {
            EncodeReference(photo.image, colours, y, x, bytes.data());
            DecodeReference(bytes.data(), colours, rebuilt, y, x);
        }
    }
    return CorePsnr(photo.image, rebuilt, colours);
}

std::vector<Photo> LoadPhotos(const std::string& folder, int colours) {
    std::vector<cv::String> files;
    cv::glob(folder + "/*.png", files, false);
    std::sort(files.begin(), files.end());
    std::vector<Photo> photos;
    for (const cv::String& file : files) {
        const cv::Mat stored = cv::imread(file, cv::IMREAD_UNCHANGED);
        if (stored.empty() || (colours == 3 && stored.channels() < 3)) {
            continue;  // colour budgets are measured on colour photos only
        }
        Photo p;
        p.name = file.substr(file.find_last_of('/') + 1);
        p.name = p.name.substr(0, p.name.rfind('.'));
        p.image = cv::imread(file, colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
        for (int y = 0; y + 8 <= p.image.rows; y += 8) {
            for (int x = 0; x + 8 <= p.image.cols; x += 8) {
                BlockCoefficients b;
                ForwardTransform(p.image, colours, y, x, b);
                p.blocks.push_back(b);
            }
        }
        photos.push_back(std::move(p));
    }
    return photos;
}

void PrintTable(const std::vector<CoefficientCode>& codes, const Statistics& stats) {
    static const char* const kPlanes[] = {"kLuma", "kBlue", "kRed"};
    for (const CoefficientCode& c : codes) {
        const int plane = static_cast<int>(c.plane);
        const int i = plane == 0 ? c.index : 48 + 16 * plane + c.index;
        std::printf("    {Plane::%s, %d, %d, %d},  // deviation %.1f\n", kPlanes[plane], c.index,
                    c.bits, c.step, stats.Deviation(i));
    }
}

void Curve(const std::vector<Photo>& photos, int colours, const std::vector<int>& budgets,
           int tableBudget) {
    const Statistics stats(photos, Layout{colours});
    std::printf("\n%s, PSNR in dB of the rebuilt whole cores\n%6s",
                colours == 1 ? "grey" : "colour", "bits");
    for (const Photo& p : photos) {
        std::printf(" %10.10s", p.name.c_str());
    }
    std::printf(" %8s %9s\n", "mean", "held out");
    const std::vector<bool> all(photos.size(), true);
    for (const int budget : budgets) {
        const std::vector<CoefficientCode> codes = stats.Allocate(all, budget);
        std::printf("%6d", budget);
        double sum = 0;
        double heldOut = 0;
        for (std::size_t p = 0; p < photos.size(); ++p) {
            const double psnr = Psnr(photos[p], colours, codes);
            sum += psnr;
            std::printf(" %10.2f", psnr);
            std::vector<bool> others = all;
            others[p] = false;
            heldOut += Psnr(photos[p], colours, stats.Allocate(others, budget));
        }
        const double n = static_cast<double>(photos.size());
        std::printf(" %8.2f %9.2f\n", sum / n, heldOut / n);
        if (budget == static_cast<int>(8 * ReferenceBytes(colours))) {
            std::printf("%6s", "fixed");
            double fixed = 0;
            for (const Photo& p : photos) {
                const double psnr = FixedPsnr(p, colours);
                fixed += psnr;
                std::printf(" %10.2f", psnr);
            }
            std::printf(" %8.2f\n", fixed / n);
        }
        if (budget == tableBudget) {
            std::printf("allocation of %d bits:\n", budget);
            PrintTable(codes, stats);
        }
    }
}

}  // namespace
}  // namespace lumisign::recovery::coder

int main(int argc, char** argv) {
    using namespace lumisign::recovery::coder;
    std::string folder = LUMISIGN_PHOTO_DIR;
    int tableBudget = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0 && i + 1 < argc) {
            tableBudget = std::atoi(argv[++i]);
        } else {
            folder = argv[i];
        }
    }
    const std::vector<Photo> grey = LoadPhotos(folder, 1);
    const std::vector<Photo> colour = LoadPhotos(folder, 3);
    if (grey.size() < 2 || colour.size() < 2) {
        std::fprintf(stderr, "fewer than two photos below %s\n", folder.c_str());
        return 1;
    }
    Curve(grey, 1, {24, 32, 40, 48, 64}, tableBudget);
    Curve(colour, 3, {128, 160, 192, 224, 256}, tableBudget);
    return 0;
}
