/*
 * Places version 1's tag and stream bits in a pixel, packs the header into 30 bytes and derives
 * two tags and the block key from them. The hashes take the packed bytes, not the struct, so
 * signer and verifier must feed in identical bytes.
 */
#include "engine/keyed/v1_format.h"

#include <cstring>

#include "engine/keyed/keyed_hash.h"

namespace lumisign::keyed::v1 {
namespace {

// One secret key serves three purposes; the distinct strings keep their outputs apart. Changing
// one makes images already signed fail.
constexpr char kHeaderDomain[] = "lumisign/keyed/header";
constexpr char kImageDomain[] = "lumisign/keyed/image";
constexpr char kMessageDomain[] = "lumisign/keyed/message";

}  // namespace

Layout MakeLayout(const cv::Mat& image) {
    Layout layout;
    layout.rows = image.rows;
    layout.cols = image.cols;
    layout.channels = image.channels();
    layout.blockRows = image.rows / kBlock;
    layout.blockCols = image.cols / kBlock;
    // Grey keeps the defaults: bit 0 for the tag and bit 1 for the stream, in the same byte.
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

std::size_t Capacity(int rows, int cols) {
    if (rows < kBlock || cols < kBlock) {
        return 0;
    }
    // For 64 x 64 pixels, 4096 bits less 1232 of overhead leave 358 bytes. Comparing first keeps
    // the unsigned subtraction from wrapping.
    const std::size_t bits =
        static_cast<std::size_t>(rows / kBlock) * static_cast<std::size_t>(cols / kBlock) * 64;
    return bits < kOverheadBits ? 0 : (bits - kOverheadBits) / 8;
}

void Serialise(const Header& header, std::uint8_t out[kHeaderBytes]) {
    out[0] = header.version;
    out[1] = header.channels;
    std::memcpy(out + 2, header.id.data(), kImageIdBytes);
    PutU32(out + 18, header.width);
    PutU32(out + 22, header.height);
    PutU32(out + 26, header.messageLength);
}

// Accepts any 30 bytes; callers check the tag or the fields themselves.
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

void ImageKey(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
              std::uint8_t out[crypto_shorthash_KEYBYTES]) {
    // The first 26 bytes stop just before the message length.
    KeyedHash(key, kImageDomain, header, 26, nullptr, 0, out, crypto_shorthash_KEYBYTES);
}

void MessageTag(const SecretKey& key, const std::uint8_t header[kHeaderBytes],
                const std::uint8_t* message, std::size_t length, std::uint8_t out[kTagBytes]) {
    KeyedHash(key, kMessageDomain, header, kHeaderBytes, message, length, out, kTagBytes);
}

}  // namespace lumisign::keyed::v1
