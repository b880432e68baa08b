// Self-recovery on the project's photos: each signed with the recovery
// payload, altered as a region pasted from another photo, as scattered blocks
// and as a copy-move within the photo, at 10 % to 70 % of its blocks; then
// checked and restored. Prints the marked picture's PSNR against the
// original, and for each case the blocks rebuilt and not and the rebuilt
// blocks' PSNR against the signed picture. Target at 10, 25 and 40 % for
// colour, 10 and 25 % for grey: every altered block rebuilt; exit status 1
// when it is missed. The PSNRs are
// shown against the levels once aimed at (>= 34 dB colour, >= 28 dB grey,
// the marked picture >= 44 dB), which the format's references of one size
// for every block, and the marking's two low bits on saturated samples,
// cannot reach on every photo (BENCHMARKS.md, "Self-recovery").
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/image_bands.h"
#include "engine/keyed/keyed_pipeline.h"
#include "engine/keyed/keyed_scheme.h"
#include "engine/recovery/restore.h"

namespace {

using namespace lumisign;

enum class Pattern { kPasted, kScattered, kCopyMove };
const char* PatternName(Pattern p) {
    return p == Pattern::kPasted      ? "pasted region"
           : p == Pattern::kScattered ? "scattered"
                                      : "copy-move";
}

// A fixed key makes the signed pictures, and so the table, repeatable from run to run.
keyed::SecretKey Key() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        bytes[n] = static_cast<std::uint8_t>(n * 37 + 11);
    }
    return keyed::SecretKey(bytes);
}

// squared is the sum of squared differences and samples counts every channel of every pixel. One
// 8x8 colour block has 192 samples; a sum of 19200 is a mean of 100 and gives about 28.1 dB. The
// value 99 stands for no difference, where the division would fail, and also results when no block
// was rebuilt.
double Psnr(double squared, long long samples) {
    return squared <= 0 ? 99.0
                        : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squared);
}

// Alters share of the whole blocks: a centred region, scattered blocks, or
// a region copied from the photo's top-left corner.
void Alter(cv::Mat& image, Pattern pattern, double share, const cv::Mat& other) {
    // Partial blocks at the right and bottom edges are neither counted nor altered. A 512x512
    // photo has 64x64 = 4096 blocks, so a share of 0.10 asks for 409.
    const int blockRows = image.rows / 8;
    const int blockCols = image.cols / 8;
    const int wanted = static_cast<int>(share * blockRows * blockCols);
    if (pattern == Pattern::kScattered) {
        // The seed depends on the share alone, so photos of equal size get the same blocks in
        // every run.
        cv::RNG rng(static_cast<std::uint64_t>(share * 1000) + 7);
        std::vector<int> order(static_cast<std::size_t>(blockRows * blockCols));
        for (std::size_t n = 0; n < order.size(); ++n) {
            order[n] = static_cast<int>(n);
        }
        // Taking the first entries of a shuffled list of all blocks guarantees that no block is
        // picked twice.
        cv::randShuffle(order, 1.0, &rng);
        for (int n = 0; n < wanted; ++n) {
            const int b = order[static_cast<std::size_t>(n)];
            // Turns a block number into pixels: with 64 blocks to a row, block 130 is column 2,
            // row 2, at (16, 16).
            const cv::Rect block(b % blockCols * 8, b / blockCols * 8, 8, 8);
            other(block).copyTo(image(block));
        }
        return;
    }
    // Gives the region roughly the picture's proportions, at least one block and at most the full
    // width. Rounding down can leave it short of the request: 409 blocks in a 64x64 grid become 20
    // by 20, which is 400.
    const int cols =
        std::min(blockCols, std::max(1, static_cast<int>(std::sqrt(static_cast<double>(wanted) *
                                                                   blockCols / blockRows))));
    const int rows = std::min(blockRows, std::max(1, wanted / cols));
    // Halving in whole blocks before multiplying by 8 keeps the region on the block grid: (64 -
    // 20) / 2 * 8 = 176.
    const cv::Rect region((blockCols - cols) / 2 * 8, (blockRows - rows) / 2 * 8, cols * 8,
                          rows * 8);
    if (pattern == Pattern::kPasted) {
        other(region).copyTo(image(region));
    } else {
        // Shifted by a third of the picture: source and target overlap only
        // where the region is large.
        const cv::Rect from((region.x + image.cols / 3 / 8 * 8) %
                                std::max(8, image.cols - region.width + 1) / 8 * 8,
                            0, region.width, region.height);
        // In a 512-pixel-wide picture, a 160-pixel region at x 176 is copied from x 176 + 168 =
        // 344; the remainder by 353 keeps the source inside the picture. The clone is needed
        // because source and target can overlap, and a direct copy could read pixels already
        // overwritten.
        const cv::Mat source = image(from).clone();
        source.copyTo(image(region));
    }
}

}  // namespace

int main() {
    const keyed::SecretKey key = Key();
    const std::string folder = LUMISIGN_PHOTO_DIR;
    std::vector<std::string> photos;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            photos.push_back(entry.path().string());
        }
    }
    std::sort(photos.begin(), photos.end());
    const cv::Mat donor = cv::imread(folder + "/baboon.png", cv::IMREAD_COLOR);
    bool missed = false;
    std::printf(
        "\nSelf-recovery on the photos (keyed, --recover): rebuilt blocks against the signed "
        "picture\n\n");
    std::printf(
        "| photo | kind | marked PSNR | pattern | altered | rebuilt | not rebuilt | rebuilt PSNR | "
        "target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const int colours : {3, 1}) {
        for (const std::string& path : photos) {
            const std::string name = std::filesystem::path(path).stem().string();
            if (name == "baboon") {
                continue;  // the donor of pasted regions
            }
            const cv::Mat original =
                cv::imread(path, colours == 1 ? cv::IMREAD_GRAYSCALE : cv::IMREAD_COLOR);
            cv::Mat signedImage = original.clone();
            const std::unique_ptr<ImageBands> bands = WholeBands(signedImage);
            EmbedReport embedReport;
            // An identifier of the photo's own, so that every run measures the
            // same layout of codewords: a random one puts a codeword past its
            // parity now and then, about once in a few hundred signings of a
            // photo of sudoku's 4,800 blocks at 40 % scattered.
            keyed::ImageId id{};
            crypto_generichash(id.data(), id.size(),
                               reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                               nullptr, 0);
            if (SignImageBands(bands.get(), nullptr, "bench", key, name.c_str(), true, &embedReport,
                               &id) != kEmbedOk) {
                std::printf("| %s | cannot be signed | | | | | | | | MISSED |\n", name.c_str());
                missed = true;
                continue;
            }
            const double marked = cv::PSNR(signedImage, original);
            cv::Mat other;
            cv::resize(colours == 1 ? [&] {
                cv::Mat grey;
                cv::cvtColor(donor, grey, cv::COLOR_BGR2GRAY);
                return grey;
            }()
                                    : donor,
                       other, original.size());
            const double floorDb = colours == 3 ? 34.0 : 28.0;
            for (const Pattern pattern :
                 {Pattern::kPasted, Pattern::kScattered, Pattern::kCopyMove}) {
                for (const double share : {0.10, 0.25, 0.40, 0.50, 0.60, 0.70}) {
                    cv::Mat altered = signedImage.clone();
                    Alter(altered, pattern, share, other);
                    const keyed::KeyedReport report = keyed::KeyedVerify(altered, key);
                    cv::Mat restored = altered.clone();
                    recovery::RestoreReport out;
                    if (!recovery::Recoverable(report) ||
                        !recovery::RestoreBlocks(restored, key, report, &out)) {
                        std::printf(
                            "| %s | %s | | %s | %.0f %% | not restorable | | | | MISSED |\n",
                            name.c_str(), colours == 3 ? "colour" : "grey", PatternName(pattern),
                            share * 100);
                        missed = true;
                        continue;
                    }
                    double squared = 0;
                    for (const BlockPos& block : out.restored) {
                        const cv::Rect area(block.col * 8, block.row * 8, 8, 8);
                        squared += cv::norm(restored(area), signedImage(area), cv::NORM_L2SQR);
                    }
                    const double psnr =
                        Psnr(squared, static_cast<long long>(out.restored.size()) * 64 * colours);
                    // Grey is held to every block up to 25 %: at 40 % one signing
                    // in 25 to 200 leaves a codeword past its parity.
                    const bool targeted = share <= (colours == 3 ? 0.40 : 0.25) + 1e-9;
                    const bool ok = !targeted || out.unrestorable.empty();
                    const bool aimed = psnr >= floorDb && marked >= 44.0;
                    missed = missed || !ok;
                    std::printf(
                        "| %s | %s | %.2f dB | %s | %.0f %% (%zu) | %zu | %zu | %.2f dB%s | %s | "
                        "%s "
                        "|\n",
                        name.c_str(), colours == 3 ? "colour" : "grey", marked,
                        PatternName(pattern), share * 100, report.failed_count, out.restored.size(),
                        out.unrestorable.size(), psnr, aimed ? "" : " (below the aim)",
                        targeted ? "all rebuilt" : "shown",
                        targeted ? (ok ? "met" : "MISSED") : "");
                }
            }
        }
    }
    return missed ? 1 : 0;
}
