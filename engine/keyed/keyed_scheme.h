// The keyed watermark: every 8x8 block carries a 64-bit tag under a secret key
// bound to this image, and stream bits that carry copies of a signed header at
// keyed places, the message and a tag over the message. Images are signed in
// format version 2 and checked in version 2 or 1. docs/keyed-format.md gives
// the exact format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "base/verdict_reason.h"

#include "base/fault.h"
#include "engine/keyed/key_file.h"
#include "image/band_io.h"

namespace lumisign {
class ImageBands;
}  // namespace lumisign

namespace lumisign::keyed {

constexpr std::size_t kImageIdBytes = 16;
using ImageId = std::array<std::uint8_t, kImageIdBytes>;

enum class KeyedStatus {
    kOk,
    kUnsupportedImage,  // empty, not 8-bit, or not 1 to 4 channels
    kImageTooSmall,     // no full 8x8 block, or too few blocks for the headers
    kMessageTooLong,    // the message does not fit the image's stream, or is empty
    kInternalError,     // crypto library unavailable or out of memory
    kUnreadable,        // a later read of the image failed (the reason in the fault)
};

struct KeyedEmbedResult {
    KeyedStatus status = KeyedStatus::kOk;
    std::string detail;  // empty on success
    cv::Mat image;       // the watermarked image on success
    ImageId image_id{};  // the identifier the image was signed with
};

// A refused embedding, with its reason.
KeyedEmbedResult KeyedEmbedRefusal(KeyedStatus status, std::string detail);

// The identifier of a new signing: fixed_id when given (test vectors only),
// else drawn at random. The crypto library must have started.
ImageId DrawImageId(const ImageId* fixed_id);

// Watermarks a copy of image (8-bit, 1 to 4 channels, rows may be padded) in
// format version 2.
// fixed_id replaces the random identifier; only test vectors should pass one.
KeyedEmbedResult KeyedEmbed(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                            const SecretKey& key, const ImageId* fixed_id = nullptr);

// The same on the image itself, saving a copy of a large image: result.image
// shares its pixels. A refused image is left as it was.
KeyedEmbedResult KeyedEmbedInPlace(cv::Mat& image, const std::vector<std::uint8_t>& message,
                                   const SecretKey& key, const ImageId* fixed_id = nullptr);

// Signs in the read-only version 1 format, which only tests of reading it
// should still make.
KeyedEmbedResult KeyedEmbedV1(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                              const SecretKey& key, const ImageId* fixed_id = nullptr);

// How many message bytes an image of this size can carry (0 if none).
std::size_t KeyedCapacity(int rows, int cols);

enum class Verdict { kAuthentic, kAltered, kResizedOrCropped, kNoWatermarkForKey };

struct KeyedReport {
    KeyedStatus status = KeyedStatus::kOk;
    Verdict verdict = Verdict::kNoWatermarkForKey;
    // One line: "no keyed watermark for this key", "size differs from the signed
    // size", "blocks from another image", ...; empty for an authentic image.
    std::string detail;
    VerdictReason reason = VerdictReason::NoWatermarkForKey;  // what detail says, typed
    std::vector<std::uint8_t> message;  // as the header's length says, when readable
    bool message_authentic = false;
    ImageId image_id{};
    int signed_width = 0;
    int signed_height = 0;
    int signed_channels = 0;  // the header's C; 0 when none was read
    // A copy of the header held: its message length is known, not taken to
    // be 0 as when the blocks alone showed the watermark.
    bool header_held = false;
    // Grey with no header copy held: the message length was found from
    // where the parity lies instead (recovery::LocateGreyParity), so the
    // blocks can be restored.
    bool parity_located = false;
    // The block grid that was checked: full blocks of the image from
    // (grid_y, grid_x), which is (0, 0) unless the top or left was cut off.
    int grid_y = 0;
    int grid_x = 0;
    int block_rows = 0;
    int block_cols = 0;
    // Per block of that grid: 0 its tag holds, 1 it fails, 2 it could not be
    // checked (part of its signed area is outside the image, or it lies
    // outside the signed grid).
    std::vector<std::uint8_t> failed;
    std::size_t failed_count = 0;
    // The format version found: 2, 1 (read only), or 0 when none.
    int version = 0;
    // Version 2: what the header used names beyond the message (1: the
    // recovery payload, engine/recovery/), and its message length.
    int payload_kind = 0;
    std::size_t message_length = 0;
    // The signed block row and column of the grid's first block: the blocks
    // of failed are signed block (i + first_block_row, j + first_block_col).
    long long first_block_row = 0;
    long long first_block_col = 0;
    // The grid's row and column of blocks whose checked areas reach past the
    // core (the signed image's last block row and column, which cover the
    // strips narrower than a block), with how far; -1 for none.
    int edge_row = -1;
    int edge_area_rows = 8;
    int edge_col = -1;
    int edge_area_cols = 8;
    // Pixels of the image that no checked tag covers: the bands left of and
    // above the grid, the strips of blocks that were not checked, and what
    // lies outside the signed image.
    long long unverified_pixels = 0;
};

// 255 for every pixel of a rows x cols image that no checked tag covers, 0
// for the rest; as many 255s as report.unverified_pixels.
cv::Mat UnverifiedMask(const KeyedReport& report, int rows, int cols);
// The same mask's rows top to top + rows - 1 alone (rows x cols), for
// pictures drawn band by band.
cv::Mat UnverifiedMaskRows(const KeyedReport& report, int cols, int top, int rows);

// Paints a tamper map over the checked image: the area of every failing
// block white (255 in every channel), then every pixel no checked tag covers
// mid-grey (128).
void PaintKeyedMap(cv::Mat& image, const KeyedReport& report);

// Verifies an image in memory (8-bit, 1 to 4 channels, as signed), whose
// file held the display items display (image/band_io.h): a file's items
// must be the ones signed, or the image is altered.
KeyedReport KeyedVerify(const cv::Mat& image, const SecretKey& key,
                        const std::vector<DisplayItem>& display = {});

// The same check of an image read band by band, as often as it needs (one
// read for an image at its signed size, two when the header search must look
// at other grids), with the display items of the bands' extras; a failed
// read is kUnreadable with its reason in fault.
KeyedReport KeyedVerifyBands(ImageBands* bands, const SecretKey& key, Fault* fault);

// Whether image (8-bit; grey, or colour with or without alpha, blue first
// unless rgbOrder) shows what a keyed image shows without the key: in
// version 2, the row and column numbers most of its blocks carry (16 bits a
// block); in version 1, a header copy at one of its three places whose
// version, channel count, width and height match the image (80 bits). A hit
// by chance is out of the question, so a hit means a keyed image checked
// without its key. Reads a few thousand blocks at most.
bool CarriesKeyedHeader(const cv::Mat& image, bool rgbOrder = false);

}  // namespace lumisign::keyed
