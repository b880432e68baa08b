// A small image signed in keyed format version 2, then edited as the input
// says (flipped bytes, painted rectangles, crops, a same-size shift, pieces of
// a second image signed with the same key) and verified. What the verifier
// says is held against the signed images themselves: a block whose tag holds
// is exactly as signed, a failing one is not, nothing changed is authentic,
// and a crop alone is reported as a crop, in the place it was cut from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/keyed/keyed_scheme.h"
#include "engine/keyed/v2_header.h"
#include "engine/keyed/v2_places.h"
#include "fuzz/keyed_v2_fuzz.h"

namespace {

using namespace lumisign;
using fuzz::Input;
using fuzz::Require;

struct Signed {
    cv::Mat image;
    keyed::ImageId id{};
    std::vector<std::uint8_t> message;
};

// Signs pixels; false when the image is refused, which must be for its size
// or its message length alone.
bool Sign(const cv::Mat& pixels, std::vector<std::uint8_t> message, const keyed::ImageId& id,
          Signed* out) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    const std::size_t capacity = keyed::KeyedCapacity(pixels.rows, pixels.cols);
    const keyed::KeyedEmbedResult result = keyed::KeyedEmbed(pixels, message, key, &id);
    if (result.status != keyed::KeyedStatus::kOk) {
        Require(result.image.empty() && !result.detail.empty());
        Require(
            (result.status == keyed::KeyedStatus::kImageTooSmall && capacity == 0) ||
            (result.status == keyed::KeyedStatus::kMessageTooLong && message.size() > capacity));
        return false;
    }
    Require(message.size() <= capacity && result.image_id == id);
    Require(result.image.size() == pixels.size() && result.image.type() == pixels.type());
    out->image = result.image;
    out->id = id;
    out->message = std::move(message);
    return true;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Whether the crop from (top, left) keeps the core of every block that
// carries the message of a.
bool KeepsMessage(const Signed& a, int top, int left, int rows, int cols) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    const long long blockRows = a.image.rows / 8;
    const long long blockCols = a.image.cols / 8;
    const keyed::v2::Places places(key, a.id);
    const std::vector<keyed::v2::BlockIndex> blocks =
        places.MessageBlocks(keyed::v2::RunShift(blockRows, blockCols), blockRows, blockCols,
                             keyed::v2::MessageBlockCount(a.message.size()));
    Require(!blocks.empty());
    return std::all_of(blocks.begin(), blocks.end(), [&](const keyed::v2::BlockIndex& block) {
        return 8 * block.row >= top && 8 * block.row + 8 <= top + rows && 8 * block.col >= left &&
               8 * block.col + 8 <= left + cols;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const keyed::SecretKey key = fuzz::KeyedFuzzKey();
    if (size < 5) {
        return 0;
    }
    Input in(data, size);
    const int rows = fuzz::kEditMinSide + in.Next() % fuzz::kEditSides;
    const int cols = fuzz::kEditMinSide + in.Next() % fuzz::kEditSides;
    const std::uint8_t kind = in.Next();
    const int channels = 1 + kind % 4;
    const std::uint8_t seed = in.Next();
    const std::size_t length = 1 + in.Next() % fuzz::kEditMaxMessage;
    std::vector<std::uint8_t> message;
    for (std::size_t n = 0; n < length; ++n) {
        message.push_back(in.Next());
    }
    keyed::ImageId id{};
    id[0] = seed;
    id[15] = kind;

    Signed a;
    if (!Sign(fuzz::SeedPicture(rows, cols, channels, kind >> 2, seed), message, id, &a)) {
        return 0;
    }
    // The second image, made on the first paste: same size and channels,
    // other pixels and message, an identifier differing in a byte or more.
    Signed b;
    bool haveB = false;

    cv::Mat image = a.image.clone();
    int top = 0;   // while only cropped or painted over: image pixel (y, x)
    int left = 0;  // was signed pixel (y + top, x + left)
    bool onlyCrops = true;
    bool moved = false;
    for (int edits = 0; edits < 12 && in.More(); ++edits) {
        const auto op =
            static_cast<fuzz::EditOp>(in.Next() % static_cast<int>(fuzz::EditOp::kCount));
        const std::size_t total = image.total() * image.elemSize();
        switch (op) {
            case fuzz::EditOp::kFlip: {
                const std::size_t at =
                    (static_cast<std::size_t>(in.Next()) << 8 | in.Next()) % total;
                const std::uint8_t mask = in.Next();
                image.data[at] ^= mask == 0 ? 1 : mask;
                onlyCrops = false;
                break;
            }
            case fuzz::EditOp::kPaint: {
                const int y = in.Next() % image.rows;
                const int x = in.Next() % image.cols;
                const int h = 1 + in.Next() % (image.rows - y);
                const int w = 1 + in.Next() % (image.cols - x);
                image(cv::Rect(x, y, w, h)).setTo(cv::Scalar::all(in.Next()));
                onlyCrops = false;
                break;
            }
            case fuzz::EditOp::kCrop: {
                const int side = in.Next() % 4;
                const int lines = 1 + in.Next() % 24;
                const bool vertical = side < 2;
                const int keep = (vertical ? image.rows : image.cols) -
                                 std::min(lines, (vertical ? image.rows : image.cols) - 1);
                if (keep == (vertical ? image.rows : image.cols)) {
                    break;
                }
                const int cut = (vertical ? image.rows : image.cols) - keep;
                cv::Rect kept(0, 0, image.cols, image.rows);
                if (side == 0) {
                    kept.y = cut;
                    top += cut;
                } else if (side == 2) {
                    kept.x = cut;
                    left += cut;
                }
                (vertical ? kept.height : kept.width) = keep;
                image = image(kept).clone();
                break;
            }
            case fuzz::EditOp::kShift: {
                const int dy = in.Next() % 33 - 16;
                const int dx = in.Next() % 33 - 16;
                const std::uint8_t fill = in.Next();
                if (dy == 0 && dx == 0) {
                    break;
                }
                cv::Mat shifted(image.size(), image.type(), cv::Scalar::all(fill));
                const cv::Rect from = cv::Rect(-dx, -dy, image.cols, image.rows) &
                                      cv::Rect(0, 0, image.cols, image.rows);
                if (!from.empty()) {
                    image(from).copyTo(shifted(from + cv::Point(dx, dy)));
                }
                image = shifted;
                onlyCrops = false;
                moved = true;
                break;
            }
            case fuzz::EditOp::kPaste: {
                if (!haveB) {
                    keyed::ImageId other = id;
                    const std::uint8_t differ = in.Next();
                    other[differ % other.size()] ^= static_cast<std::uint8_t>(differ | 1);
                    std::vector<std::uint8_t> otherMessage = message;
                    otherMessage.back() ^= 0x5a;
                    haveB = Sign(fuzz::SeedPicture(rows, cols, channels, (kind >> 2) + 1, seed + 1),
                                 otherMessage, other, &b);
                    Require(haveB);  // same size as the first, so it fits as well
                }
                const int y = in.Next() % b.image.rows;
                const int x = in.Next() % b.image.cols;
                const int h = 1 + in.Next() % (b.image.rows - y);
                const int w = 1 + in.Next() % (b.image.cols - x);
                const std::uint8_t mode = in.Next();
                cv::Point to(x - left, y - top);
                if ((mode & 1) == 0) {
                    to = cv::Point(in.Next() % image.cols, in.Next() % image.rows);
                }
                const cv::Rect into =
                    cv::Rect(to.x, to.y, w, h) & cv::Rect(0, 0, image.cols, image.rows);
                if (!into.empty()) {
                    b.image(cv::Rect(x + into.x - to.x, y + into.y - to.y, into.width, into.height))
                        .copyTo(image(into));
                }
                onlyCrops = false;
                break;
            }
            case fuzz::EditOp::kCount:
                break;
        }
    }

    const keyed::KeyedReport report = keyed::KeyedVerify(image, key);
    fuzz::CheckReport(image, report);

    const Signed* signedAs = report.image_id == a.id            ? &a
                             : haveB && report.image_id == b.id ? &b
                                                                : nullptr;
    const bool anyChecked = std::any_of(report.failed.begin(), report.failed.end(),
                                        [](std::uint8_t s) { return s != 2; });
    if (anyChecked) {
        // Blocks were checked under a header of one of the signed images: a
        // block holds exactly when its area is as signed there.
        Require(report.version == 2 && signedAs != nullptr);
        Require(report.signed_height == signedAs->image.rows &&
                report.signed_width == signedAs->image.cols);
        const cv::Point offset(static_cast<int>(report.first_block_col * 8 - report.grid_x),
                               static_cast<int>(report.first_block_row * 8 - report.grid_y));
        const cv::Rect signedArea(0, 0, signedAs->image.cols, signedAs->image.rows);
        for (int r = 0; r < report.block_rows; ++r) {
            for (int c = 0; c < report.block_cols; ++c) {
                const std::uint8_t state =
                    report.failed[static_cast<std::size_t>(r) * report.block_cols + c];
                if (state == 2) {
                    continue;
                }
                const cv::Rect area = fuzz::WindowArea(report, r, c);
                const cv::Rect there = area + offset;
                Require((there & signedArea) == there);
                Require(Same(image(area), signedAs->image(there)) == (state == 0));
            }
        }
    }
    if (report.message_authentic) {
        Require(signedAs != nullptr && report.message == signedAs->message);
    }
    if (report.verdict == keyed::Verdict::kAuthentic) {
        Require(signedAs != nullptr && Same(image, signedAs->image));
    }
    for (const Signed* s : {&a, haveB ? &b : nullptr}) {
        if (s != nullptr && Same(image, s->image)) {
            Require(report.verdict == keyed::Verdict::kAuthentic && report.image_id == s->id &&
                    report.message == s->message);
        }
    }
    if (onlyCrops && !moved && image.size() != a.image.size()) {
        // Nothing but crops: a crop, where it was cut from, with the
        // message whenever its blocks were kept; or, when the crop took
        // every carrier of a header part away (small images, whose parts
        // have few), a watermark present but not checkable, which claims
        // nothing of any block.
        const bool uncheckable =
            report.verdict == keyed::Verdict::kAltered && report.block_rows == 0 &&
            report.failed.empty() && report.message.empty() &&
            report.detail == "a keyed watermark of this key is present, but too damaged to check";
        Require(report.verdict == keyed::Verdict::kResizedOrCropped ||
                report.verdict == keyed::Verdict::kNoWatermarkForKey || uncheckable);
        if (report.verdict == keyed::Verdict::kResizedOrCropped) {
            Require(signedAs == &a);
            Require(report.first_block_row * 8 - report.grid_y == top &&
                    report.first_block_col * 8 - report.grid_x == left);
            if (KeepsMessage(a, top, left, image.rows, image.cols)) {
                Require(report.message_authentic);
            }
        }
    }
    return 0;
}
