#include <algorithm>
#include <cstring>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_scheme.h"

namespace lumisign::keyed::v2 {
namespace {

// Whether block (i, j) comes before or is the last message block in raster order.
bool UpTo(const BlockIndex& last, long long i, long long j) {
    return i < last.row || (i == last.row && j <= last.col);
}

}  // namespace

KeyedStatus Embed(cv::Mat& image, const std::vector<std::uint8_t>& message, const SecretKey& key,
                  const ImageId& id, std::string* detail) {
    const long long blockRows = image.rows / kBlock;
    const long long blockCols = image.cols / kBlock;
    const int shift = RunShift(blockRows, blockCols);
    if (shift == 0) {
        *detail =
            "the image is too small for a keyed watermark: 64 rows of 32 pixels always "
            "suffice";
        return KeyedStatus::kImageTooSmall;
    }
    if (message.empty()) {
        *detail = "an empty message cannot be signed";
        return KeyedStatus::kMessageTooLong;
    }
    const std::size_t capacity = Capacity(image.rows, image.cols);
    if (message.size() > capacity) {
        *detail = "the message is too long: at most " + std::to_string(capacity) +
                  " bytes fit in this image";
        return KeyedStatus::kMessageTooLong;
    }
    Header header;
    header.channels = static_cast<std::uint8_t>(image.channels());
    header.width = static_cast<std::uint32_t>(image.cols);
    header.height = static_cast<std::uint32_t>(image.rows);
    header.messageLength = static_cast<std::uint32_t>(message.size());
    std::copy(id.begin(), id.end(), header.id.begin());
    std::uint8_t headerBytes[kHeaderBytes];
    Serialise(header, headerBytes);
    // A copy is the fields and the tag over them and the identifier.
    std::uint8_t copy[kCopyBytes];
    std::copy(headerBytes, headerBytes + kFieldBytes, copy);
    HeaderTag(key, headerBytes, copy + kFieldBytes);
    std::uint8_t blockKey[kBlockKeyBytes];
    BlockKey(key, headerBytes, blockKey);

    // The message stream: the message, its tag, zeros to the last block.
    const std::size_t messageBlocks = MessageBlockCount(message.size());
    std::vector<std::uint8_t> stream(messageBlocks * kPayloadBytes, 0);
    std::copy(message.begin(), message.end(), stream.begin());
    MessageTag(key, headerBytes, message.data(), message.size(), stream.data() + message.size());

    const Places places(key, header.id);
    const std::vector<BlockIndex> messageAt =
        places.MessageBlocks(shift, blockRows, blockCols, messageBlocks);
    const BlockIndex last = messageAt.back();
    const BitPlaces bits = BitPlacesFor(image.channels());
    const long long runLength = 1LL << shift;

    // Every block's stream first, the message blocks in their order: the tags
    // cover the stream bits.
    auto writeBlock = [&](long long i, long long j, const std::uint8_t* plain) {
        std::uint8_t stored[kStreamBytes];
        stored[0] = static_cast<std::uint8_t>(i & 0xff);
        stored[1] = static_cast<std::uint8_t>(j & 0xff);
        stored[2] = header.id[static_cast<std::size_t>(IdByteOf(i, j))];
        places.Pad(i, j, stored + kPayloadOffset);
        for (std::size_t n = 0; n < kPayloadBytes; ++n) {
            stored[kPayloadOffset + n] ^= plain[n];
        }
        WriteStream(image, bits, static_cast<int>(i * kBlock), static_cast<int>(j * kBlock),
                    stored);
    };
    for (std::size_t k = 0; k < messageAt.size(); ++k) {
        writeBlock(messageAt[k].row, messageAt[k].col, stream.data() + k * kPayloadBytes);
    }
    const std::uint8_t zeros[kPayloadBytes] = {};
    cv::parallel_for_(cv::Range(0, static_cast<int>(blockRows)), [&](const cv::Range& range) {
        for (long long i = range.start; i < range.end; ++i) {
            const Places::Row row = places.RowOf(shift, i);
            for (long long run = 0; run * runLength < blockCols; ++run) {
                const long long carrier = row.Column(run);
                const std::uint8_t* part =
                    copy + static_cast<std::size_t>(row.Part(run)) * kPayloadBytes;
                const long long end = std::min(blockCols, (run + 1) * runLength);
                for (long long j = run * runLength; j < end; ++j) {
                    if (j == carrier) {
                        writeBlock(i, j, part);
                    } else if (!UpTo(last, i, j)) {
                        writeBlock(i, j, zeros);
                    }
                }
            }
        }
    });
    // Then the tags; the last block row and column also cover the strips
    // narrower than a block below and right of them.
    cv::parallel_for_(cv::Range(0, static_cast<int>(blockRows)), [&](const cv::Range& range) {
        std::uint8_t tag[crypto_shorthash_BYTES];
        for (int i = range.start; i < range.end; ++i) {
            const int y = i * kBlock;
            const int yEnd = i == blockRows - 1 ? image.rows : y + kBlock;
            for (int j = 0; j < blockCols; ++j) {
                const int x = j * kBlock;
                const int xEnd = j == blockCols - 1 ? image.cols : x + kBlock;
                ComputeTag(image, bits, static_cast<std::uint32_t>(i),
                           static_cast<std::uint32_t>(j), y, x, yEnd, xEnd, blockKey, tag);
                WriteTag(image, bits, y, x, tag);
            }
        }
    });
    sodium_memzero(blockKey, sizeof(blockKey));
    return KeyedStatus::kOk;
}

}  // namespace lumisign::keyed::v2
