#include "engine/keyed/v2_stream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_search.h"
#include "engine/keyed/v2_verdict.h"
#include "image/band_io.h"

namespace lumisign::keyed::v2 {
namespace {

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

// The samples of one band as signed: the colours and, when the file has
// one, the alpha plane as the last channel.
cv::Mat Samples(const cv::Mat& pixels, const cv::Mat& alpha) {
    if (alpha.empty()) {
        return pixels;
    }
    std::vector<cv::Mat> planes;
    cv::split(pixels, planes);
    planes.push_back(alpha);
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

struct Band {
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

    // Bands of whole block rows; the strip below the last one joins its band.
    const int bandRows = BandRowsFor(cols);
    auto readBand = [&](int first, Band* band) {
        int count = std::min(bandRows, rows - first);
        if (rows - (first + count) < kBlock) {
            count = rows - first;
        }
        cv::Mat pixels(count, cols, CV_8UC(reader->channels()));
        cv::Mat alpha;
        if (reader->hasAlpha()) {
            alpha.create(count, cols, CV_8UC1);
        }
        if (!reader->Read(&pixels, reader->hasAlpha() ? &alpha : nullptr, &ignored)) {
            return false;
        }
        band->samples = Samples(pixels, alpha);
        band->firstRow = first;
        return true;
    };
    // The stream bytes of a band's block rows, kept.
    auto keepStreams = [&](const Band& band) {
        for (int y = 0; y + kBlock <= band.samples.rows; y += kBlock) {
            const long long a = (band.firstRow + y) / kBlock;
            if (a >= blockRows) {
                break;
            }
            for (long long b = 0; b < blockCols; ++b) {
                ReadStream(band.samples, bits, y, static_cast<int>(b * kBlock), kept.At(a, b));
            }
        }
    };

    // First the identifier, from as few bands as it takes.
    std::vector<Band> early;
    std::vector<std::array<int, 256>> counts(kIdBytes);
    for (auto& c : counts) {
        c.fill(0);
    }
    ImageIdBytes id{};
    int next = 0;
    bool sure = false;
    while (next < rows && !sure) {
        Band band;
        if (!readBand(next, &band)) {
            return false;
        }
        next += band.samples.rows;
        keepStreams(band);
        for (int y = 0; y + kBlock <= band.samples.rows; y += kBlock) {
            const long long a = (band.firstRow + y) / kBlock;
            for (long long b = 0; b < blockCols && a < blockRows; ++b) {
                const std::uint8_t* bytes = kept.At(a, b);
                if (bytes[0] == (a & 0xff) && bytes[1] == (b & 0xff)) {
                    ++counts[static_cast<std::size_t>(IdByteOf(a, b))][bytes[2]];
                }
            }
        }
        early.push_back(std::move(band));
        sure = IdFrom(counts, &id);
    }
    if (!sure) {
        return false;
    }
    Header assumed;
    assumed.channels = static_cast<std::uint8_t>(channels);
    assumed.width = static_cast<std::uint32_t>(cols);
    assumed.height = static_cast<std::uint32_t>(rows);
    assumed.id = id;
    std::uint8_t assumedBytes[kHeaderBytes];
    Serialise(assumed, assumedBytes);
    std::uint8_t blockKey[kBlockKeyBytes];
    BlockKey(key, assumedBytes, blockKey);

    // Every block of a band checked under the assumed header.
    auto checkBand = [&](const Band& band) {
        const int bandBlockRows = band.samples.rows / kBlock;
        cv::parallel_for_(cv::Range(0, bandBlockRows), [&](const cv::Range& range) {
            std::uint8_t tag[crypto_shorthash_BYTES];
            std::uint8_t stored[crypto_shorthash_BYTES];
            for (int r = range.start; r < range.end; ++r) {
                const int y = r * kBlock;
                const long long a = (band.firstRow + y) / kBlock;
                if (a >= blockRows) {
                    continue;
                }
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
        });
    };
    for (const Band& band : early) {
        checkBand(band);
    }
    early.clear();
    while (next < rows) {
        Band band;
        if (!readBand(next, &band)) {
            sodium_memzero(blockKey, sizeof(blockKey));
            return false;
        }
        next += band.samples.rows;
        keepStreams(band);
        checkBand(band);
    }
    sodium_memzero(blockKey, sizeof(blockKey));
    if (!reader->Finish(&ignored)) {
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
