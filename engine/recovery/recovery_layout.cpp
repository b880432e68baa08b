#include "engine/recovery/recovery_layout.h"

#include <algorithm>
#include <numeric>

#include "engine/keyed/keyed_hash.h"
#include "engine/keyed/v2_places.h"

namespace lumisign::recovery {
namespace {

constexpr char kRecoveryDomain[] = "lumisign/keyed/v2/recovery";
// Symbols a codeword: colour at most 170, where decoding a codeword costs
// the cube of its erasures and its share of parity leaves a wide margin;
// grey, with less room for parity, the 255 of GF(2^8), whose longer
// codewords stray less from the share of blocks altered.
constexpr int kColourSymbols = 170;
constexpr int kGreySymbols = 255;

// The first stride from about 0.618 n, moved by jitter, that is prime to n:
// consecutive symbols of a codeword then lie far apart and evenly spread.
std::uint64_t StrideFor(std::uint64_t n, std::uint32_t jitter) {
    if (n <= 1) {
        return 1;
    }
    std::uint64_t stride = ((n * 40503) >> 16) + jitter % 64;
    stride %= n;
    while (std::gcd(stride, n) != 1) {
        stride = (stride + 1) % n;
    }
    return stride;
}

}  // namespace

Layout::Layout(long long blockRows, long long blockCols, int colours, const keyed::SecretKey& key,
               const keyed::v2::ImageIdBytes& id, std::size_t messageLength)
    : blocks_(blockRows * blockCols) {
    keyed::KeyedHash(key, kRecoveryDomain, id.data(), id.size(), nullptr, 0, derived_,
                     sizeof(derived_));
    if (colours >= 3) {
        // A 24-byte reference in symbols of 8 bytes; the 32 bytes of the
        // recovery plane hold 4 of them.
        symbolBytes_ = 8;
        referenceSymbols_ = 3;
        parityBytes_ = 32;
        Shape(blocks_ * 4);
        return;
    }
    // A 4-byte reference in symbols of a byte; a filler block's payload
    // holds 5 of them.
    symbolBytes_ = 1;
    referenceSymbols_ = 4;
    parityBytes_ = static_cast<int>(keyed::v2::kPayloadBytes);
    fillersOnly_ = true;
    const int shift = keyed::v2::RunShift(blockRows, blockCols);
    const keyed::v2::Places places(key, id);
    plainIndex_.assign(static_cast<std::size_t>(blocks_), -1);
    for (long long i = 0; i < blockRows; ++i) {
        const keyed::v2::Places::Row row = places.RowOf(shift, i);
        for (long long run = 0; (run << shift) < blockCols; ++run) {
            const long long carrier = row.Column(run);
            const long long end = std::min(blockCols, (run + 1) << shift);
            for (long long j = run << shift; j < end; ++j) {
                if (j != carrier) {
                    const long long n = i * blockCols + j;
                    plainIndex_[static_cast<std::size_t>(n)] =
                        static_cast<std::int32_t>(plain_.size());
                    plain_.push_back(static_cast<std::uint32_t>(n));
                }
            }
        }
    }
    TakeMessageBlocks(static_cast<long long>(keyed::v2::MessageBlockCount(messageLength)));
}

void Layout::TakeMessageBlocks(long long messageBlocks) {
    messageBlocks_ = std::min(messageBlocks, plainBlocks());
    Shape((plainBlocks() - messageBlocks_) * parityBytes_);
}

void Layout::Shape(long long slots) {
    slots_ = slots;
    const long long data = blocks_ * referenceSymbols_;
    // Data and parity in about the proportion the image has room for.
    const int symbols = fillersOnly_ ? kGreySymbols : kColourSymbols;
    k_ = static_cast<int>(
        std::clamp<long long>(symbols * data / std::max(1LL, data + slots_), 1, symbols - 1));
    codewords_ = (data + k_ - 1) / k_;
    m_ = codewords_ == 0 ? 0
                         : static_cast<int>(std::min<long long>(symbols - k_, slots_ / codewords_));
    dataSymbols_ = codewords_ * k_;
    const auto n = static_cast<std::uint64_t>(std::max(1LL, dataSymbols_));
    const auto q = static_cast<std::uint64_t>(std::max(1LL, slots_));
    dataOffset_ = keyed::GetU32(derived_) % n;
    slotOffset_ = keyed::GetU32(derived_ + 4) % q;
    dataStride_ = StrideFor(n, keyed::GetU32(derived_ + 8));
    slotStride_ = StrideFor(q, keyed::GetU32(derived_ + 12));
}

long long Layout::DataSymbol(long long c, int i) const {
    const auto n = static_cast<std::uint64_t>(dataSymbols_);
    const auto position = static_cast<std::uint64_t>(c * k_ + i);
    // Below 2^31 symbols both factors fit in 32 bits, so the product does in 64.
    return static_cast<long long>((position * dataStride_ + dataOffset_) % n);
}

long long Layout::ParitySlot(long long c, int j) const {
    const auto q = static_cast<std::uint64_t>(slots_);
    const auto position = static_cast<std::uint64_t>(c * m_ + j);
    return static_cast<long long>((position * slotStride_ + slotOffset_) % q);
}

void Layout::SlotPlace(long long q, long long* block, int* offset) const {
    const long long perBlock = parityBytes_ / symbolBytes_;
    const long long holder = q / perBlock;
    *block = fillersOnly_
                 ? static_cast<long long>(plain_[static_cast<std::size_t>(messageBlocks_ + holder)])
                 : holder;
    *offset = static_cast<int>(q % perBlock) * symbolBytes_;
}

bool Layout::HoldsParity(long long block) const {
    return !fillersOnly_ || plainIndex_[static_cast<std::size_t>(block)] >= messageBlocks_;
}

}  // namespace lumisign::recovery
