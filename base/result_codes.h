// Result codes of the embedding and detection pipelines.
#pragma once

namespace lumisign {

constexpr int kEmbedOk = 1;
constexpr int kDetectOk = 2;
constexpr int kCannotOpen = -1;       // the input file cannot be opened for reading
constexpr int kMessageTooLong = -2;   // more message bits than pixels - 33
constexpr int kCannotWrite = -3;      // the output image cannot be written
constexpr int kBadChannels = -6;      // a channel count other than 1, 3 or 4
constexpr int kNotAnImage = -7;       // the file opens but does not load as an image
constexpr int kNoEndMarker = -8;      // no end marker in the message plane
constexpr int kBufferTooSmall = -10;  // the caller's buffer cannot hold the message
constexpr int kImageTooLarge = -11;   // the header claims more pixels than the cap
constexpr int kWideSamples = -12;     // a check's 16-bit samples are not an 8-bit image's widened

// Results of reading and writing a message file (message/message_bits.h).
constexpr int kMessageFileOk = 0;
constexpr int kMessageFileTooLarge = -2;      // more than kMaxMessageFileBytes
constexpr int kMessageFileCannotOpen = -4;    // the file cannot be opened for reading
constexpr int kMessageFileCannotCreate = -5;  // the file cannot be created or written

}  // namespace lumisign
