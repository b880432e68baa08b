// The keyed watermark: every 8x8 block carries a 64-bit tag under a secret key
// bound to this image, and a message stream carries a signed header (twice), the
// message and a tag over the message. docs/keyed-format.md gives the exact format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/keyed/key_file.h"

namespace lumisign::keyed {

constexpr std::size_t kImageIdBytes = 16;
using ImageId = std::array<std::uint8_t, kImageIdBytes>;

enum class KeyedStatus {
    kOk,
    kUnsupportedImage,  // empty, not 8-bit, or not 1 or 3 channels
    kImageTooSmall,     // no full 8x8 block, or too few blocks for the headers
    kMessageTooLong,    // the message does not fit the image's stream
    kInternalError,     // crypto library unavailable or out of memory
};

struct KeyedEmbedResult {
    KeyedStatus status = KeyedStatus::kOk;
    std::string detail;  // empty on success
    cv::Mat image;       // the watermarked image on success
    ImageId image_id{};  // the identifier the image was signed with
};

// Watermarks a copy of image (8-bit, 1 or 3 channels, rows may be padded).
// fixed_id replaces the random identifier; only test vectors should pass one.
KeyedEmbedResult KeyedEmbed(const cv::Mat& image, const std::vector<std::uint8_t>& message,
                            const SecretKey& key, const ImageId* fixed_id = nullptr);

// The same on the image itself, saving a copy of a large image: result.image
// shares its pixels. A refused image is left as it was.
KeyedEmbedResult KeyedEmbedInPlace(cv::Mat& image, const std::vector<std::uint8_t>& message,
                                   const SecretKey& key, const ImageId* fixed_id = nullptr);

// How many message bytes an image of this size can carry (0 if none).
std::size_t KeyedCapacity(int rows, int cols);

enum class Verdict { kAuthentic, kAltered, kResizedOrCropped, kNoWatermarkForKey };

// "authentic", "altered", "resized_or_cropped", "no_watermark_for_key".
const char* VerdictName(Verdict verdict);

struct KeyedReport {
    KeyedStatus status = KeyedStatus::kOk;
    Verdict verdict = Verdict::kNoWatermarkForKey;
    // One line: "no keyed watermark for this key", "size differs from the signed
    // size", "blocks from another image", ...; empty for an authentic image.
    std::string detail;
    std::vector<std::uint8_t> message;  // as the header's length says, when readable
    bool message_authentic = false;
    ImageId image_id{};
    int signed_width = 0;
    int signed_height = 0;
    // The block grid that was checked: full blocks of the image from
    // (grid_y, grid_x), which is (0, 0) unless the top or left was cut off.
    int grid_y = 0;
    int grid_x = 0;
    int block_rows = 0;
    int block_cols = 0;
    std::vector<std::uint8_t> failed;  // block_rows x block_cols, 1 = tag fails
    std::size_t failed_count = 0;
};

KeyedReport KeyedVerify(const cv::Mat& image, const SecretKey& key);

// Whether image (8-bit; grey, or colour with or without alpha, blue first
// unless rgbOrder) holds a keyed header copy at one of its three places whose
// version, channel count, width and height match the image: fields readable
// without the key. 80 bits must match by chance otherwise, so a hit means a
// keyed image checked without its key. Reads about 1,100 samples.
bool CarriesKeyedHeader(const cv::Mat& image, bool rgbOrder = false);

}  // namespace lumisign::keyed
