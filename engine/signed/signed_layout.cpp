#include "engine/signed/signed_layout.h"

#include <algorithm>
#include <cstring>

namespace lumisign::signed_scheme {
namespace {

constexpr std::uint8_t kMagic[] = {'L', 'S', 'g', 'n'};
constexpr std::uint8_t kVersion = 1;
constexpr char kBlockDomain[] = "lumisign/signed/v1/block";
constexpr char kTileDomain[] = "lumisign/signed/v1/tile";
constexpr char kMessageDomain[] = "lumisign/signed/v1/message";

void PutU32(std::uint8_t* out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) {
        out[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

void PutU64(std::uint8_t* out, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) {
        out[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

std::uint32_t GetU32(const std::uint8_t* in) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) {
        v = (v << 8) | in[b];
    }
    return v;
}

std::uint64_t GetU64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) {
        v = (v << 8) | in[b];
    }
    return v;
}

void Absorb(crypto_generichash_state* state, const char* domain) {
    crypto_generichash_update(state, reinterpret_cast<const unsigned char*>(domain),
                              std::strlen(domain));
}

}  // namespace

HeaderBytes EncodeHeader(const Header& header) {
    HeaderBytes out{};
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    out[4] = kVersion;
    out[5] = static_cast<std::uint8_t>(header.channels);
    out[6] = 8;
    PutU32(&out[8], static_cast<std::uint32_t>(header.width));
    PutU32(&out[12], static_cast<std::uint32_t>(header.height));
    PutU32(&out[16], header.messageLength);
    PutU64(&out[24], header.signedAt);
    std::copy(header.keyId.begin(), header.keyId.end(), &out[32]);
    std::copy(header.imageId.begin(), header.imageId.end(), &out[40]);
    std::copy(header.messageHash.begin(), header.messageHash.end(), &out[56]);
    std::copy(header.displayDigest.begin(), header.displayDigest.end(), &out[88]);
    return out;
}

bool DecodeHeader(const HeaderBytes& bytes, Header* header) {
    if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) || bytes[4] != kVersion) {
        return false;
    }
    header->channels = bytes[5];
    // Sizes beyond int are no image's: they stay unequal to the image's own.
    header->width = static_cast<int>(std::min<std::uint32_t>(GetU32(&bytes[8]), 0x7fffffffu));
    header->height = static_cast<int>(std::min<std::uint32_t>(GetU32(&bytes[12]), 0x7fffffffu));
    header->messageLength = GetU32(&bytes[16]);
    header->signedAt = GetU64(&bytes[24]);
    std::copy(&bytes[32], &bytes[40], header->keyId.begin());
    std::copy(&bytes[40], &bytes[56], header->imageId.begin());
    std::copy(&bytes[56], &bytes[88], header->messageHash.begin());
    std::copy(&bytes[88], &bytes[120], header->displayDigest.begin());
    return true;
}

Digest MessageHash(const std::uint8_t* message, std::size_t length) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kHashBytes);
    Absorb(&state, kMessageDomain);
    crypto_generichash_update(&state, message, length);
    Digest out{};
    crypto_generichash_final(&state, out.data(), out.size());
    return out;
}

TileRow::TileRow(int blockCols) {
    count = (blockCols + kMaxTileBlocks - 1) / kMaxTileBlocks;
    if (count > 0) {
        base = blockCols / count;
        extra = blockCols % count;
    }
}

std::size_t Capacity(int rows, int cols) {
    const int blockRows = rows / kBlock;
    const int blockCols = cols / kBlock;
    if (blockRows < 1 || blockCols < kMinBlockCols) {
        return 0;
    }
    const TileRow tiles(blockCols);
    const std::size_t perRow = static_cast<std::size_t>(blockCols) -
                               static_cast<std::size_t>(tiles.count) * kOverheadBlocks;
    return 8 * static_cast<std::size_t>(blockRows) * perRow;
}

void ReadCoreBytes(const cv::Mat& pixels, int top, int left, int channel, std::uint8_t mask,
                   std::uint8_t out[8]) {
    const int step = pixels.channels();
    for (int r = 0; r < kBlock; ++r) {
        const std::uint8_t* row = pixels.ptr<std::uint8_t>(top + r) + left * step + channel;
        std::uint8_t byte = 0;
        for (int c = 0; c < kBlock; ++c) {
            byte = static_cast<std::uint8_t>((byte << 1) | ((row[c * step] & mask) != 0 ? 1 : 0));
        }
        out[r] = byte;
    }
}

void WriteCoreBytes(cv::Mat& pixels, int top, int left, int channel, std::uint8_t mask,
                    const std::uint8_t bytes[8]) {
    const int step = pixels.channels();
    for (int r = 0; r < kBlock; ++r) {
        std::uint8_t* row = pixels.ptr<std::uint8_t>(top + r) + left * step + channel;
        for (int c = 0; c < kBlock; ++c) {
            const bool set = ((bytes[r] >> (7 - c)) & 1) != 0;
            std::uint8_t& sample = row[c * step];
            sample = static_cast<std::uint8_t>(set ? (sample | mask) : (sample & ~mask));
        }
    }
}

RowHasher::RowHasher(const HeaderBytes& header) {
    crypto_generichash_init(&start_, nullptr, 0, kHashBytes);
    Absorb(&start_, kBlockDomain);
    crypto_generichash_update(&start_, header.data(), header.size());
}

BlockHash RowHasher::Hash(const cv::Mat& pixels, const cv::Mat& alpha, int top, int areaRows,
                          int blockRow, int blockCol, int blockCols, bool signatureBlock) const {
    crypto_generichash_state state = start_;
    std::uint8_t place[8];
    PutU32(place, static_cast<std::uint32_t>(blockRow));
    PutU32(place + 4, static_cast<std::uint32_t>(blockCol));
    crypto_generichash_update(&state, place, sizeof place);

    const int colours = pixels.channels();
    const bool hasAlpha = !alpha.empty();
    const int samples = colours + (hasAlpha ? 1 : 0);
    const Planes planes(colours);
    const int left = blockCol * kBlock;
    const int areaCols = blockCol == blockCols - 1 ? pixels.cols - left : kBlock;
    // At most 15 x 15 pixels of 4 samples.
    std::uint8_t row[15 * 4];
    for (int r = 0; r < areaRows; ++r) {
        const std::uint8_t* in = pixels.ptr<std::uint8_t>(top + r) + left * colours;
        const std::uint8_t* a = hasAlpha ? alpha.ptr<std::uint8_t>(top + r) + left : nullptr;
        std::uint8_t* out = row;
        for (int c = 0; c < areaCols; ++c) {
            std::copy(in + c * colours, in + (c + 1) * colours, out);
            if (r < kBlock && c < kBlock) {
                out[0] &= 0xfe;
                if (signatureBlock) {
                    out[planes.streamChannel] &= static_cast<std::uint8_t>(~planes.streamMask);
                }
            }
            if (hasAlpha) {
                out[colours] = a[c];
            }
            out += samples;
        }
        crypto_generichash_update(&state, row, static_cast<unsigned long long>(out - row));
    }
    BlockHash hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return hash;
}

std::vector<std::uint8_t> TileSignedBytes(const HeaderBytes& header, int blockRow, int tile,
                                          const std::vector<BlockHash>& hashes) {
    const std::size_t domain = sizeof kTileDomain - 1;
    std::vector<std::uint8_t> out(domain + header.size() + 8 + hashes.size() * kHashBytes);
    std::uint8_t* at = out.data();
    std::memcpy(at, kTileDomain, domain);
    at += domain;
    std::memcpy(at, header.data(), header.size());
    at += header.size();
    PutU32(at, static_cast<std::uint32_t>(blockRow));
    PutU32(at + 4, static_cast<std::uint32_t>(tile));
    at += 8;
    for (const BlockHash& h : hashes) {
        std::memcpy(at, h.data(), h.size());
        at += h.size();
    }
    return out;
}

}  // namespace lumisign::signed_scheme
