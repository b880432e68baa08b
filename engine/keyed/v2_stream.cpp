#include "engine/keyed/v2_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "base/second_thread.h"
#include "engine/band_loop.h"
#include "engine/keyed/keyed_samples.h"
#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_search.h"
#include "engine/keyed/v2_verdict.h"
#include "image/band_io.h"

namespace lumisign::keyed::v2 {
namespace {

// Block rows read for the identifier before the check declines.
constexpr int kIdRows = 32;

// The stream bytes of every block of the image's own grid, kept as the
// bands go by.
class KeptStreams : public StreamSource {
  public:
    KeptStreams(long long rows, long long cols)
        : rows_(rows), cols_(cols), bytes_(static_cast<std::size_t>(rows * cols) * kStreamBytes) {}
    long long rows() const override { return rows_; }
    long long cols() const override { return cols_; }
    void Read(long long a, long long b, std::uint8_t out[kStreamBytes]) const override {
        std::memcpy(out, At(a, b), kStreamBytes);
    }
    std::uint8_t* At(long long a, long long b) {
        return bytes_.data() + static_cast<std::size_t>(a * cols_ + b) * kStreamBytes;
    }
    const std::uint8_t* At(long long a, long long b) const {
        return bytes_.data() + static_cast<std::size_t>(a * cols_ + b) * kStreamBytes;
    }

  private:
    long long rows_;
    long long cols_;
    std::vector<std::uint8_t> bytes_;
};

// A band's samples as signed, alpha last.
struct SampleBand {
    cv::Mat samples;
    int firstRow = 0;
};

// The identifier the first bands' blocks name: at every place the byte more
// blocks carry than any other, by at least two votes; false while unsure.
bool IdFrom(const std::vector<std::array<int, 256>>& counts, ImageIdBytes* id) {
    for (std::size_t p = 0; p < kIdBytes; ++p) {
        const auto& c = counts[p];
        const auto top = std::max_element(c.begin(), c.end());
        int second = 0;
        for (auto it = c.begin(); it != c.end(); ++it) {
            if (it != top) {
                second = std::max(second, *it);
            }
        }
        if (*top < second + 2) {
            return false;
        }
        (*id)[p] = static_cast<std::uint8_t>(top - c.begin());
    }
    return true;
}

}  // namespace

bool StreamVerifyFile(const char* path, const SecretKey& key, KeyedReport* report, int* width,
                      int* height) {
    std::unique_ptr<BandReader> reader;
    Fault ignored;
    if (OpenBandReader(path, &reader, &ignored) != OpenResult::Ok) {
        return false;
    }
    return StreamVerify(reader.get(), key, report, width, height);
}

bool StreamVerify(BandReader* reader, const SecretKey& key, KeyedReport* report, int* width,
                  int* height) {
    Fault ignored;
    const int rows = reader->height();
    const int cols = reader->width();
    const int channels = reader->channels() + (reader->hasAlpha() ? 1 : 0);
    const long long blockRows = rows / kBlock;
    const long long blockCols = cols / kBlock;
    if (RunShift(blockRows, blockCols) == 0) {
        return false;
    }
    const BitPlaces bits = BitPlacesFor(channels);
    KeptStreams kept(blockRows, blockCols);
    std::vector<std::uint8_t> state(static_cast<std::size_t>(blockRows * blockCols), 2);

    // Each band's work is split over two threads where there is a second:
    // block rows are independent.
    const std::unique_ptr<SecondThread> second =
        SecondThreadFor(static_cast<long long>(rows) * cols);
    auto split = [&](const SampleBand& band, auto&& work) {
        const long long first = band.firstRow / kBlock;
        const long long end = std::min(blockRows, first + band.samples.rows / kBlock);
        if (second == nullptr || end - first < 2) {
            work(first, end);
            return;
        }
        const long long middle = first + (end - first) / 2;
        second->Both([&](int half) { half == 0 ? work(first, middle) : work(middle, end); });
    };
    // The stream bytes of block rows a..end-1 of a band, kept.
    auto keepStreams = [&](const SampleBand& band, long long from, long long end) {
        for (long long a = from; a < end; ++a) {
            const int y = static_cast<int>(a * kBlock) - band.firstRow;
            for (long long b = 0; b < blockCols; ++b) {
                ReadStream(band.samples, bits, y, static_cast<int>(b * kBlock), kept.At(a, b));
            }
        }
    };
    std::uint8_t blockKey[kBlockKeyBytes] = {};
    // Every block of block rows a..end-1 of a band checked under the assumed header.
    auto checkRows = [&](const SampleBand& band, long long from, long long end) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        std::uint8_t stored[crypto_shorthash_BYTES];
        for (long long a = from; a < end; ++a) {
            const int y = static_cast<int>(a * kBlock) - band.firstRow;
            const int yEnd = a == blockRows - 1 ? band.samples.rows : y + kBlock;
            for (long long b = 0; b < blockCols; ++b) {
                const int x = static_cast<int>(b * kBlock);
                const int xEnd = b == blockCols - 1 ? cols : x + kBlock;
                ComputeTag(band.samples, bits, static_cast<std::uint32_t>(a),
                           static_cast<std::uint32_t>(b), y, x, yEnd, xEnd, blockKey, tag);
                ReadTag(band.samples, bits, y, x, stored);
                state[static_cast<std::size_t>(a * blockCols + b)] =
                    std::memcmp(tag, stored, sizeof(tag)) != 0 ? 1 : 0;
            }
        }
    };

    // First the identifier, from as few bands as it takes; those bands are
    // kept until it is known, then checked, and every later band is checked
    // as it comes.
    std::vector<SampleBand> early;
    std::vector<std::array<int, 256>> counts(kIdBytes);
    for (auto& c : counts) {
        c.fill(0);
    }
    Header assumed;
    bool sure = false;
    const int code = ForEachBand(reader, second.get(), &ignored, [&](Band* read, int first) {
        SampleBand band{WithAlpha(read->pixels, read->alpha), first};
        if (sure) {
            split(band, [&](long long from, long long end) {
                keepStreams(band, from, end);
                checkRows(band, from, end);
            });
            return 0;
        }
        if (band.samples.data == read->pixels.data) {
            band.samples = band.samples.clone();  // the next read reuses the buffers
        }
        const int next = first + band.samples.rows;
        split(band, [&](long long from, long long end) { keepStreams(band, from, end); });
        for (long long a = first / kBlock;
             a < std::min(blockRows, static_cast<long long>(next / kBlock)); ++a) {
            for (long long b = 0; b < blockCols; ++b) {
                const std::uint8_t* bytes = kept.At(a, b);
                if (bytes[0] == (a & 0xff) && bytes[1] == (b & 0xff)) {
                    ++counts[static_cast<std::size_t>(IdByteOf(a, b))][bytes[2]];
                }
            }
        }
        early.push_back(std::move(band));
        sure = IdFrom(counts, &assumed.id);
        if (!sure) {
            // Sixteen block rows name every identifier byte of a signed
            // image; twice that without an answer is no image this check can
            // take, and holding more of it would only add to what the whole
            // check holds.
            return next >= kIdRows * kBlock ? 1 : 0;
        }
        assumed.channels = static_cast<std::uint8_t>(channels);
        assumed.width = static_cast<std::uint32_t>(cols);
        assumed.height = static_cast<std::uint32_t>(rows);
        std::uint8_t assumedBytes[kHeaderBytes];
        Serialise(assumed, assumedBytes);
        BlockKey(key, assumedBytes, blockKey);
        for (const SampleBand& held : early) {
            split(held, [&](long long from, long long end) { checkRows(held, from, end); });
        }
        early.clear();
        return 0;
    });
    sodium_memzero(blockKey, sizeof(blockKey));
    if (code != 0 || !sure) {
        return false;
    }

    // The header copies must confirm what was assumed, or the whole-image
    // check decides.
    const std::vector<HeaderBytes> headers = HeadersIn(kept, key);
    if (headers.size() != 1) {
        return false;
    }
    const Header header = Parse(headers[0].data());
    if (header.channels != assumed.channels || header.width != assumed.width ||
        header.height != assumed.height || header.id != assumed.id) {
        return false;
    }
    const Places places(key, header.id);
    const MessageRead message = ReadMessage(kept, places, key, headers[0].data());

    KeyedReport out;
    out.version = kVersion;
    out.image_id = header.id;
    out.signed_width = cols;
    out.signed_height = rows;
    out.block_rows = static_cast<int>(blockRows);
    out.block_cols = static_cast<int>(blockCols);
    out.failed = std::move(state);
    out.failed_count =
        static_cast<std::size_t>(std::count(out.failed.begin(), out.failed.end(), std::uint8_t{1}));
    out.edge_row = static_cast<int>(blockRows - 1);
    out.edge_area_rows = rows - kBlock * out.edge_row;
    out.edge_col = static_cast<int>(blockCols - 1);
    out.edge_area_cols = cols - kBlock * out.edge_col;
    out.unverified_pixels = 0;  // every block of the grid checked, strips included
    if (message.read) {
        out.message = message.bytes;
        out.message_authentic = message.authentic;
    }
    DecideVerdict(header, rows, cols, channels, Transform(), headers.size(), message, &out);
    *report = std::move(out);
    *width = cols;
    *height = rows;
    return true;
}

}  // namespace lumisign::keyed::v2
