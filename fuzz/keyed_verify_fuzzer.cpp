// KeyedVerify on arbitrary small images, and on signed images with arbitrary
// damage, so the header search, the repair and the block checks all run. The
// report must always be consistent with itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"

namespace {

using namespace lumisign::keyed;

// A fixed key, so that a saved input behaves the same in every run. The bytes go 1, 12, 23 and so
// on, modulo 256.
SecretKey FuzzKey() {
    std::array<std::uint8_t, kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 11 + 1);
    }
    return SecretKey(bytes);
}

// Aborts rather than using assert, which NDEBUG would remove; the fuzzer records the abort as a
// finding.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three control bytes and at least one more, so restSize is never zero: the message below has
    // 1 to 8 bytes.
    if (size < 4) {
        return 0;
    }
    static const SecretKey key = FuzzKey();
    const int rows = 1 + data[0] % 96;
    const int cols = 1 + data[1] % 96;
    const int channels = (data[2] & 1) ? 3 : 1;
    const bool startSigned = (data[2] & 2) != 0;
    const std::uint8_t* rest = data + 3;
    const std::size_t restSize = size - 3;

    cv::Mat image(rows, cols, CV_8UC(channels), cv::Scalar::all(0));
    const std::size_t total = image.total() * image.elemSize();
    if (startSigned) {
        // A signed picture, then the input as (offset, xor) pairs of damage.
        for (std::size_t n = 0; n < total; ++n) {
            // The shifted term adds 1 every 128 bytes, so the pattern does not repeat after 256:
            // byte 256 is 2, not 0 again.
            image.data[n] = static_cast<std::uint8_t>(n * 31 + (n >> 7));
        }
        // The leading bytes serve twice, as the message and again as the first damage. If signing
        // is refused, the plain picture is damaged and verified instead.
        const KeyedEmbedResult embedded = KeyedEmbed(
            image, std::vector<std::uint8_t>(rest, rest + std::min<std::size_t>(restSize, 8)), key);
        if (embedded.status == KeyedStatus::kOk) {
            image = embedded.image;
        }
        // Each step takes three bytes, a two-byte offset with the high byte first and the xor
        // value; one or two left over are ignored. Offset bytes 1 and 2 give 258, which in a 10x10
        // grey image of 100 bytes lands on byte 58.
        for (std::size_t n = 0; n + 2 < restSize; n += 3) {
            const std::size_t at = (static_cast<std::size_t>(rest[n]) << 8 | rest[n + 1]) % total;
            image.data[at] ^= rest[n + 2];
        }
    } else {
        for (std::size_t n = 0; n < total && restSize > 0; ++n) {
            image.data[n] = rest[n % restSize];
        }
    }

    const KeyedReport report = KeyedVerify(image, key);
    // Whatever the pixels, the call itself must succeed; damage may show only in the verdict.
    Check(report.status == KeyedStatus::kOk);
    Check(report.failed.size() == static_cast<std::size_t>(report.block_rows) * report.block_cols);
    // Counts entries equal to 1, so a failing block must be marked with exactly that value.
    Check(report.failed_count ==
          static_cast<std::size_t>(std::count(report.failed.begin(), report.failed.end(), 1)));
    Check(report.grid_y >= 0 && report.grid_y < 8 && report.grid_x >= 0 && report.grid_x < 8);
    switch (report.verdict) {
        case Verdict::kAuthentic:
            Check(report.failed_count == 0 && report.message_authentic && report.detail.empty());
            break;
        case Verdict::kNoWatermarkForKey:
            // With the size check above, an empty list also means that the block rows times
            // columns are zero.
            Check(report.failed.empty() && !report.message_authentic);
            break;
        case Verdict::kAltered:
        case Verdict::kResizedOrCropped:
            Check(!report.detail.empty());
            break;
    }
    return 0;
}
