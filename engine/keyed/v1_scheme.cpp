#include "engine/keyed/v1_scheme.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <sodium.h>

#include "engine/keyed/v1_blocks.h"
#include "engine/keyed/v1_format.h"
#include "engine/keyed/v1_search.h"

namespace lumisign::keyed::v1 {
namespace {

std::size_t CheckUnder(cv::Mat& view, const Layout& layout, const SecretKey& key,
                       const std::uint8_t header[kHeaderBytes], int rowShift, int colShift,
                       std::vector<std::uint8_t>* failed) {
    std::uint8_t blockKey[crypto_shorthash_KEYBYTES];
    ImageKey(key, header, blockKey);
    const std::size_t count = CheckAllBlocks(view, layout, blockKey, rowShift, colShift, failed);
    sodium_memzero(blockKey, sizeof(blockKey));
    return count;
}

}  // namespace

KeyedEmbedResult Embed(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                       const SecretKey& key, const ImageId* fixedId) {
    if (!Supported(image)) {
        return KeyedEmbedRefusal(KeyedStatus::kUnsupportedImage,
                                 "only 8-bit images with 1 or 3 channels can be watermarked");
    }
    Layout layout = MakeLayout(image);
    if (layout.streamBits() < kOverheadBits) {
        return KeyedEmbedRefusal(
            KeyedStatus::kImageTooSmall,
            "the image is too small for a keyed watermark (at least 20 full 8x8 "
            "blocks are needed)");
    }
    const std::size_t capacity = Capacity(image.rows, image.cols);
    if (message.size() > capacity || message.size() > std::numeric_limits<std::uint32_t>::max()) {
        return KeyedEmbedRefusal(KeyedStatus::kMessageTooLong, "the message is too long: at most " +
                                                                   std::to_string(capacity) +
                                                                   " bytes fit in this image");
    }
    if (sodium_init() < 0) {
        return KeyedEmbedRefusal(KeyedStatus::kInternalError, "the crypto library cannot start");
    }
    KeyedEmbedResult result;
    result.image_id = DrawImageId(fixedId);
    Header header;
    header.channels = static_cast<std::uint8_t>(layout.channels);
    header.id = result.image_id;
    header.width = static_cast<std::uint32_t>(image.cols);
    header.height = static_cast<std::uint32_t>(image.rows);
    header.messageLength = static_cast<std::uint32_t>(message.size());
    std::uint8_t copy[kHeaderBytes + kTagBytes];
    Serialise(header, copy);
    HeaderTag(key, copy, copy + kHeaderBytes);
    std::uint8_t messageTag[kTagBytes];
    MessageTag(key, copy, message.data(), message.size(), messageTag);
    std::uint8_t blockKey[crypto_shorthash_KEYBYTES];
    ImageKey(key, copy, blockKey);

    cv::Mat out = inPlace ? image : image.clone();
    // The stream first: the tags cover its bits.
    WriteStream(out, layout, 0, copy, sizeof(copy));
    WriteStream(out, layout, kHeaderCopyBits, message.data(), message.size());
    WriteStream(out, layout, kHeaderCopyBits + message.size() * 8, messageTag, kTagBytes);
    WriteStream(out, layout, layout.streamBits() - 2 * kHeaderCopyBits, copy, sizeof(copy));
    WriteStream(out, layout, layout.streamBits() - kHeaderCopyBits, copy, sizeof(copy));
    TagAllBlocks(out, layout, blockKey);
    sodium_memzero(blockKey, sizeof(blockKey));
    result.image = out;
    return result;
}

KeyedReport Verify(const cv::Mat& image, const SecretKey& key) {
    KeyedReport report;
    if (!Supported(image)) {
        report.status = KeyedStatus::kUnsupportedImage;
        report.detail = "only 8-bit images with 1 or 3 channels can be verified";
        return report;
    }
    if (sodium_init() < 0) {
        report.status = KeyedStatus::kInternalError;
        report.detail = "the crypto library cannot start";
        return report;
    }
    const Found found = FindHeader(image, key);
    if (!found.ok) {
        report.verdict = Verdict::kNoWatermarkForKey;
        report.detail = "no keyed watermark for this key";
        // Nothing was checked: every pixel is unverified.
        report.unverified_pixels = static_cast<long long>(image.rows) * image.cols;
        return report;
    }
    cv::Mat view = image(
        cv::Rect(found.gridX, found.gridY, image.cols - found.gridX, image.rows - found.gridY));
    const Layout layout = MakeLayout(view);
    report.grid_y = found.gridY;
    report.grid_x = found.gridX;
    report.block_rows = layout.blockRows;
    report.block_cols = layout.blockCols;

    std::uint8_t chosen[kHeaderBytes];
    std::memcpy(chosen, found.header, kHeaderBytes);
    Header header = Parse(chosen);
    // From the last copy, this grid's last block is the signed last block.
    int rowShift = 0;
    int colShift = 0;
    if (found.fromLast) {
        rowShift = std::max(0, static_cast<int>(header.height / kBlock) - layout.blockRows);
        colShift = std::max(0, static_cast<int>(header.width / kBlock) - layout.blockCols);
    }
    report.failed_count = CheckUnder(view, layout, key, chosen, rowShift, colShift, &report.failed);
    report.version = kVersion;
    report.first_block_row = rowShift;
    report.first_block_col = colShift;
    // Version 1 folds the strips into the last blocks of the grid in use.
    report.edge_row = layout.blockRows - 1;
    report.edge_area_rows = view.rows - kBlock * (layout.blockRows - 1);
    report.edge_col = layout.blockCols - 1;
    report.edge_area_cols = view.cols - kBlock * (layout.blockCols - 1);
    report.unverified_pixels = static_cast<long long>(image.rows) * image.cols -
                               static_cast<long long>(view.rows) * view.cols;
    if (found.copiesDisagree) {
        // Blame the smaller part: keep the header under which fewer blocks fail.
        std::vector<std::uint8_t> otherFailed;
        const std::size_t otherCount =
            CheckUnder(view, layout, key, found.otherHeader, 0, 0, &otherFailed);
        if (otherCount < report.failed_count) {
            report.failed_count = otherCount;
            report.failed.swap(otherFailed);
            report.first_block_row = 0;
            report.first_block_col = 0;
            std::memcpy(chosen, found.otherHeader, kHeaderBytes);
            header = Parse(chosen);
        }
    }
    report.image_id = header.id;
    report.signed_width = static_cast<int>(std::min<std::uint32_t>(header.width, INT32_MAX));
    report.signed_height = static_cast<int>(std::min<std::uint32_t>(header.height, INT32_MAX));

    // The message starts the stream; it is only where it was when the grid
    // has not moved.
    const std::size_t length = header.messageLength;
    const bool atOrigin = found.gridY == 0 && found.gridX == 0 && rowShift == 0 && colShift == 0;
    if (atOrigin && length <= Capacity(view.rows, view.cols)) {
        report.message.resize(length);
        std::uint8_t stored[kTagBytes];
        std::uint8_t expected[kTagBytes];
        ReadStream(view, layout, kHeaderCopyBits, report.message.data(), length);
        ReadStream(view, layout, kHeaderCopyBits + length * 8, stored, kTagBytes);
        MessageTag(key, chosen, report.message.data(), length, expected);
        report.message_authentic = sodium_memcmp(stored, expected, kTagBytes) == 0;
    }

    const bool sizeDiffers = found.gridY != 0 || found.gridX != 0 ||
                             header.width != static_cast<std::uint32_t>(image.cols) ||
                             header.height != static_cast<std::uint32_t>(image.rows);
    if (sizeDiffers) {
        report.verdict = Verdict::kResizedOrCropped;
        report.detail = "size differs from the signed size";
    } else if (found.copiesDisagree) {
        report.verdict = Verdict::kAltered;
        report.detail = "blocks from another image";
    } else if (report.failed_count > 0) {
        report.verdict = Verdict::kAltered;
        report.detail =
            std::to_string(report.failed_count) +
            (report.failed_count == 1 ? " block fails its tag" : " blocks fail their tags");
    } else if (!report.message_authentic) {
        report.verdict = Verdict::kAltered;
        report.detail = "message is not authentic";
    } else {
        report.verdict = Verdict::kAuthentic;
    }
    return report;
}

bool CarriesHeader(const cv::Mat& image, bool rgbOrder) {
    const int channels = image.channels();
    Layout layout = MakeLayout(image);
    if (channels != 1) {
        layout.streamChannel = rgbOrder ? 0 : 2;
        layout.streamMask = 1;
    }
    const std::uint8_t signedChannels = channels == 1 ? 1 : 3;
    if (layout.streamBits() < kOverheadBits) {
        return false;
    }
    const std::size_t offsets[3] = {0, layout.streamBits() - 2 * kHeaderCopyBits,
                                    layout.streamBits() - kHeaderCopyBits};
    for (const std::size_t offset : offsets) {
        std::uint8_t copy[kCopyBytes];
        ReadStream(image, layout, offset, copy, kCopyBytes);
        const Header header = Parse(copy);
        if (header.version == kVersion && header.channels == signedChannels &&
            header.width == static_cast<std::uint32_t>(layout.cols) &&
            header.height == static_cast<std::uint32_t>(layout.rows)) {
            return true;
        }
    }
    return false;
}

}  // namespace lumisign::keyed::v1
