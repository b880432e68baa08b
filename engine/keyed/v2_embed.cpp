#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "engine/keyed/v2_blocks.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_id_code.h"
#include "engine/keyed/v2_places.h"
#include "engine/keyed/v2_scheme.h"

namespace lumisign::keyed::v2 {

struct BandSigner::State {
    State(const SecretKey& key, const ImageIdBytes& id) : places(key, id) {}
    ~State() { sodium_memzero(blockKey, sizeof(blockKey)); }

    Header header;
    // The identifier's codeword: block (i, j) carries its symbol
    // IdCodePosition(i, j) in the open.
    IdCodeword idCode{};
    std::uint8_t copy[kCopyBytes] = {};
    std::uint8_t blockKey[kBlockKeyBytes] = {};
    // The message stream, 5 bytes a block, and its blocks in signed raster order.
    std::vector<std::uint8_t> stream;
    // Entry k carries the 5 stream bytes from 5k on. SignRows searches this by row and then walks
    // it by column, so the order must hold.
    std::vector<BlockIndex> messageAt;
    Places places;
    BitPlaces bits;
    int shift = 0;
    long long blockRows = 0;
    long long blockCols = 0;
    // Payload kind 1: the blocks' parity bytes.
    const std::vector<std::uint8_t>* parity = nullptr;
    int parityBytes = 0;

    const std::uint8_t* ParityOf(long long i, long long j) const {
        return parity->data() + static_cast<std::size_t>(i * blockCols + j) * parityBytes;
    }
};

BandSigner::BandSigner() = default;
BandSigner::~BandSigner() = default;

KeyedStatus BandSigner::Start(int rows, int cols, int channels,
                              const std::vector<std::uint8_t>& message, const SecretKey& key,
                              const ImageId& id, std::string* detail, std::uint8_t payloadKind,
                              const DisplayDigest* display) {
    const long long blockRows = rows / kBlock;
    const long long blockCols = cols / kBlock;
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
    const std::size_t capacity = Capacity(rows, cols);
    if (message.size() > capacity) {
        *detail = "the message is too long: at most " + std::to_string(capacity) +
                  " bytes fit in this image";
        return KeyedStatus::kMessageTooLong;
    }
    ImageIdBytes idBytes{};
    std::copy(id.begin(), id.end(), idBytes.begin());
    auto state = std::make_unique<State>(key, idBytes);
    Header& header = state->header;
    header.payloadKind = payloadKind;
    header.channels = static_cast<std::uint8_t>(channels);
    header.width = static_cast<std::uint32_t>(cols);
    header.height = static_cast<std::uint32_t>(rows);
    header.messageLength = static_cast<std::uint32_t>(message.size());
    header.id = idBytes;
    state->idCode = EncodeId(idBytes);
    std::uint8_t headerBytes[kHeaderBytes];
    Serialise(header, headerBytes);
    // A copy is the fields and the tag over them and the identifier.
    std::copy(headerBytes, headerBytes + kFieldBytes, state->copy);
    HeaderTag(key, headerBytes, display != nullptr ? TagForm::kDisplay : TagForm::kPlain,
              state->copy + kFieldBytes);
    BlockKey(key, headerBytes, state->blockKey);

    // The message stream: the message, its tag, zeros to the last block.
    const std::size_t messageBlocks = MessageBlockCount(message.size());
    state->stream.assign(messageBlocks * kPayloadBytes, 0);
    std::copy(message.begin(), message.end(), state->stream.begin());
    MessageTag(key, headerBytes, message.data(), message.size(), display,
               state->stream.data() + message.size());
    state->messageAt = state->places.MessageBlocks(shift, blockRows, blockCols, messageBlocks);
    state->bits = BitPlacesFor(channels);
    state->shift = shift;
    state->blockRows = blockRows;
    state->blockCols = blockCols;
    state_ = std::move(state);
    return KeyedStatus::kOk;
}

// Call after Start, which makes a new state without parity. Only the pointer is kept, so the
// vector must outlive the signing. A block's share must be at least 5 bytes for grey and 32 for
// colour, as SignRows takes that much.
void BandSigner::UseParity(const std::vector<std::uint8_t>* parity, int bytesPerBlock) {
    state_->parity = parity;
    state_->parityBytes = bytesPerBlock;
}

void BandSigner::SignRows(cv::Mat& band, int firstRow, int firstBlock, int endBlock) const {
    const State& s = *state_;
    const int rows = static_cast<int>(s.header.height);
    const int cols = static_cast<int>(s.header.width);
    const long long runLength = 1LL << s.shift;
    const std::uint8_t zeros[kPayloadBytes] = {};
    auto writeBlock = [&](long long i, long long j, const std::uint8_t* plain) {
        std::uint8_t stored[kStreamBytes];
        stored[0] = static_cast<std::uint8_t>(i & 0xff);
        stored[1] = static_cast<std::uint8_t>(j & 0xff);
        stored[2] = s.idCode[static_cast<std::size_t>(IdCodePosition(i, j))];
        s.places.Pad(i, j, stored + kPayloadOffset);
        for (std::size_t n = 0; n < kPayloadBytes; ++n) {
            stored[kPayloadOffset + n] ^= plain[n];
        }
        WriteStream(band, s.bits, static_cast<int>(i * kBlock) - firstRow,
                    static_cast<int>(j * kBlock), stored);
    };
    std::uint8_t tag[crypto_shorthash_BYTES];
    for (long long i = firstBlock; i < endBlock; ++i) {
        // The message blocks of this row, then its carriers and filler.
        const auto from = std::lower_bound(
            s.messageAt.begin(), s.messageAt.end(), i,
            [](const BlockIndex& block, long long row) { return block.row < row; });
        auto message = from;
        for (; message != s.messageAt.end() && message->row == i; ++message) {
            const auto k = static_cast<std::size_t>(message - s.messageAt.begin());
            writeBlock(i, message->col, s.stream.data() + k * kPayloadBytes);
        }
        const Places::Row row = s.places.RowOf(s.shift, i);
        auto nextMessage = from;
        for (long long run = 0; run * runLength < s.blockCols; ++run) {
            const long long carrier = row.Column(run);
            const std::uint8_t* part =
                s.copy + static_cast<std::size_t>(row.Part(run)) * kPayloadBytes;
            const long long end = std::min(s.blockCols, (run + 1) * runLength);
            for (long long j = run * runLength; j < end; ++j) {
                if (j == carrier) {
                    writeBlock(i, j, part);
                } else if (nextMessage != message && nextMessage->col == j) {
                    ++nextMessage;  // written above
                } else if (s.parity != nullptr && s.bits.channels < 3) {
                    // Grey has no other room: a filler block's payload is parity.
                    writeBlock(i, j, s.ParityOf(i, j));
                } else {
                    writeBlock(i, j, zeros);
                }
            }
        }
        if (s.parity != nullptr && s.bits.channels >= 3) {
            for (long long j = 0; j < s.blockCols; ++j) {
                WriteRecoveryPlane(band, static_cast<int>(i * kBlock) - firstRow,
                                   static_cast<int>(j * kBlock), s.ParityOf(i, j));
            }
        }
        // Then the row's tags, over its stream bits; the last block row and
        // column also cover the strips narrower than a block below and right.
        const int y = static_cast<int>(i * kBlock) - firstRow;
        const int yEnd = i == s.blockRows - 1 ? rows - firstRow : y + kBlock;
        for (long long j = 0; j < s.blockCols; ++j) {
            const int x = static_cast<int>(j * kBlock);
            const int xEnd = j == s.blockCols - 1 ? cols : x + kBlock;
            ComputeTag(band, s.bits, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j),
                       y, x, yEnd, xEnd, s.blockKey, tag);
            WriteTag(band, s.bits, y, x, tag);
        }
    }
}

// firstRow must be a multiple of 8, or the first block would start above the band. Rows that do
// not fill a block at the band's end get no block of their own.
void BandSigner::SignBand(cv::Mat& band, int firstRow) const {
    const int firstBlock = firstRow / kBlock;
    const int endBlock =
        static_cast<int>(std::min<long long>(state_->blockRows, (firstRow + band.rows) / kBlock));
    // Block rows can run in any order, as each writes only its own 8 pixel rows and reads no other
    // block row's.
    cv::parallel_for_(cv::Range(firstBlock, endBlock), [&](const cv::Range& range) {
        SignRows(band, firstRow, range.start, range.end);
    });
}

KeyedStatus Embed(cv::Mat& image, const std::vector<std::uint8_t>& message, const SecretKey& key,
                  const ImageId& id, std::string* detail) {
    BandSigner signer;
    const KeyedStatus status =
        signer.Start(image.rows, image.cols, image.channels(), message, key, id, detail);
    if (status == KeyedStatus::kOk) {
        // The image is one band from row 0, changed in place only once Start has accepted it.
        signer.SignBand(image, 0);
    }
    return status;
}

}  // namespace lumisign::keyed::v2
