#include "engine/signed/signed_marking.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <sodium.h>

#include "base/result_codes.h"
#include "engine/band_output.h"
#include "engine/image_bands.h"
#include "engine/keyed/v2_display.h"
#include "engine/pipeline_common.h"

namespace lumisign::signed_scheme {

SignedMarking::SignedMarking(const Header& header, const std::vector<std::uint8_t>& message,
                             const signed_keys::SecretSigningKey& key)
    : headerBytes_(EncodeHeader(header)),
      hasher_(headerBytes_),
      message_(message),
      key_(key),
      rows_(header.height),
      blockRows_(header.height / kBlock),
      blockCols_(header.width / kBlock),
      tiles_(blockCols_) {}

void SignedMarking::MarkBand(Band* band, int firstRow, SecondThread* second) {
    static_cast<void>(second);
    // Bands hold whole block rows, the last one the strip below them too.
    // Tiles touch no pixel of each other's, so they are signed on every core.
    struct Place {
        int top;
        int areaRows;
        int blockRow;
        int tile;
    };
    std::vector<Place> places;
    for (int top = 0; top + kBlock <= band->pixels.rows; top += kBlock) {
        const int blockRow = (firstRow + top) / kBlock;
        if (blockRow >= blockRows_) {
            break;
        }
        const int areaRows = blockRow == blockRows_ - 1 ? rows_ - blockRow * kBlock : kBlock;
        for (int t = 0; t < tiles_.count; ++t) {
            places.push_back(Place{top, areaRows, blockRow, t});
        }
    }
    pool_.Run(static_cast<int>(places.size()), [&](int k) {
        const Place& p = places[static_cast<std::size_t>(k)];
        MarkTile(band, p.top, p.areaRows, p.blockRow, p.tile);
    });
}

std::size_t SignedMarking::MessageStart(int blockRow, int tile) const {
    const std::size_t perRow = static_cast<std::size_t>(blockCols_) -
                               static_cast<std::size_t>(tiles_.count) * kOverheadBlocks;
    std::size_t blocks = static_cast<std::size_t>(blockRow) * perRow;
    for (int t = 0; t < tile; ++t) {
        blocks += static_cast<std::size_t>(tiles_.width(t) - kOverheadBlocks);
    }
    return 8 * blocks;
}

void SignedMarking::MarkTile(Band* band, int top, int areaRows, int blockRow, int t) const {
    cv::Mat& pixels = band->pixels;
    const Planes planes(pixels.channels());
    const int first = tiles_.first(t);
    const int width = tiles_.width(t);
    const std::size_t start = MessageStart(blockRow, t);
    // The header and message first: their stream bits are hashed.
    for (int q = kSignatureBlocks; q < width; ++q) {
        std::uint8_t bytes[8] = {};
        if (q < kOverheadBlocks) {
            std::copy_n(&headerBytes_[8 * (q - kSignatureBlocks)], 8, bytes);
        } else {
            const std::size_t at = start + 8 * static_cast<std::size_t>(q - kOverheadBlocks);
            for (std::size_t b = 0; b < 8 && at + b < message_.size(); ++b) {
                bytes[b] = message_[at + b];
            }
        }
        WriteCoreBytes(pixels, top, (first + q) * kBlock, planes.streamChannel, planes.streamMask,
                       bytes);
    }
    std::vector<BlockHash> hashes;
    hashes.reserve(static_cast<std::size_t>(width));
    for (int q = 0; q < width; ++q) {
        hashes.push_back(hasher_.Hash(pixels, band->alpha, top, areaRows, blockRow, first + q,
                                      blockCols_, q < kSignatureBlocks));
    }
    const std::vector<std::uint8_t> signedBytes =
        TileSignedBytes(headerBytes_, blockRow, t, hashes);
    std::uint8_t signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, signedBytes.data(), signedBytes.size(),
                         key_.key.data());
    for (int q = 0; q < width; ++q) {
        const int left = (first + q) * kBlock;
        if (q < kSignatureBlocks) {
            WriteCoreBytes(pixels, top, left, planes.streamChannel, planes.streamMask,
                           &signature[8 * q]);
        }
        WriteCoreBytes(pixels, top, left, 0, 1, hashes[static_cast<std::size_t>(q)].data());
    }
}

int SignBands(ImageBands* bands, const std::function<BandWriter*()>& open,
              const std::vector<std::uint8_t>& message, const signed_keys::SecretSigningKey& key,
              const std::vector<DisplayItem>& display, const SignOptions& options,
              EmbedReport* report) {
    const ImageShape& shape = bands->shape();
    report->width = shape.cols;
    report->height = shape.rows;
    const std::size_t capacity = Capacity(shape.rows, shape.cols);
    report->capacity = static_cast<long long>(capacity) * 8;
    if (shape.sampleBits != 8) {
        report->fault.Record("only images of 8-bit samples can be signed");
        return kBadChannels;
    }
    if (capacity == 0) {
        report->fault.Record(
            "the image is too small for a signature: it needs 192 pixels a row and 8 rows");
        return kMessageTooLong;
    }
    if (message.size() > capacity) {
        report->fault.Record("the message is too long: at most %zu bytes fit in this image",
                             capacity);
        return kMessageTooLong;
    }
    if (sodium_init() < 0) {
        report->fault.Record("the crypto library cannot start");
        return kNotAnImage;
    }
    Header header;
    header.channels = shape.channels();
    header.width = shape.cols;
    header.height = shape.rows;
    header.messageLength = static_cast<std::uint32_t>(message.size());
    header.signedAt =
        options.signedAt != 0
            ? options.signedAt
            : static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
    header.keyId = key.id;
    if (options.fixedId != nullptr) {
        header.imageId = *options.fixedId;
    } else {
        randombytes_buf(header.imageId.data(), header.imageId.size());
    }
    header.messageHash = MessageHash(message.data(), message.size());
    header.displayDigest = keyed::v2::DigestOf(display);

    BandWriter* writer = nullptr;
    if (open != nullptr && (writer = open()) == nullptr) {
        return kCannotWrite;
    }
    SignedMarking marking(header, message, key);
    return MarkImage(bands, &marking, writer, &report->fault);
}

namespace {

int SignFile(const char* input, const char* output, const std::vector<std::uint8_t>& message,
             const signed_keys::SecretSigningKey& key, EmbedReport* report) {
    OpenResult opened = OpenResult::Ok;
    const std::unique_ptr<ImageBands> bands =
        FileBands(input, &opened, &report->fault, ReadFor::kSigning);
    if (bands == nullptr) {
        if (report->fault.empty()) {
            report->fault.Record("'%s' cannot be read band by band, which signing needs", input);
        }
        return opened == OpenResult::CannotOpen ? kCannotOpen : kNotAnImage;
    }
    std::vector<DisplayItem> display;
    if (const int refused = SignedOutputRefused(*bands, input, output, &display, report);
        refused != 0) {
        return refused;
    }
    std::unique_ptr<BandWriter> writer;
    const auto open = [&]() -> BandWriter* {
        writer = OutputWriter(*bands, output, WriterWrap(), &report->fault);
        return writer.get();
    };
    return SignBands(bands.get(), open, message, key, display, SignOptions(), report);
}

}  // namespace

int SignFileBands(const char* input, const char* output, const std::vector<std::uint8_t>& message,
                  const signed_keys::SecretSigningKey& key, EmbedReport* report) noexcept {
    return StopExceptions("signing", input, &report->fault,
                          [&] { return SignFile(input, output, message, key, report); });
}

}  // namespace lumisign::signed_scheme
