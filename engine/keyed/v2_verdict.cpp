#include "engine/keyed/v2_verdict.h"

#include "engine/keyed/keyed_conclusion.h"

#include "engine/keyed/v2_display.h"

namespace lumisign::keyed::v2 {

MessageRead ReadMessage(const StreamSource& source, const Places& places, const SecretKey& key,
                        const std::uint8_t header[kHeaderBytes], const DisplayDigest* display) {
    MessageRead result;
    const Header parsed = Parse(header);
    const std::size_t length = parsed.messageLength;
    const long long signedRows = parsed.height / kBlock;
    const long long signedCols = parsed.width / kBlock;
    const std::vector<BlockIndex> blocks = places.MessageBlocks(
        RunShift(signedRows, signedCols), signedRows, signedCols, MessageBlockCount(length));
    std::vector<std::uint8_t> stream;
    stream.reserve(blocks.size() * kPayloadBytes);
    for (const BlockIndex& block : blocks) {
        const long long a = block.row - source.rowShift();
        const long long b = block.col - source.colShift();
        if (a < 0 || a >= source.rows() || b < 0 || b >= source.cols()) {
            return result;
        }
        std::uint8_t bytes[kStreamBytes];
        source.Read(a, b, bytes);
        std::uint8_t pad[kPayloadBytes];
        places.Pad(block.row, block.col, pad);
        for (std::size_t n = 0; n < kPayloadBytes; ++n) {
            stream.push_back(static_cast<std::uint8_t>(bytes[kPayloadOffset + n] ^ pad[n]));
        }
    }
    result.read = true;
    result.bytes.assign(stream.begin(), stream.begin() + static_cast<long>(length));
    std::uint8_t expected[kMessageTagBytes];
    MessageTag(key, header, result.bytes.data(), length, display, expected);
    result.authentic = sodium_memcmp(expected, stream.data() + length, kMessageTagBytes) == 0;
    return result;
}

std::string FailingText(std::size_t count) {
    return std::to_string(count) +
           (count == 1 ? " block fails its tag" : " blocks fail their tags");
}

bool DisplayAltered(TagForm form, const std::vector<DisplayItem>& display, std::string* detail) {
    if (form == TagForm::kPlain && !display.empty()) {
        *detail = UnsignedText(display);
        return true;
    }
    if (form == TagForm::kDisplay && display.empty()) {
        *detail = MissingText();
        return true;
    }
    return false;
}

void DecideVerdict(const Header& header, TagForm form, const std::vector<DisplayItem>& display,
                   int rows, int cols, int channels, const Transform& at, std::size_t holding,
                   const MessageRead& message, KeyedReport* report) {
    const long long offsetY = at.rowShift * kBlock - at.gridY;
    const long long offsetX = at.colShift * kBlock - at.gridX;
    const bool sameSize = header.width == static_cast<std::uint32_t>(cols) &&
                          header.height == static_cast<std::uint32_t>(rows);
    // A crop keeps a part of the signed image where it was; anything else
    // moved the pixels against the grid they were signed on.
    const bool crop = offsetY >= 0 && offsetX >= 0 && offsetY + rows <= header.height &&
                      offsetX + cols <= header.width;
    std::string displayDetail;
    if (header.channels != channels) {
        Conclude(report, Verdict::kAltered, VerdictReason::ChannelsDiffer,
                 "signed with " + std::to_string(header.channels) + " channels, the image has " +
                     std::to_string(channels));
    } else if (!crop) {
        Conclude(report, Verdict::kAltered,
                 sameSize ? VerdictReason::ShiftedGrid : VerdictReason::PastSignedImage);
    } else if (holding > 1) {
        Conclude(report, Verdict::kAltered, VerdictReason::BlocksFromAnotherImage);
    } else if (report->failed_count > 0) {
        Conclude(report, Verdict::kAltered, VerdictReason::BlocksFail,
                 FailingText(report->failed_count));
    } else if (DisplayAltered(form, display, &displayDetail)) {
        Conclude(report, Verdict::kAltered, VerdictReason::DisplayChanged, displayDetail);
    } else if (message.read && !message.authentic) {
        // Every block holds, so the message is as signed: in the display
        // form its tag fails only over other display items.
        if (form == TagForm::kDisplay) {
            Conclude(report, Verdict::kAltered, VerdictReason::DisplayChanged,
                     DifferentText(display));
        } else {
            Conclude(report, Verdict::kAltered, VerdictReason::MessageNotAuthentic);
        }
    } else if (!sameSize) {
        Conclude(report, Verdict::kResizedOrCropped, VerdictReason::SizeDiffers);
    } else {
        Conclude(report, Verdict::kAuthentic, VerdictReason::None);
    }
}

}  // namespace lumisign::keyed::v2
