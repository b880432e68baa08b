#include "engine/keyed/v2_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/keyed/keyed_hash.h"
#include "engine/keyed/v2_places.h"

namespace lumisign::keyed::v2 {
namespace {

constexpr char kHeaderDomain[] = "lumisign/keyed/v2/header";
constexpr char kBlockDomain[] = "lumisign/keyed/v2/block";
constexpr char kMessageDomain[] = "lumisign/keyed/v2/message";
// The forms of an image whose file's display items are signed: images
// signed before there were any keep the plain ones.
constexpr char kDisplayHeaderDomain[] = "lumisign/keyed/v2/header+display";
constexpr char kDisplayMessageDomain[] = "lumisign/keyed/v2/message+display";
constexpr long long kMinCarriersPerPart = 16;
constexpr long long kFewestCarriersPerPart = 2;

// The fewest whole-run carriers any part has. Each run carries one part and
// consecutive rows start on parts kParts apart by a step prime to it, so
// kParts rows give every part one carrier a run; the rows past the last
// kParts add unevenly. Which part starts where depends on the key and the
// image, but the counts only move between parts, so the fewest is the same.
long long FewestCarriers(long long blockRows, long long blockCols, int shift) {
    const long long runs = blockCols >> shift;
    long long fewest = -1;
    for (int part = 0; part < kParts; ++part) {
        long long count = (blockRows / kParts) * runs;
        for (long long i = 0; i < blockRows % kParts; ++i) {
            const long long from = ((part - PartRotation(i, 0)) % kParts + kParts) % kParts;
            count += runs / kParts + (from < runs % kParts ? 1 : 0);
        }
        fewest = fewest < 0 ? count : std::min(fewest, count);
    }
    return fewest;
}

// Whether every byte of the identifier has a block of the grid to carry it.
bool CarriesWholeId(long long blockRows, long long blockCols) {
    if (blockRows >= static_cast<long long>(kIdBytes) ||
        blockCols >= static_cast<long long>(kIdBytes)) {
        return true;
    }
    bool carried[kIdBytes] = {};
    for (long long i = 0; i < blockRows; ++i) {
        for (long long j = 0; j < blockCols; ++j) {
            carried[IdByteOf(i, j)] = true;
        }
    }
    return std::all_of(std::begin(carried), std::end(carried), [](bool c) { return c; });
}

}  // namespace

void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]) {
    std::memset(out, 0, kHeaderBytes);
    out[0] = header.version;
    out[1] = header.payloadKind;
    out[2] = header.channels;
    out[3] = header.sampleBits;
    PutU32(out + 4, header.width);
    PutU32(out + 8, header.height);
    PutU32(out + 12, header.messageLength);
    std::memcpy(out + kFieldBytes, header.id.data(), kIdBytes);
}

Header Parse(const std::uint8_t in[kHeaderBytes]) {
    Header header;
    header.version = in[0];
    header.payloadKind = in[1];
    header.channels = in[2];
    header.sampleBits = in[3];
    header.width = GetU32(in + 4);
    header.height = GetU32(in + 8);
    header.messageLength = GetU32(in + 12);
    std::memcpy(header.id.data(), in + kFieldBytes, kIdBytes);
    return header;
}

void HeaderTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes], TagForm form,
               std::uint8_t out[kHeaderTagBytes]) {
    KeyedHash(key, form == TagForm::kDisplay ? kDisplayHeaderDomain : kHeaderDomain, header,
              kHeaderBytes, nullptr, 0, out, kHeaderTagBytes);
}

void BlockKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[kBlockKeyBytes]) {
    // The message length is left out: a block's tag does not depend on it.
    KeyedHash(key, kBlockDomain, header, 12, header + kFieldBytes, kIdBytes, out, kBlockKeyBytes);
}

void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, const DisplayDigest* display,
                std::uint8_t out[kMessageTagBytes]) {
    if (display == nullptr) {
        KeyedHash(key, kMessageDomain, header, kHeaderBytes, message, length, out,
                  kMessageTagBytes);
        return;
    }
    std::vector<std::uint8_t> signedBytes(message, message + length);
    signedBytes.insert(signedBytes.end(), display->begin(), display->end());
    KeyedHash(key, kDisplayMessageDomain, header, kHeaderBytes, signedBytes.data(),
              signedBytes.size(), out, kMessageTagBytes);
}

int RunShift(long long blockRows, long long blockCols) {
    if (!CarriesWholeId(blockRows, blockCols)) {
        return 0;
    }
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
    const long long bytes =
        free * static_cast<long long>(kPayloadBytes) - static_cast<long long>(kMessageTagBytes);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
}

bool Plausible(const Header& header) {
    return header.version == kVersion &&
           header.payloadKind <= static_cast<std::uint8_t>(PayloadKind::kRecovery) &&
           header.channels >= 1 && header.channels <= 4 && header.sampleBits == 8 &&
           header.messageLength >= 1 && header.width <= 0x7fffffffU &&
           header.height <= 0x7fffffffU &&
           header.messageLength <= Capacity(header.height, header.width);
}

}  // namespace lumisign::keyed::v2
