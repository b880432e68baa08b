// Where the signed scheme's bits live: the tiles of a block row, what each
// block of a tile carries, the header's bytes, a block's public hash and the
// bytes a tile's signature covers. docs/signed-format.md, "Signatures in the
// pixels", gives them byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sodium.h>
#include <opencv2/core/mat.hpp>

#include "engine/signed/signing_keys.h"

namespace lumisign::signed_scheme {

constexpr int kBlock = 8;
constexpr int kMaxTileBlocks = 64;
constexpr int kSignatureBlocks = 8;  // 64 signature bytes, 8 a block
constexpr int kHeaderBlocks = 15;    // 120 header bytes
constexpr int kOverheadBlocks = kSignatureBlocks + kHeaderBlocks;
// The narrowest grid that leaves a message block in every tile.
constexpr int kMinBlockCols = kOverheadBlocks + 1;
constexpr std::size_t kHeaderBytes = 120;
constexpr std::size_t kHashBytes = 32;
constexpr std::size_t kIdBytes = 16;

using HeaderBytes = std::array<std::uint8_t, kHeaderBytes>;
using BlockHash = std::array<std::uint8_t, kHashBytes>;
using ImageId = std::array<std::uint8_t, kIdBytes>;
using Digest = std::array<std::uint8_t, kHashBytes>;

struct Header {
    int channels = 0;
    int width = 0;
    int height = 0;
    std::uint32_t messageLength = 0;
    std::uint64_t signedAt = 0;
    signed_keys::KeyId keyId{};
    ImageId imageId{};
    Digest messageHash{};
    Digest displayDigest{};
};

HeaderBytes EncodeHeader(const Header& header);
// Whether bytes are a header copy (the magic and the version), and its fields.
bool DecodeHeader(const HeaderBytes& bytes, Header* header);

Digest MessageHash(const std::uint8_t* message, std::size_t length);

// One block row's tiles.
struct TileRow {
    explicit TileRow(int blockCols);
    int count = 0;
    int width(int t) const { return base + (t < extra ? 1 : 0); }
    int first(int t) const { return t * base + (t < extra ? t : extra); }
    int base = 0;
    int extra = 0;
};

// The message bytes an image of this size carries; 0 when it cannot be signed.
std::size_t Capacity(int rows, int cols);

// The tag and stream bit of a core pixel's samples, by the colour channels
// (1 or 3) of the band.
struct Planes {
    explicit Planes(int colours)
        : streamChannel(colours == 1 ? 0 : 2), streamMask(colours == 1 ? 2 : 1) {}
    int streamChannel;
    std::uint8_t streamMask;
};

// The 8 bytes a block's core holds in one plane (channel, mask), and writing
// them back.
void ReadCoreBytes(const cv::Mat& pixels, int top, int left, int channel, std::uint8_t mask,
                   std::uint8_t out[8]);
void WriteCoreBytes(cv::Mat& pixels, int top, int left, int channel, std::uint8_t mask,
                    const std::uint8_t bytes[8]);

// Hashes every block of one block row at the band's row top (areas reach
// down to areaRows and to the image's right edge), each as h(i, j) of the
// format: the tag bits cleared, and the stream bits too in signature blocks.
class RowHasher {
  public:
    explicit RowHasher(const HeaderBytes& header);
    BlockHash Hash(const cv::Mat& pixels, const cv::Mat& alpha, int top, int areaRows, int blockRow,
                   int blockCol, int blockCols, bool signatureBlock) const;

  private:
    crypto_generichash_state start_;
};

// What a tile's signature covers.
std::vector<std::uint8_t> TileSignedBytes(const HeaderBytes& header, int blockRow, int tile,
                                          const std::vector<BlockHash>& hashes);

}  // namespace lumisign::signed_scheme
