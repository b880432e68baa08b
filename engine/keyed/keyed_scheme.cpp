#include "engine/keyed/keyed_scheme.h"

#include "engine/keyed/keyed_hash.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_scheme.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <sodium.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace lumisign::keyed {
namespace {

constexpr std::uint8_t kVersion = 1;
constexpr int kBlock = 8;
constexpr std::size_t kHeaderBytes = 30;
constexpr std::size_t kTagBytes = 16;
// One header copy: the header and its tag.
constexpr std::size_t kHeaderCopyBits = (kHeaderBytes + kTagBytes) * 8;
constexpr std::size_t kCopyBytes = kHeaderBytes + kTagBytes;
// Three header copies and the message tag: what an empty message needs.
constexpr std::size_t kOverheadBits = 3 * kHeaderCopyBits + kTagBytes * 8;
// A block's hash input: its row and column, then at most 15 x 15 pixels of 3
// bytes (a full block with the folded strips of 7 pixels on two sides).
constexpr std::size_t kMaxBlockInput = 8 + 15 * 15 * 3;

constexpr char kHeaderDomain[] = "lumisign/keyed/header";
constexpr char kImageDomain[] = "lumisign/keyed/image";
constexpr char kMessageDomain[] = "lumisign/keyed/message";

// Which byte of a pixel and which bit of it hold the tag and the stream.
struct Layout {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    int blockRows = 0;
    int blockCols = 0;
    int tagChannel = 0;
    std::uint8_t tagMask = 1;
    int streamChannel = 0;
    std::uint8_t streamMask = 2;

    std::size_t streamBits() const {
        return static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(blockCols) * 64;
    }
};

Layout MakeLayout(const cv::Mat& image) {
    Layout layout;
    layout.rows = image.rows;
    layout.cols = image.cols;
    layout.channels = image.channels();
    layout.blockRows = image.rows / kBlock;
    layout.blockCols = image.cols / kBlock;
    if (layout.channels == 3) {
        // Blue carries the tag and red the stream: one lowest bit each, so no
        // pixel value moves by more than 1.
        layout.tagChannel = 0;
        layout.tagMask = 1;
        layout.streamChannel = 2;
        layout.streamMask = 1;
    }
    return layout;
}

bool Supported(const cv::Mat& image) {
    return !image.empty() && image.dims == 2 && image.depth() == CV_8U &&
           (image.channels() == 1 || image.channels() == 3);
}

std::size_t CapacityV1(int rows, int cols) {
    if (rows < kBlock || cols < kBlock) {
        return 0;
    }
    const std::size_t bits =
        static_cast<std::size_t>(rows / kBlock) * static_cast<std::size_t>(cols / kBlock) * 64;
    return bits < kOverheadBits ? 0 : (bits - kOverheadBits) / 8;
}

struct Header {
    std::uint8_t version = kVersion;
    std::uint8_t channels = 0;
    ImageId id{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t messageLength = 0;
};

void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]) {
    out[0] = header.version;
    out[1] = header.channels;
    std::memcpy(out + 2, header.id.data(), kImageIdBytes);
    PutU32(out + 18, header.width);
    PutU32(out + 22, header.height);
    PutU32(out + 26, header.messageLength);
}

Header Parse(const std::uint8_t in[kHeaderBytes]) {
    Header header;
    header.version = in[0];
    header.channels = in[1];
    std::memcpy(header.id.data(), in + 2, kImageIdBytes);
    header.width = GetU32(in + 18);
    header.height = GetU32(in + 22);
    header.messageLength = GetU32(in + 26);
    return header;
}

void HeaderTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
               std::uint8_t out[kTagBytes]) {
    KeyedHash(key, kHeaderDomain, header, kHeaderBytes, nullptr, 0, out, kTagBytes);
}

// The block key: keyed by the secret key over everything but the message length,
// so every block is bound to this image's identifier and size.
void ImageKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[crypto_shorthash_KEYBYTES]) {
    KeyedHash(key, kImageDomain, header, 26, nullptr, 0, out, crypto_shorthash_KEYBYTES);
}

void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, std::uint8_t out[kTagBytes]) {
    KeyedHash(key, kMessageDomain, header, kHeaderBytes, message, length, out, kTagBytes);
}

// Stream bit t lives in pixel t % 64 (raster order) of full block t / 64
// (raster order of the block grid).
const std::uint8_t* StreamByte(const cv::Mat& image, const Layout& layout, std::size_t t) {
    const std::size_t block = t >> 6;
    const int k = static_cast<int>(t & 63);
    const int i = static_cast<int>(block / static_cast<std::size_t>(layout.blockCols));
    const int j = static_cast<int>(block % static_cast<std::size_t>(layout.blockCols));
    return image.ptr<std::uint8_t>(kBlock * i + k / kBlock) +
           static_cast<std::size_t>(kBlock * j + k % kBlock) * layout.channels +
           layout.streamChannel;
}

void WriteStream(cv::Mat& image, const Layout& layout, std::size_t offset,
                 const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t n = 0; n < count * 8; ++n) {
        const bool bit = (bytes[n >> 3] >> (7 - (n & 7))) & 1;
        auto* p = const_cast<std::uint8_t*>(StreamByte(image, layout, offset + n));
        *p = static_cast<std::uint8_t>((*p & ~layout.streamMask) | (bit ? layout.streamMask : 0));
    }
}

void ReadStream(const cv::Mat& image, const Layout& layout, std::size_t offset, std::uint8_t* bytes,
                std::size_t count) {
    if (count == 0) {
        return;  // an empty message's vector may hold no storage at all
    }
    std::memset(bytes, 0, count);
    for (std::size_t n = 0; n < count * 8; ++n) {
        if (*StreamByte(image, layout, offset + n) & layout.streamMask) {
            bytes[n >> 3] = static_cast<std::uint8_t>(bytes[n >> 3] | (0x80 >> (n & 7)));
        }
    }
}

bool CopyHolds(const SecretKey& key, const std::uint8_t copy[kCopyBytes]) {
    std::uint8_t expected[kTagBytes];
    HeaderTag(key, copy, expected);
    return sodium_memcmp(copy + kHeaderBytes, expected, kTagBytes) == 0 && copy[0] == kVersion;
}

// Noise in the lowest bits must not hide a watermark: a copy one bit away from a
// valid one is taken as that one. This tries 368 candidates against a 128-bit
// tag, so a forged header still passes with probability below 2^-119.
bool RepairOneBit(const SecretKey& key, std::uint8_t copy[kCopyBytes]) {
    for (std::size_t n = 0; n < kCopyBytes * 8; ++n) {
        copy[n >> 3] ^= static_cast<std::uint8_t>(0x80 >> (n & 7));
        if (CopyHolds(key, copy)) {
            return true;
        }
        copy[n >> 3] ^= static_cast<std::uint8_t>(0x80 >> (n & 7));
    }
    return false;
}

// The 64-bit tag of full block (i, j). Blocks in the last row or column also
// cover the strip below or right of them, so every pixel is authenticated.
// The tag bits themselves are hashed as 0.
void BlockTag(const cv::Mat& image, const Layout& layout, int i, int j, std::uint32_t row,
              std::uint32_t col, const std::uint8_t* blockKey,
              std::uint8_t tag[crypto_shorthash_BYTES]) {
    std::uint8_t input[kMaxBlockInput];
    PutU32(input, row);
    PutU32(input + 4, col);
    std::size_t n = 8;
    const int y0 = kBlock * i;
    const int y1 = i == layout.blockRows - 1 ? layout.rows : y0 + kBlock;
    const int x0 = kBlock * j;
    const int x1 = j == layout.blockCols - 1 ? layout.cols : x0 + kBlock;
    const std::size_t rowBytes = static_cast<std::size_t>(x1 - x0) * layout.channels;
    const auto clear = static_cast<std::uint8_t>(~layout.tagMask);
    for (int y = y0; y < y1; ++y) {
        std::memcpy(input + n,
                    image.ptr<std::uint8_t>(y) + static_cast<std::size_t>(x0) * layout.channels,
                    rowBytes);
        if (y < y0 + kBlock) {
            for (int x = 0; x < kBlock; ++x) {
                input[n + static_cast<std::size_t>(x) * layout.channels + layout.tagChannel] &=
                    clear;
            }
        }
        n += rowBytes;
    }
    crypto_shorthash(tag, input, n, blockKey);
}

// Row r of block (i, j): its 8 core tag bytes, ch apart.
std::uint8_t* TagRow(const cv::Mat& image, const Layout& layout, int i, int j, int r) {
    return const_cast<std::uint8_t*>(image.ptr<std::uint8_t>(kBlock * i + r)) +
           static_cast<std::size_t>(kBlock * j) * layout.channels + layout.tagChannel;
}

void WriteTag(cv::Mat& image, const Layout& layout, int i, int j,
              const std::uint8_t tag[crypto_shorthash_BYTES]) {
    const int step = layout.channels;
    const std::uint8_t mask = layout.tagMask;
    for (int r = 0; r < kBlock; ++r) {
        std::uint8_t* p = TagRow(image, layout, i, j, r);
        const unsigned bits = tag[r];
        for (int x = 0; x < kBlock; ++x, p += step) {
            *p = static_cast<std::uint8_t>((*p & ~mask) | (((bits >> (7 - x)) & 1) ? mask : 0));
        }
    }
}

void ReadTag(const cv::Mat& image, const Layout& layout, int i, int j,
             std::uint8_t tag[crypto_shorthash_BYTES]) {
    const int step = layout.channels;
    const std::uint8_t mask = layout.tagMask;
    for (int r = 0; r < kBlock; ++r) {
        const std::uint8_t* p = TagRow(image, layout, i, j, r);
        unsigned bits = 0;
        for (int x = 0; x < kBlock; ++x, p += step) {
            bits = (bits << 1) | ((*p & mask) != 0);
        }
        tag[r] = static_cast<std::uint8_t>(bits);
    }
}

void TagAllBlocks(cv::Mat& image, const Layout& layout, const std::uint8_t* blockKey) {
    cv::parallel_for_(cv::Range(0, layout.blockRows), [&](const cv::Range& range) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        for (int i = range.start; i < range.end; ++i) {
            for (int j = 0; j < layout.blockCols; ++j) {
                BlockTag(image, layout, i, j, static_cast<std::uint32_t>(i),
                         static_cast<std::uint32_t>(j), blockKey, tag);
                WriteTag(image, layout, i, j, tag);
            }
        }
    });
}

// Marks every block whose stored tag differs from its computed one; rowShift and
// colShift turn this grid's indices into the signed image's.
std::size_t CheckAllBlocks(cv::Mat& image, const Layout& layout, const std::uint8_t* blockKey,
                           int rowShift, int colShift, std::vector<std::uint8_t>* failed) {
    failed->assign(static_cast<std::size_t>(layout.blockRows) * layout.blockCols, 0);
    cv::parallel_for_(cv::Range(0, layout.blockRows), [&](const cv::Range& range) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        std::uint8_t stored[crypto_shorthash_BYTES];
        for (int i = range.start; i < range.end; ++i) {
            for (int j = 0; j < layout.blockCols; ++j) {
                BlockTag(image, layout, i, j, static_cast<std::uint32_t>(i + rowShift),
                         static_cast<std::uint32_t>(j + colShift), blockKey, tag);
                ReadTag(image, layout, i, j, stored);
                if (std::memcmp(tag, stored, sizeof(tag)) != 0) {
                    (*failed)[static_cast<std::size_t>(i) * layout.blockCols + j] = 1;
                }
            }
        }
    });
    return static_cast<std::size_t>(std::count(failed->begin(), failed->end(), 1));
}

KeyedEmbedResult EmbedFailure(KeyedStatus status, std::string detail) {
    KeyedEmbedResult result;
    result.status = status;
    result.detail = std::move(detail);
    return result;
}

// Checks everything before the first write; with inPlace the image itself is
// watermarked, otherwise a copy.
KeyedEmbedResult Embed(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                       const SecretKey& key, const ImageId* fixedId) {
    if (!Supported(image)) {
        return EmbedFailure(KeyedStatus::kUnsupportedImage,
                            "only 8-bit images with 1 or 3 channels can be watermarked");
    }
    Layout layout = MakeLayout(image);
    if (layout.streamBits() < kOverheadBits) {
        return EmbedFailure(KeyedStatus::kImageTooSmall,
                            "the image is too small for a keyed watermark (at least 20 full 8x8 "
                            "blocks are needed)");
    }
    const std::size_t capacity = CapacityV1(image.rows, image.cols);
    if (message.size() > capacity || message.size() > std::numeric_limits<std::uint32_t>::max()) {
        return EmbedFailure(KeyedStatus::kMessageTooLong, "the message is too long: at most " +
                                                              std::to_string(capacity) +
                                                              " bytes fit in this image");
    }
    if (sodium_init() < 0) {
        return EmbedFailure(KeyedStatus::kInternalError, "the crypto library cannot start");
    }
    KeyedEmbedResult result;
    if (fixedId != nullptr) {
        result.image_id = *fixedId;
    } else {
        randombytes_buf(result.image_id.data(), result.image_id.size());
    }
    Header header;
    header.channels = static_cast<std::uint8_t>(layout.channels);
    header.id = result.image_id;
    header.width = static_cast<std::uint32_t>(image.cols);
    header.height = static_cast<std::uint32_t>(image.rows);
    header.messageLength = static_cast<std::uint32_t>(message.size());
    std::uint8_t copy[kHeaderBytes + kTagBytes];
    Serialise(header, copy);
    HeaderTag(key, copy, copy + kHeaderBytes);
    std::uint8_t messageTag[kTagBytes];
    MessageTag(key, copy, message.data(), message.size(), messageTag);
    std::uint8_t blockKey[crypto_shorthash_KEYBYTES];
    ImageKey(key, copy, blockKey);

    cv::Mat out = inPlace ? image : image.clone();
    // The stream first: the tags cover its bits.
    WriteStream(out, layout, 0, copy, sizeof(copy));
    WriteStream(out, layout, kHeaderCopyBits, message.data(), message.size());
    WriteStream(out, layout, kHeaderCopyBits + message.size() * 8, messageTag, kTagBytes);
    WriteStream(out, layout, layout.streamBits() - 2 * kHeaderCopyBits, copy, sizeof(copy));
    WriteStream(out, layout, layout.streamBits() - kHeaderCopyBits, copy, sizeof(copy));
    TagAllBlocks(out, layout, blockKey);
    sodium_memzero(blockKey, sizeof(blockKey));
    result.image = out;
    return result;
}

// A valid header and where it was found. Two valid copies that differ can only
// come from two signed images put together.
struct Found {
    bool ok = false;
    std::uint8_t header[kHeaderBytes]{};
    std::uint8_t otherHeader[kHeaderBytes]{};
    bool copiesDisagree = false;
    // Only the last copy held: the top or left of the image may be gone.
    bool fromLast = false;
    int gridY = 0;
    int gridX = 0;
};

Found FindHeader(const cv::Mat& image, const SecretKey& key) {
    Found found;
    const Layout layout = MakeLayout(image);
    if (layout.streamBits() >= kOverheadBits) {
        const std::size_t offsets[3] = {0, layout.streamBits() - 2 * kHeaderCopyBits,
                                        layout.streamBits() - kHeaderCopyBits};
        std::uint8_t copies[3][kCopyBytes];
        bool holds[3];
        int chosen = -1;
        for (int c = 0; c < 3; ++c) {
            ReadStream(image, layout, offsets[c], copies[c], kCopyBytes);
            holds[c] = CopyHolds(key, copies[c]);
            if (holds[c] && chosen < 0) {
                chosen = c;
            }
        }
        if (chosen >= 0) {
            found.ok = true;
            found.fromLast = chosen > 0;
            std::memcpy(found.header, copies[chosen], kHeaderBytes);
            for (int c = chosen + 1; c < 3; ++c) {
                if (holds[c] && std::memcmp(copies[c], found.header, kHeaderBytes) != 0) {
                    found.copiesDisagree = true;
                    std::memcpy(found.otherHeader, copies[c], kHeaderBytes);
                }
            }
            return found;
        }
        // No copy holds as read: the bitwise majority of the three, then each
        // copy, with one bit mended.
        std::uint8_t majority[kCopyBytes];
        for (std::size_t b = 0; b < kCopyBytes; ++b) {
            majority[b] = static_cast<std::uint8_t>((copies[0][b] & copies[1][b]) |
                                                    (copies[0][b] & copies[2][b]) |
                                                    (copies[1][b] & copies[2][b]));
        }
        if (CopyHolds(key, majority) || RepairOneBit(key, majority)) {
            found.ok = true;
            std::memcpy(found.header, majority, kHeaderBytes);
            return found;
        }
        for (int c = 0; c < 3; ++c) {
            if (RepairOneBit(key, copies[c])) {
                found.ok = true;
                found.fromLast = c > 0;
                std::memcpy(found.header, copies[c], kHeaderBytes);
                return found;
            }
        }
    }
    // The top or left was cut off: the last copies still end the stream of the
    // signed block grid, which now starts at some offset below 8.
    for (int gy = 0; gy < kBlock; ++gy) {
        for (int gx = 0; gx < kBlock; ++gx) {
            if ((gy == 0 && gx == 0) || gy >= image.rows || gx >= image.cols) {
                continue;
            }
            const cv::Mat view = image(cv::Rect(gx, gy, image.cols - gx, image.rows - gy));
            const Layout shifted = MakeLayout(view);
            if (shifted.streamBits() < 2 * kHeaderCopyBits) {
                continue;
            }
            for (const std::size_t back : {kHeaderCopyBits, 2 * kHeaderCopyBits}) {
                std::uint8_t copy[kCopyBytes];
                ReadStream(view, shifted, shifted.streamBits() - back, copy, kCopyBytes);
                if (CopyHolds(key, copy)) {
                    found.ok = true;
                    found.fromLast = true;
                    found.gridY = gy;
                    found.gridX = gx;
                    std::memcpy(found.header, copy, kHeaderBytes);
                    return found;
                }
            }
        }
    }
    return found;
}

std::size_t CheckUnder(cv::Mat& view, const Layout& layout, const SecretKey& key,
                       const std::uint8_t header[kHeaderBytes], int rowShift, int colShift,
                       std::vector<std::uint8_t>* failed) {
    std::uint8_t blockKey[crypto_shorthash_KEYBYTES];
    ImageKey(key, header, blockKey);
    const std::size_t count = CheckAllBlocks(view, layout, blockKey, rowShift, colShift, failed);
    sodium_memzero(blockKey, sizeof(blockKey));
    return count;
}

KeyedReport Verify(const cv::Mat& image, const SecretKey& key) {
    KeyedReport report;
    if (!Supported(image)) {
        report.status = KeyedStatus::kUnsupportedImage;
        report.detail = "only 8-bit images with 1 or 3 channels can be verified";
        return report;
    }
    if (sodium_init() < 0) {
        report.status = KeyedStatus::kInternalError;
        report.detail = "the crypto library cannot start";
        return report;
    }
    const Found found = FindHeader(image, key);
    if (!found.ok) {
        report.verdict = Verdict::kNoWatermarkForKey;
        report.detail = "no keyed watermark for this key";
        return report;
    }
    cv::Mat view = image(
        cv::Rect(found.gridX, found.gridY, image.cols - found.gridX, image.rows - found.gridY));
    const Layout layout = MakeLayout(view);
    report.grid_y = found.gridY;
    report.grid_x = found.gridX;
    report.block_rows = layout.blockRows;
    report.block_cols = layout.blockCols;

    std::uint8_t chosen[kHeaderBytes];
    std::memcpy(chosen, found.header, kHeaderBytes);
    Header header = Parse(chosen);
    // From the last copy, this grid's last block is the signed last block.
    int rowShift = 0;
    int colShift = 0;
    if (found.fromLast) {
        rowShift = std::max(0, static_cast<int>(header.height / kBlock) - layout.blockRows);
        colShift = std::max(0, static_cast<int>(header.width / kBlock) - layout.blockCols);
    }
    report.failed_count = CheckUnder(view, layout, key, chosen, rowShift, colShift, &report.failed);
    report.version = kVersion;
    report.first_block_row = rowShift;
    report.first_block_col = colShift;
    // Version 1 folds the strips into the last blocks of the grid in use.
    report.edge_row = layout.blockRows - 1;
    report.edge_area_rows = view.rows - kBlock * (layout.blockRows - 1);
    report.edge_col = layout.blockCols - 1;
    report.edge_area_cols = view.cols - kBlock * (layout.blockCols - 1);
    report.unverified_pixels = static_cast<long long>(image.rows) * image.cols -
                               static_cast<long long>(view.rows) * view.cols;
    if (found.copiesDisagree) {
        // Blame the smaller part: keep the header under which fewer blocks fail.
        std::vector<std::uint8_t> otherFailed;
        const std::size_t otherCount =
            CheckUnder(view, layout, key, found.otherHeader, 0, 0, &otherFailed);
        if (otherCount < report.failed_count) {
            report.failed_count = otherCount;
            report.failed.swap(otherFailed);
            report.first_block_row = 0;
            report.first_block_col = 0;
            std::memcpy(chosen, found.otherHeader, kHeaderBytes);
            header = Parse(chosen);
        }
    }
    report.image_id = header.id;
    report.signed_width = static_cast<int>(std::min<std::uint32_t>(header.width, INT32_MAX));
    report.signed_height = static_cast<int>(std::min<std::uint32_t>(header.height, INT32_MAX));

    // The message starts the stream; it is only where it was when the grid
    // has not moved.
    const std::size_t length = header.messageLength;
    const bool atOrigin = found.gridY == 0 && found.gridX == 0 && rowShift == 0 && colShift == 0;
    if (atOrigin && length <= CapacityV1(view.rows, view.cols)) {
        report.message.resize(length);
        std::uint8_t stored[kTagBytes];
        std::uint8_t expected[kTagBytes];
        ReadStream(view, layout, kHeaderCopyBits, report.message.data(), length);
        ReadStream(view, layout, kHeaderCopyBits + length * 8, stored, kTagBytes);
        MessageTag(key, chosen, report.message.data(), length, expected);
        report.message_authentic = sodium_memcmp(stored, expected, kTagBytes) == 0;
    }

    const bool sizeDiffers = found.gridY != 0 || found.gridX != 0 ||
                             header.width != static_cast<std::uint32_t>(image.cols) ||
                             header.height != static_cast<std::uint32_t>(image.rows);
    if (sizeDiffers) {
        report.verdict = Verdict::kResizedOrCropped;
        report.detail = "size differs from the signed size";
    } else if (found.copiesDisagree) {
        report.verdict = Verdict::kAltered;
        report.detail = "blocks from another image";
    } else if (report.failed_count > 0) {
        report.verdict = Verdict::kAltered;
        report.detail =
            std::to_string(report.failed_count) +
            (report.failed_count == 1 ? " block fails its tag" : " blocks fail their tags");
    } else if (!report.message_authentic) {
        report.verdict = Verdict::kAltered;
        report.detail = "message is not authentic";
    } else {
        report.verdict = Verdict::kAuthentic;
    }
    return report;
}

}  // namespace

std::size_t KeyedCapacity(int rows, int cols) {
    return v2::Capacity(rows, cols);
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::kAuthentic:
            return "authentic";
        case Verdict::kAltered:
            return "altered";
        case Verdict::kResizedOrCropped:
            return "resized_or_cropped";
        case Verdict::kNoWatermarkForKey:
            return "no_watermark_for_key";
    }
    return "no_watermark_for_key";
}

namespace {

// Version 2 signs 8-bit images of 1 to 4 channels, alpha included.
bool SupportedByV2(const cv::Mat& image) {
    return !image.empty() && image.dims == 2 && image.depth() == CV_8U && image.channels() >= 1 &&
           image.channels() <= 4;
}

KeyedEmbedResult EmbedV2(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                         const SecretKey& key, const ImageId* fixedId) {
    if (!SupportedByV2(image)) {
        return EmbedFailure(KeyedStatus::kUnsupportedImage,
                            "only images of 8-bit samples with 1 to 4 channels can be signed");
    }
    if (sodium_init() < 0) {
        return EmbedFailure(KeyedStatus::kInternalError, "the crypto library cannot start");
    }
    KeyedEmbedResult result;
    if (fixedId != nullptr) {
        result.image_id = *fixedId;
    } else {
        randombytes_buf(result.image_id.data(), result.image_id.size());
    }
    cv::Mat out = inPlace ? image : image.clone();
    result.status = v2::Embed(out, message, key, result.image_id, &result.detail);
    if (result.status == KeyedStatus::kOk) {
        result.image = out;
    }
    return result;
}

}  // namespace

KeyedEmbedResult KeyedEmbed(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                            const SecretKey& key, const ImageId* fixed_id) {
    try {
        cv::Mat source = image;  // a header only: a copy is made before writing
        return EmbedV2(source, false, message, key, fixed_id);
    } catch (...) {
        return EmbedFailure(KeyedStatus::kInternalError, "out of memory or image library failure");
    }
}

KeyedEmbedResult KeyedEmbedInPlace(cv::Mat& image, const std::vector<std::uint8_t>& message,
                                   const SecretKey& key, const ImageId* fixed_id) {
    try {
        return EmbedV2(image, true, message, key, fixed_id);
    } catch (...) {
        return EmbedFailure(KeyedStatus::kInternalError, "out of memory or image library failure");
    }
}

KeyedEmbedResult KeyedEmbedV1(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                              const SecretKey& key, const ImageId* fixed_id) {
    try {
        cv::Mat source = image;
        return Embed(source, false, message, key, fixed_id);
    } catch (...) {
        return EmbedFailure(KeyedStatus::kInternalError, "out of memory or image library failure");
    }
}

bool CarriesKeyedHeader(const cv::Mat& image, bool rgbOrder) {
    const int channels = image.channels();
    if (image.empty() || image.dims != 2 || image.depth() != CV_8U ||
        (channels != 1 && channels != 3 && channels != 4)) {
        return false;
    }
    if (v2::CarriesLocators(image, rgbOrder)) {
        return true;
    }
    Layout layout = MakeLayout(image);
    if (channels != 1) {
        layout.streamChannel = rgbOrder ? 0 : 2;
        layout.streamMask = 1;
    }
    const std::uint8_t signedChannels = channels == 1 ? 1 : 3;
    if (layout.streamBits() < kOverheadBits) {
        return false;
    }
    const std::size_t offsets[3] = {0, layout.streamBits() - 2 * kHeaderCopyBits,
                                    layout.streamBits() - kHeaderCopyBits};
    for (const std::size_t offset : offsets) {
        std::uint8_t copy[kCopyBytes];
        ReadStream(image, layout, offset, copy, kCopyBytes);
        const Header header = Parse(copy);
        if (header.version == kVersion && header.channels == signedChannels &&
            header.width == static_cast<std::uint32_t>(layout.cols) &&
            header.height == static_cast<std::uint32_t>(layout.rows)) {
            return true;
        }
    }
    return false;
}

KeyedReport KeyedVerify(const cv::Mat& image, const SecretKey& key) {
    try {
        KeyedReport report;
        if (!SupportedByV2(image)) {
            report.status = KeyedStatus::kUnsupportedImage;
            report.detail = "only images of 8-bit samples with 1 to 4 channels can be verified";
            return report;
        }
        if (sodium_init() < 0) {
            report.status = KeyedStatus::kInternalError;
            report.detail = "the crypto library cannot start";
            return report;
        }
        if (v2::Verify(image, key, &report)) {
            return report;
        }
        if (image.channels() == 1 || image.channels() == 3) {
            return Verify(image, key);
        }
        // Version 1 never signed alpha: a version 1 image that has one now
        // was re-encoded, and what the alpha hides was never checked.
        cv::Mat colours;
        const int from[] = {0, 0, 1, 1, 2, 2};
        colours.create(image.rows, image.cols, image.channels() == 2 ? CV_8UC1 : CV_8UC3);
        cv::mixChannels(&image, 1, &colours, 1, from, image.channels() == 2 ? 1 : 3);
        report = Verify(colours, key);
        if (report.verdict != Verdict::kNoWatermarkForKey) {
            report.verdict = Verdict::kAltered;
            report.detail =
                "an alpha channel was added to a version 1 image, which cannot sign one";
        }
        return report;
    } catch (...) {
        KeyedReport report;
        report.status = KeyedStatus::kInternalError;
        report.detail = "out of memory or image library failure";
        return report;
    }
}

}  // namespace lumisign::keyed
