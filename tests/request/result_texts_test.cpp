/*
 * Pins the user-visible texts that go with result codes. A table pairs a text function and a code
 * with the expected words, and one loop runs through it; separate tests cover the fixed texts, the
 * one success without a text, and codes outside the table.
 */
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

}  // namespace
}  // namespace lumisign
