#include "engine/keyed/v1_scheme.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>
#include <opencv2/core.hpp>

#include "engine/keyed/keyed_conclusion.h"
#include "engine/keyed/tag_check.h"
#include "engine/keyed/v1_blocks.h"
#include "engine/keyed/v1_format.h"
#include "engine/keyed/v1_search.h"
#include "engine/keyed/v2_verdict.h"

namespace lumisign::keyed::v1 {
namespace {

// Each header's blocks checked in one more read of the image, on the grid of
// full blocks from (gridY, gridX), the strips folded into its last row and
// column; shifts[n] turns this grid's indices into header n's signed ones.
bool CheckPass(ImageBands* bands, int gridY, int gridX, const SecretKey& key,
               const std::vector<const std::uint8_t*>& headers,
               const std::vector<std::pair<int, int>>& shifts, std::vector<CheckedBlocks>* results,
               Fault* fault) {
    const int rows = bands->shape().rows;
    const int cols = bands->shape().cols;
    const int channels = bands->shape().colours;
    std::vector<std::unique_ptr<BandTagCheck>> checks;
    for (std::size_t n = 0; n < headers.size(); ++n) {
        CheckGrid grid;
        grid.gridY = gridY;
        grid.gridX = gridX;
        grid.rowShift = shifts[n].first;
        grid.colShift = shifts[n].second;
        // The division drops a partial block, and the last end is then stretched to the image's
        // edge to take it in. With 29 rows and gridY 3 there are 3 block rows, ending at 11, 19
        // and 29, so the last covers 10 pixel rows.
        const int blockRows = (rows - gridY) / kBlock;
        const int blockCols = (cols - gridX) / kBlock;
        for (int a = 0; a < blockRows; ++a) {
            grid.rowEnd.push_back(a == blockRows - 1 ? rows : gridY + (a + 1) * kBlock);
        }
        for (int b = 0; b < blockCols; ++b) {
            grid.colEnd.push_back(b == blockCols - 1 ? cols : gridX + (b + 1) * kBlock);
        }
        // Each header gets its own check with a single key, because the index shifts differ
        // between headers as well as the keys.
        std::vector<BlockKeyBytes> keys(1);
        ImageKey(key, headers[n], keys[0].data());
        checks.push_back(std::make_unique<BandTagCheck>(std::move(grid), v2::BitPlacesFor(channels),
                                                        std::move(keys)));
    }
    SecondThread* second = bands->second();
    // One pass feeds all the checks, so a second header costs no further read. On failure results
    // stays empty, and the caller must not index it.
    if (!bands->Pass(
            [&](Band* read, int firstRow) {
                // The colours alone: version 1 never signed alpha.
                for (const auto& check : checks) {
                    check->Add(read->pixels, firstRow, second);
                }
                return true;
            },
            fault)) {
        return false;
    }
    for (const auto& check : checks) {
        // Finish is due only now that the last band has gone by. Results keep the order of
        // headers, which Verify relies on.
        results->push_back(std::move(check->Finish()[0]));
    }
    return true;
}

}  // namespace

KeyedEmbedResult Embed(cv::Mat& image, bool inPlace, const std::vector<std::uint8_t>& message,
                       const SecretKey& key, const ImageId* fixedId) {
    if (!Supported(image)) {
        return KeyedEmbedRefusal(KeyedStatus::kUnsupportedImage,
                                 "only 8-bit images with 1 or 3 channels can be watermarked");
    }
    Layout layout = MakeLayout(image);
    // 20 blocks give 1280 bits, enough for the 1232 of overhead; 19 give only 1216.
    if (layout.streamBits() < kOverheadBits) {
        return KeyedEmbedRefusal(
            KeyedStatus::kImageTooSmall,
            "the image is too small for a keyed watermark (at least 20 full 8x8 "
            "blocks are needed)");
    }
    const std::size_t capacity = Capacity(image.rows, image.cols);
    // The second limit is that of the header's 32-bit length field, which the cast below would
    // otherwise cut short.
    if (message.size() > capacity || message.size() > std::numeric_limits<std::uint32_t>::max()) {
        return KeyedEmbedRefusal(KeyedStatus::kMessageTooLong, "the message is too long: at most " +
                                                                   std::to_string(capacity) +
                                                                   " bytes fit in this image");
    }
    // A negative return is the only failure; 1 means the library was already initialised.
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
    // The header followed by its tag, as written three times below. Its first 30 bytes are also
    // the input for the message tag and the block key.
    std::uint8_t copy[kHeaderBytes + kTagBytes];
    Serialise(header, copy);
    HeaderTag(key, copy, copy + kHeaderBytes);
    std::uint8_t messageTag[kTagBytes];
    MessageTag(key, copy, message.data(), message.size(), messageTag);
    std::uint8_t blockKey[crypto_shorthash_KEYBYTES];
    ImageKey(key, copy, blockKey);

    // Assigning a cv::Mat shares its pixels, so in place the writes below land in the caller's
    // image.
    cv::Mat out = inPlace ? image : image.clone();
    // The stream first: the tags cover its bits.
    WriteStream(out, layout, 0, copy, sizeof(copy));
    // With 4096 stream bits and a 10-byte message, the first copy takes bits 0 to 367, the message
    // 368 to 447 and its tag 448 to 575; the last two copies start at 3360 and 3728. The capacity
    // check above keeps the message tag from running into them.
    WriteStream(out, layout, kHeaderCopyBits, message.data(), message.size());
    WriteStream(out, layout, kHeaderCopyBits + message.size() * 8, messageTag, kTagBytes);
    WriteStream(out, layout, layout.streamBits() - 2 * kHeaderCopyBits, copy, sizeof(copy));
    WriteStream(out, layout, layout.streamBits() - kHeaderCopyBits, copy, sizeof(copy));
    TagAllBlocks(out, layout, blockKey);
    // A plain memset of a buffer that is not used again may be optimised away; this call is not.
    sodium_memzero(blockKey, sizeof(blockKey));
    result.image = out;
    return result;
}

namespace {

// The message and its tag where the stream starts them: only where they
// were when the grid has not moved.
void ReadMessage(const StreamPlane& plane, const SecretKey& key,
                 const std::uint8_t header[kHeaderBytes], std::size_t length, bool atOrigin,
                 int viewRows, int viewCols, KeyedReport* report) {
    if (!atOrigin || length > Capacity(viewRows, viewCols)) {
        return;
    }
    report->message.resize(length);
    std::uint8_t stored[kTagBytes];
    std::uint8_t expected[kTagBytes];
    const int blockCols = report->block_cols;
    ReadStream(plane, 0, 0, blockCols, kHeaderCopyBits, report->message.data(), length);
    ReadStream(plane, 0, 0, blockCols, kHeaderCopyBits + length * 8, stored, kTagBytes);
    MessageTag(key, header, report->message.data(), length, expected);
    report->message_authentic = sodium_memcmp(stored, expected, kTagBytes) == 0;
}

// A version 1 check's verdict, its findings in the order they rule.
void DecideVerdict(const Found& found, const Header& header, int rows, int cols, int channels,
                   KeyedReport* report) {
    const bool sizeDiffers = found.gridY != 0 || found.gridX != 0 ||
                             header.width != static_cast<std::uint32_t>(cols) ||
                             header.height != static_cast<std::uint32_t>(rows);
    if (sizeDiffers) {
        Conclude(report, Verdict::kResizedOrCropped, VerdictReason::SizeDiffers);
    } else if (found.copiesDisagree) {
        Conclude(report, Verdict::kAltered, VerdictReason::BlocksFromAnotherImage);
    } else if (report->failed_count > 0) {
        Conclude(report, Verdict::kAltered, VerdictReason::BlocksFail,
                 v2::FailingText(report->failed_count));
    } else if (!report->message_authentic) {
        Conclude(report, Verdict::kAltered, VerdictReason::MessageNotAuthentic);
    } else {
        Conclude(report, Verdict::kAuthentic, VerdictReason::None);
    }
    if (channels == 2 || channels == 4) {
        // Version 1 never signed alpha: a version 1 image that has one now
        // was re-encoded, and what the alpha hides was never checked.
        Conclude(report, Verdict::kAltered, VerdictReason::AlphaAddedToVersion1);
    }
}

}  // namespace

KeyedReport Verify(ImageBands* bands, const StreamPlane& plane, const SecretKey& key,
                   Fault* fault) {
    KeyedReport report;
    const int rows = bands->shape().rows;
    const int cols = bands->shape().cols;
    const Found found = FindHeader(plane, key);
    if (!found.ok) {
        Conclude(&report, Verdict::kNoWatermarkForKey, VerdictReason::NoWatermarkForKey);
        // Nothing was checked: every pixel is unverified.
        report.unverified_pixels = static_cast<long long>(rows) * cols;
        return report;
    }
    const int viewRows = rows - found.gridY;
    const int viewCols = cols - found.gridX;
    report.grid_y = found.gridY;
    report.grid_x = found.gridX;
    report.block_rows = viewRows / kBlock;
    report.block_cols = viewCols / kBlock;

    std::uint8_t chosen[kHeaderBytes];
    std::memcpy(chosen, found.header, kHeaderBytes);
    Header header = Parse(chosen);
    // From the last copy, this grid's last block is the signed last block.
    int rowShift = 0;
    int colShift = 0;
    if (found.fromLast) {
        rowShift = std::max(0, static_cast<int>(header.height / kBlock) - report.block_rows);
        colShift = std::max(0, static_cast<int>(header.width / kBlock) - report.block_cols);
    }
    std::vector<const std::uint8_t*> headers = {chosen};
    std::vector<std::pair<int, int>> shifts = {{rowShift, colShift}};
    if (found.copiesDisagree) {
        headers.push_back(found.otherHeader);
        shifts.emplace_back(0, 0);
    }
    std::vector<CheckedBlocks> results;
    if (!CheckPass(bands, found.gridY, found.gridX, key, headers, shifts, &results, fault)) {
        report.status = KeyedStatus::kUnreadable;
        report.detail = "the image could not be read again";
        return report;
    }
    report.failed = std::move(results[0].state);
    report.failed_count = results[0].failing;
    report.version = kVersion;
    report.first_block_row = rowShift;
    report.first_block_col = colShift;
    // Version 1 folds the strips into the last blocks of the grid in use.
    report.edge_row = report.block_rows - 1;
    report.edge_area_rows = viewRows - kBlock * (report.block_rows - 1);
    report.edge_col = report.block_cols - 1;
    report.edge_area_cols = viewCols - kBlock * (report.block_cols - 1);
    report.unverified_pixels =
        static_cast<long long>(rows) * cols - static_cast<long long>(viewRows) * viewCols;
    if (found.copiesDisagree && results[1].failing < report.failed_count) {
        // Blame the smaller part: keep the header under which fewer blocks fail.
        report.failed_count = results[1].failing;
        report.failed = std::move(results[1].state);
        report.first_block_row = 0;
        report.first_block_col = 0;
        std::memcpy(chosen, found.otherHeader, kHeaderBytes);
        header = Parse(chosen);
    }
    report.image_id = header.id;
    report.signed_width = static_cast<int>(std::min<std::uint32_t>(header.width, INT32_MAX));
    report.signed_height = static_cast<int>(std::min<std::uint32_t>(header.height, INT32_MAX));

    const bool atOrigin = found.gridY == 0 && found.gridX == 0 && rowShift == 0 && colShift == 0;
    ReadMessage(plane, key, chosen, header.messageLength, atOrigin, viewRows, viewCols, &report);
    DecideVerdict(found, header, rows, cols, bands->shape().channels(), &report);
    return report;
}

bool CarriesHeader(const cv::Mat& image, bool rgbOrder) {
    const int channels = image.channels();
    Layout layout = MakeLayout(image);
    // MakeLayout puts the colour stream in channel 2 and only for 3 channels, so RGB order and
    // 4-channel images need it set here. Grey keeps its own bit.
    if (channels != 1) {
        layout.streamChannel = rgbOrder ? 0 : 2;
        layout.streamMask = 1;
    }
    // With an alpha channel the header still says 3, as only the colours were signed.
    const std::uint8_t signedChannels = channels == 1 ? 1 : 3;
    // Also keeps the unsigned subtractions below from wrapping.
    if (layout.streamBits() < kOverheadBits) {
        return false;
    }
    const std::size_t offsets[3] = {0, layout.streamBits() - 2 * kHeaderCopyBits,
                                    layout.streamBits() - kHeaderCopyBits};
    // One matching copy is enough, so damage to the others does not hide the version. The copy's
    // tag is not checked, as that takes the key: a match shows what the image claims, not that it
    // is authentic.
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
