// The texts that report the outcome of an embedding or a detection. The dialog's
// message boxes and the command-line tool show the same words, so they live here.
#pragma once

#include <cstddef>
#include <string>

#include "base/verdict_reason.h"
#include "request/detect_verdict.h"

namespace lumisign {

// Checks made before the engine runs.
inline constexpr char kEmbedIncompleteText[] = "输入信息不完整或读取水印信息错误,请确认!";
inline constexpr char kDetectIncompleteText[] = "输入信息不完整,请确认!";
inline constexpr char kWrongExtensionText[] = "文件类型错误,请正确输入文件扩展名!";
// Typed text with a character that GB18030 cannot carry.
inline constexpr char kMessageEncodingText[] = "水印信息包含无法转换为GB18030编码的字符!";
// Typed text that is not UTF-8 at all (a program's bytes; the dialog's text always is).
inline constexpr char kMessageNotUtf8Text[] = "水印信息不是有效的UTF-8文本!";
// An image whose samples are wider than 8 bits.
inline constexpr char kWideSamplesText[] = "图像采样位数不受支持,请使用8位图像!";
// An image with alpha into an output format that cannot hold it.
inline constexpr char kAlphaOutputText[] =
    "输出文件格式无法保存图像的透明通道,请使用PNG或TIFF格式!";
// The key file of a keyed request could not be read or holds no key.
inline constexpr char kKeyFileErrorText[] = "密钥文件读取错误,请确认!";
// The tamper map could not be written to the requested file.
inline constexpr char kMapSaveErrorText[] = "篡改定位图保存错误,请确认文件名是否输入正确!";

// The dialog's box before the outcome box, in UTF-8: a keyed detection's
// verdict, or what the default scheme found beyond the message (altered
// blocks, a keyed image without its key, no block to check). Empty when
// there is nothing to add. altered: how many blocks are altered.
std::string VerdictBoxText(SchemeKind scheme, Verdict verdict, VerdictReason reason,
                           std::size_t altered);

// EmbedWatermark's result; 1 is the only success.
const char* EmbedResultText(int code);
// DetectWatermark's result; 2 is the only success.
const char* DetectResultText(int code);
// LoadMessageBits' result: the text for a file that cannot be opened or is too large, nullptr for
// every other result (the caller goes on as after a successful read).
const char* MessageFileReadText(int code);
// SaveMessageBits' result: the failure text for kMessageFileCannotCreate, the success text
// otherwise.
const char* MessageFileSaveText(int code);

}  // namespace lumisign
