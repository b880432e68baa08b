#include "engine/keyed/v2_header.h"

#include <algorithm>
#include <cstring>

#include "engine/keyed/keyed_hash.h"
#include "engine/keyed/v2_places.h"

namespace lumisign::keyed::v2 {
namespace {

constexpr char kHeaderDomain[] = "lumisign/keyed/v2/header";
constexpr char kBlockDomain[] = "lumisign/keyed/v2/block";
constexpr char kMessageDomain[] = "lumisign/keyed/v2/message";
// Bytes of the header that the block key covers: all but the message length.
constexpr std::size_t kBlockKeyInput = 28;
constexpr long long kMinCarriersPerPart = 16;
constexpr long long kFewestCarriersPerPart = 2;

}  // namespace

void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]) {
    out[0] = header.version;
    out[1] = header.payloadKind;
    out[2] = header.channels;
    out[3] = header.sampleBits;
    std::memcpy(out + 4, header.id.data(), header.id.size());
    PutU32(out + 20, header.width);
    PutU32(out + 24, header.height);
    PutU32(out + 28, header.messageLength);
}

Header Parse(const std::uint8_t in[kHeaderBytes]) {
    Header header;
    header.version = in[0];
    header.payloadKind = in[1];
    header.channels = in[2];
    header.sampleBits = in[3];
    std::memcpy(header.id.data(), in + 4, header.id.size());
    header.width = GetU32(in + 20);
    header.height = GetU32(in + 24);
    header.messageLength = GetU32(in + 28);
    return header;
}

void HeaderTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
               std::uint8_t out[kTagBytes]) {
    KeyedHash(key, kHeaderDomain, header, kHeaderBytes, nullptr, 0, out, kTagBytes);
}

void BlockKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[kBlockKeyBytes]) {
    KeyedHash(key, kBlockDomain, header, kBlockKeyInput, nullptr, 0, out, kBlockKeyBytes);
}

void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, std::uint8_t out[kTagBytes]) {
    KeyedHash(key, kMessageDomain, header, kHeaderBytes, message, length, out, kTagBytes);
}

// The fewest whole-run carriers any part has. Each run carries one part and
// row i starts on part PartRotation(i), so eight rows give every part one
// carrier a run; the rows past the last eight add unevenly.
long long FewestCarriers(long long blockRows, long long blockCols, int shift) {
    const long long runs = blockCols >> shift;
    long long fewest = -1;
    for (int part = 0; part < kParts; ++part) {
        long long count = (blockRows / kParts) * runs;
        for (long long i = 0; i < blockRows % kParts; ++i) {
            const long long from = ((part - PartRotation(i)) % kParts + kParts) % kParts;
            count += runs / kParts + (from < runs % kParts ? 1 : 0);
        }
        fewest = fewest < 0 ? count : std::min(fewest, count);
    }
    return fewest;
}

int RunShift(long long blockRows, long long blockCols) {
    for (int shift = 3; shift >= 1; --shift) {
        if (FewestCarriers(blockRows, blockCols, shift) >= kMinCarriersPerPart) {
            return shift;
        }
    }
    // A small image: every other block, as long as no single changed block
    // can take a part away.
    return FewestCarriers(blockRows, blockCols, 1) >= kFewestCarriersPerPart ? 1 : 0;
}

std::size_t Capacity(long long rows, long long cols) {
    if (rows < kBlock || cols < kBlock) {
        return 0;
    }
    const long long blockRows = rows / kBlock;
    const long long blockCols = cols / kBlock;
    const int shift = RunShift(blockRows, blockCols);
    if (shift == 0) {
        return 0;
    }
    // At most one carrier in every run, a part run included.
    const long long runs = blockRows * ((blockCols + (1LL << shift) - 1) >> shift);
    const long long free = blockRows * blockCols - runs;
    const long long bytes = free * static_cast<long long>(kPayloadBytes) - kTagBytes;
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool Plausible(const Header& header) {
    return header.version == kVersion &&
           header.payloadKind == static_cast<std::uint8_t>(PayloadKind::kMessage) &&
           header.channels >= 1 && header.channels <= 4 && header.sampleBits == 8 &&
           header.messageLength >= 1 && header.width <= 0x7fffffffU &&
           header.height <= 0x7fffffffU &&
           header.messageLength <= Capacity(header.height, header.width);
}

}  // namespace lumisign::keyed::v2
