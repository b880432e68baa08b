/*
 * Derives two SipHash keys and a rotation once from the secret key and the identifier, then
 * computes each place and pad on demand, with no stored table. RowOf fixes a run shift and a row,
 * and the Row it returns hashes each run to find its carrier. MessageBlocks walks the same rows
 * and skips those carriers, so header parts and message never share a block.
 */
#include "engine/keyed/v2_places.h"

#include <algorithm>

#include "engine/keyed/keyed_hash.h"

namespace lumisign::keyed::v2 {
namespace {

// Distinct labels keep the three values drawn from the same key and identifier unrelated.
constexpr char kPlaceDomain[] = "lumisign/keyed/v2/place";
constexpr char kPadDomain[] = "lumisign/keyed/v2/pad";
constexpr char kRotationDomain[] = "lumisign/keyed/v2/rotation";
std::uint64_t FromLittleEndian(const std::uint8_t bytes[8]) {
    std::uint64_t value = 0;
    for (int n = 7; n >= 0; --n) {
        value = (value << 8) | bytes[n];
    }
    return value;
}

}  // namespace

Places::Places(const SecretKey& key, const ImageIdBytes& id) {
    KeyedHash(key, kPlaceDomain, id.data(), id.size(), nullptr, 0, placeKey_, sizeof(placeKey_));
    KeyedHash(key, kPadDomain, id.data(), id.size(), nullptr, 0, padKey_, sizeof(padKey_));
    std::uint8_t rotation = 0;
    KeyedHash(key, kRotationDomain, id.data(), id.size(), nullptr, 0, &rotation, 1);
    rotation_ = rotation % kParts;
}

Places::~Places() {
    sodium_memzero(placeKey_, sizeof(placeKey_));
    sodium_memzero(padKey_, sizeof(padKey_));
}

// The shift is hashed too, so readers must use the signer's shift to find the same carriers.
std::uint64_t Places::PlaceHash(int shift, std::uint32_t row, std::uint32_t run) const {
    std::uint8_t input[12];
    PutU32(input, static_cast<std::uint32_t>(shift));
    PutU32(input + 4, row);
    PutU32(input + 8, run);
    std::uint8_t out[crypto_shorthash_BYTES];
    crypto_shorthash(out, input, sizeof(input), placeKey_);
    return FromLittleEndian(out);
}

// The Row points back to this object and must not outlive it.
Places::Row Places::RowOf(int shift, long long row) const {
    Row plan;
    plan.places_ = this;
    plan.shift_ = shift;
    plan.row_ = static_cast<std::uint32_t>(row);
    plan.first_ = PartRotation(row, rotation_);
    return plan;
}

// The hash's low bits pick a block within the run: at shift 3, run 2 spans columns 16 to 23, and
// low bits of 5 give 21. In a last run cut short by the grid's edge, the result can lie past the
// last column.
long long Places::Row::Column(long long run) const {
    const std::uint64_t hash = places_->PlaceHash(shift_, row_, static_cast<std::uint32_t>(run));
    return (run << shift_) + static_cast<long long>(hash & ((1U << shift_) - 1));
}

int Places::Row::Part(long long run) const {
    return static_cast<int>((run + first_) % kParts);
}

void Places::Pad(long long row, long long col, std::uint8_t out[kPayloadBytes]) const {
    std::uint8_t input[8];
    PutU32(input, static_cast<std::uint32_t>(row));
    PutU32(input + 4, static_cast<std::uint32_t>(col));
    std::uint8_t hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof(input), padKey_);
    for (std::size_t n = 0; n < kPayloadBytes; ++n) {
        out[n] = hash[n];
    }
}

// Returns fewer than count blocks when the grid runs out first.
std::vector<BlockIndex> Places::MessageBlocks(int shift, long long blockRows, long long blockCols,
                                              std::size_t count) const {
    std::vector<BlockIndex> blocks;
    blocks.reserve(count);
    const long long runLength = 1LL << shift;
    for (long long i = 0; i < blockRows && blocks.size() < count; ++i) {
        const Row row = RowOf(shift, i);
        for (long long run = 0; run * runLength < blockCols && blocks.size() < count; ++run) {
            const long long carrier = row.Column(run);
            for (long long j = run * runLength;
                 j < std::min(blockCols, (run + 1) * runLength) && blocks.size() < count; ++j) {
                // A carrier past the edge matches no j, so that cut run's blocks all go to the
                // message.
                if (j != carrier) {
                    blocks.push_back(BlockIndex{i, j});
                }
            }
        }
    }
    return blocks;
}

// Rounds up: 4 message bytes and the 16-byte tag fill 4 blocks, 5 bytes need 5.
std::size_t MessageBlockCount(std::size_t messageLength) {
    return (messageLength + kMessageTagBytes + kPayloadBytes - 1) / kPayloadBytes;
}

}  // namespace lumisign::keyed::v2
