#include "request/result_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisign {
namespace {

// The users' words, written out here rather than taken from the constants, so
// that a changed text in the code is caught.
struct TextCase {
    const char* name;
    // The function is part of the case because a code has no text of its own: -2 reads differently
    // from EmbedResultText than from MessageFileReadText.
    const char* (*text)(int);
    int code;
    const char* expected;
};

const TextCase kCases[] = {
    {"embed ok", EmbedResultText, 1, "水印信息嵌入成功!"},
    {"embed cannot open", EmbedResultText, -1, "图像文件打开错误!"},
    {"embed too long", EmbedResultText, -2, "嵌入的水印信息过多或图像尺寸太小!"},
    {"embed cannot write", EmbedResultText, -3, "水印图像保存错误,请确认输出文件名是否输入正确!"},
    {"embed channels", EmbedResultText, -6, "图像通道数不受支持,请使用灰度或彩色图像!"},
    {"embed not an image", EmbedResultText, -7, "图像文件格式错误,无法读取图像!"},
    {"embed too large", EmbedResultText, -11, "图像尺寸过大,无法处理!"},
    {"detect ok", DetectResultText, 2, "水印信息提取成功!"},
    {"detect cannot open", DetectResultText, -1, "图像文件打开错误!"},
    {"detect no marker", DetectResultText, -8,
     "提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)"},
    {"detect buffer", DetectResultText, -10, "水印信息过长,无法提取!"},
    {"message file missing", MessageFileReadText, -4, "水印信息文件打开错误!"},
    {"message file too long", MessageFileReadText, -2, "水印信息文件内容过多!"},
    {"message file not created", MessageFileSaveText, -5,
     "创建水印信息文件错误，请确认文件名是否输入正确!"},
    {"message file saved", MessageFileSaveText, 0, "提取并创建水印信息文件成功!"},
};

TEST(ResultTexts, EveryOutcomeHasItsExactText) {
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const char* text = c.text(c.code);
        // ASSERT, since building a std::string from a null pointer on the next line would be
        // undefined.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), c.expected);
    }
}

TEST(ResultTexts, CheckTextsAreExact) {
    EXPECT_STREQ(kEmbedIncompleteText, "输入信息不完整或读取水印信息错误,请确认!");
    EXPECT_STREQ(kDetectIncompleteText, "输入信息不完整,请确认!");
    EXPECT_STREQ(kWrongExtensionText, "文件类型错误,请正确输入文件扩展名!");
}

TEST(ResultTexts, ASuccessfulReadOfAMessageFileHasNoText) {
    // Null stands for nothing to show, so callers have to test for it before using the text.
    EXPECT_EQ(MessageFileReadText(0), nullptr);
}

TEST(ResultTexts, UnknownFailuresStillGetAWarningText) {
    // 0 is success for the message file functions, but here it must not yield the success text.
    for (int code : {-99, 0, 3}) {
        SCOPED_TRACE(code);
        ASSERT_NE(EmbedResultText(code), nullptr);
        EXPECT_NE(std::string(EmbedResultText(code)), "水印信息嵌入成功!");
        ASSERT_NE(DetectResultText(code), nullptr);
        EXPECT_NE(std::string(DetectResultText(code)), "水印信息提取成功!");
    }
}

// The dialog's verdict box, chosen by the typed reason and never by the
// English detail; the default scheme adds nothing the outcome box says.
struct BoxCase {
    SchemeKind scheme;
    Verdict verdict;
    VerdictReason reason;
    std::size_t altered;
    const char* expected;
};

const BoxCase kBoxes[] = {
    {SchemeKind::Keyed, Verdict::Authentic, VerdictReason::None, 0, "水印验证通过,图像未被篡改!"},
    {SchemeKind::Keyed, Verdict::Altered, VerdictReason::BlocksFromAnotherImage, 40,
     "图像已被篡改,含有来自其他图像的图像块!"},
    {SchemeKind::Keyed, Verdict::Altered, VerdictReason::BlocksFail, 12,
     "图像已被篡改,共有12个图像块未通过验证!"},
    {SchemeKind::Keyed, Verdict::Altered, VerdictReason::NoHeaderCopy, 1,
     "图像已被篡改,共有1个图像块未通过验证!"},
    {SchemeKind::Keyed, Verdict::Altered, VerdictReason::MessageNotAuthentic, 0,
     "图像已被篡改,水印信息未通过验证!"},
    {SchemeKind::Keyed, Verdict::Altered, VerdictReason::DisplayChanged, 0,
     "图像已被篡改,水印信息未通过验证!"},
    {SchemeKind::Keyed, Verdict::ResizedOrCropped, VerdictReason::SizeDiffers, 0,
     "图像尺寸与签名时的尺寸不符,图像被裁剪或改变了大小!"},
    {SchemeKind::Keyed, Verdict::NoWatermarkForKey, VerdictReason::NoWatermarkForKey, 0,
     "未找到该密钥的水印!"},
    {SchemeKind::Default, Verdict::Authentic, VerdictReason::None, 0, ""},
    {SchemeKind::Default, Verdict::Altered, VerdictReason::BlocksFail, 3,
     "图像已被篡改,共有3个图像块未通过验证!"},
    {SchemeKind::Default, Verdict::Altered, VerdictReason::MessageAltered, 0, ""},
    {SchemeKind::Default, Verdict::NeedsKey, VerdictReason::KeyedWatermark, 0,
     "该图像带有密钥水印,请选择密钥文件后再检测!"},
    {SchemeKind::Default, Verdict::Unprotected, VerdictReason::NoFullBlock, 0,
     "图像中没有完整的8×8图像块,无法检测篡改!"},
    {SchemeKind::Default, Verdict::NoWatermark, VerdictReason::NeverWatermarked, 0, ""},
};

TEST(ResultTexts, TheVerdictBoxFollowsTheTypedReason) {
    for (const BoxCase& c : kBoxes) {
        SCOPED_TRACE(std::string(SchemeName(c.scheme)) + " " +
                     (VerdictName(c.verdict) ? VerdictName(c.verdict) : "-") + " " +
                     (VerdictReasonName(c.reason) ? VerdictReasonName(c.reason) : "-"));
        EXPECT_EQ(VerdictBoxText(c.scheme, c.verdict, c.reason, c.altered), c.expected);
    }
}

}  // namespace
}  // namespace lumisign
