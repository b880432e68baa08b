// Version 2 of the keyed format: the header, the keys and tags derived from
// it, and the rules that follow from the signed size alone (how densely the
// header copies lie, how many message bytes fit). docs/keyed-format.md gives
// every rule with its reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <sodium.h>

#include "engine/keyed/key_file.h"

namespace lumisign::keyed::v2 {

constexpr std::uint8_t kVersion = 2;
constexpr int kBlock = 8;
constexpr std::size_t kIdBytes = 16;
// The header's fields, then the image identifier, which every block carries
// a byte of in the open: 32 bytes in all, the input of every tag.
constexpr std::size_t kFieldBytes = 16;
constexpr std::size_t kHeaderBytes = kFieldBytes + kIdBytes;
constexpr std::size_t kHeaderTagBytes = 14;
constexpr std::size_t kMessageTagBytes = 16;
// A header copy: the fields and the header tag, cut into parts of one
// block's payload.
constexpr std::size_t kCopyBytes = kFieldBytes + kHeaderTagBytes;
constexpr std::size_t kPayloadBytes = 5;
constexpr int kParts = static_cast<int>(kCopyBytes / kPayloadBytes);
static_assert(kCopyBytes % kPayloadBytes == 0, "a header copy fills whole payloads");
// Each block's 64 stream bits: its row and column modulo 256, one byte of the
// identifier, then the payload.
constexpr std::size_t kStreamBytes = 8;
constexpr std::size_t kPayloadOffset = 3;
constexpr std::size_t kBlockKeyBytes = crypto_shorthash_KEYBYTES;

// What the blocks carry beyond the message: nothing (kind 0), or the parity
// of every block's reference, from which altered blocks can be rebuilt
// (kind 1, engine/recovery/).
enum class PayloadKind : std::uint8_t { kMessage = 0, kRecovery = 1 };

using ImageIdBytes = std::array<std::uint8_t, kIdBytes>;

struct Header {
    std::uint8_t version = kVersion;
    std::uint8_t payloadKind = static_cast<std::uint8_t>(PayloadKind::kMessage);
    std::uint8_t channels = 0;
    std::uint8_t sampleBits = 8;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t messageLength = 0;
    ImageIdBytes id{};
};

// The 32 bytes: version, payload kind, channels, sample bits, then width,
// height and message length (little-endian), then the identifier.
void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]);
Header Parse(const std::uint8_t in[kHeaderBytes]);

// Whether the signed file held display items (image/band_io.h), which the
// message tag then covers: the header copies say so by the tag they carry.
enum class TagForm : std::uint8_t { kPlain, kDisplay };

// A digest of a file's display items (engine/keyed/v2_display.h).
constexpr std::size_t kDisplayDigestBytes = 32;
using DisplayDigest = std::array<std::uint8_t, kDisplayDigestBytes>;

// The header tag, written after the fields in every copy, in either form.
void HeaderTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes], TagForm form,
               std::uint8_t out[kHeaderTagBytes]);
// The SipHash key of the block tags: everything in the header but the message
// length, so each block is bound to this image, its size and its samples.
void BlockKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[kBlockKeyBytes]);
// The message tag over the header and the message, and in the display form
// the digest of the display items too (display null: the plain form).
void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, const DisplayDigest* display,
                std::uint8_t out[kMessageTagBytes]);

// log2 of the run length along a block row in which one block carries a
// header part: 3, 2 or 1 for a signed grid of blockRows x blockCols, the
// sparsest whose whole runs give every part at least 16 carriers, else 1
// when they give at least 2 (so that no single changed block takes a part
// away); 0 when the grid is too small to be signed.
int RunShift(long long blockRows, long long blockCols);

// Message bytes a signed image of this size can carry (0 when none).
std::size_t Capacity(long long rows, long long cols);

// Whether a parsed header can describe a signed image at all: version 2, a
// known payload kind, 1 to 4 channels of 8 bits, a size that can be signed,
// and a message of 1 byte up to the capacity.
bool Plausible(const Header& header);

}  // namespace lumisign::keyed::v2
