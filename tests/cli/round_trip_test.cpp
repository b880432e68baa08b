// Embed with the tool, detect with the tool: the message comes back.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Sends messages through an image file and back, with embed and detect as separate runs of the
// tool, so that only the picture carries the message between them. The parameterised test compares
// JSON and plain output for a one-channel and a three-channel picture. The other tests cover what
// the bytes go through: conversion of Chinese text, and a binary message file that must return
// unchanged.
struct Picture {
    const char* name;
    int channels;
};

class CliRoundTripTest : public testing::TestWithParam<Picture> {
  protected:
    TempDir dir_;
};

TEST_P(CliRoundTripTest, TextComesBackWithNoBlockAltered) {
    const std::string in = MakeTexturedImage(dir_.file("in.bmp"), GetParam().channels);
    // The upper-case extension has to work for writing the image as well as for reading it.
    const std::string out = dir_.file("out.BMP");
    // The quotes must survive escaping in the JSON report; the text is 14 bytes, hence 112 message
    // bits and 28 hex digits.
    const std::string message = "Hello, \"world\"";

    const CliRun embed = RunCli({"embed", in, out, "--text", message, "--json"});
    ASSERT_EQ(embed.status, 0) << embed.err;
    EXPECT_TRUE(HasText(embed.err, "水印信息嵌入成功!"));
    const Json embedded = ParseReport(embed.out);
    EXPECT_EQ(embedded["result"].number, 1);
    // 3072 pixels less 33 gives 3039 bits, the same for both pictures, so capacity does not grow
    // with the number of channels.
    EXPECT_EQ(embedded["capacity_bits"].number, 64 * 48 - 33);
    EXPECT_EQ(embedded["message_bits"].number, 8 * static_cast<long long>(message.size()));
    EXPECT_EQ(embedded["scheme"].text, "default");
    EXPECT_EQ(embedded["error"].kind, Json::Kind::Null);
    EXPECT_EQ(embedded["error_code"].kind, Json::Kind::Null);

    const CliRun detect = RunCli({"detect", out, "--json"});
    EXPECT_EQ(detect.status, 0) << detect.err;
    const Json found = ParseReport(detect.out);
    EXPECT_EQ(found["result"].number, 2);
    EXPECT_EQ(found["message"].text, message);
    EXPECT_EQ(found["message_hex"].text, "48656c6c6f2c2022776f726c6422");
    EXPECT_EQ(found["message_bits"].number, 8 * static_cast<long long>(message.size()));
    // The default picture is 64 by 48 pixels: 48 / 8 gives 6 rows and 64 / 8 gives 8 columns, with
    // no pixels left over.
    EXPECT_EQ(found["block_rows"].number, 6);
    EXPECT_EQ(found["block_cols"].number, 8);
    // The kind is checked too, so that a null cannot pass for an empty list.
    EXPECT_EQ(found["altered_blocks"].kind, Json::Kind::Array);
    EXPECT_TRUE(found["altered_blocks"].items.empty());
    EXPECT_EQ(found["verdict"].text, "authentic");
    EXPECT_EQ(found["unprotected_pixels"].number, 0);
    EXPECT_EQ(found["error"].kind, Json::Kind::Null);
    EXPECT_EQ(found["error_code"].kind, Json::Kind::Null);

    const CliRun plain = RunCli({"detect", out});
    EXPECT_EQ(plain.status, 0);
    // Standard output carries just the message and the count; the success notice goes to standard
    // error.
    EXPECT_EQ(plain.out, message + "\naltered blocks: 0\n");
    EXPECT_TRUE(HasText(plain.err, "水印信息提取成功!"));
}

INSTANTIATE_TEST_SUITE_P(Pictures, CliRoundTripTest,
                         testing::Values(Picture{"Grey", 1}, Picture{"Colour", 3}),
                         [](const testing::TestParamInfo<Picture>& info) {
                             return std::string(info.param.name);
                         });

TEST(CliMessageTest, ChineseTextTravelsAsGb18030) {
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 1);
    const std::string out = dir.file("out.bmp");
    const std::string message = "水印测试 ok";

    const CliRun embed = RunCli({"embed", in, out, "--text", message, "--json"});
    ASSERT_EQ(embed.status, 0) << embed.err;
    // Four characters of two bytes each, a blank and two letters.
    EXPECT_EQ(ParseReport(embed.out)["message_bits"].number, 8 * 11);

    const CliRun detect = RunCli({"detect", out, "--json"});
    const Json found = ParseReport(detect.out);
    // The hex shows the embedded bytes, 11 in all, while the message field below is converted back
    // to the text given. The same text in UTF-8 would take 15 bytes.
    EXPECT_EQ(found["message_hex"].text, "cbaed3a1b2e2cad4206f6b");
    EXPECT_EQ(found["message"].text, message);

    const CliRun plain = RunCli({"detect", out});
    EXPECT_EQ(plain.out, message + "\naltered blocks: 0\n");
}

TEST(CliMessageTest, MessageFileBytesRoundTripIncludingZeroByte) {
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 1);
    const std::string out = dir.file("out.bmp");
    // The explicit length keeps what follows the zero byte; without it the string would end after
    // "Hi". The count is 2 + 1 + 5 + 1 + 2 = 11.
    const std::string bytes("Hi\0there\n\xff\x80", 11);
    ASSERT_TRUE(WriteFileBytes(dir.file("message.bin"), bytes));

    const CliRun embed = RunCli({"embed", in, out, "--message-file", dir.file("message.bin")});
    ASSERT_EQ(embed.status, 0) << embed.err;

    const CliRun save = RunCli({"detect", out, "--message-file", dir.file("back.bin")});
    EXPECT_EQ(save.status, 0) << save.err;
    EXPECT_TRUE(HasText(save.err, "提取并创建水印信息文件成功!"));
    // With the message saved to a file, standard output holds only the block count.
    EXPECT_EQ(save.out, "altered blocks: 0\n");
    // Compared as raw bytes, so a text conversion or a cut at the zero byte would show here.
    EXPECT_EQ(ReadFileBytes(dir.file("back.bin")), bytes);

    // Shown as text, the message ends at its zero byte; the hex keeps every byte.
    const CliRun plain = RunCli({"detect", out});
    EXPECT_EQ(plain.out, "Hi\naltered blocks: 0\n");
    const Json found = ParseReport(RunCli({"detect", out, "--json"}).out);
    EXPECT_EQ(found["message_hex"].text, "48690074686572650aff80");
    EXPECT_EQ(found["message"].text, "Hi");
}

}  // namespace
}  // namespace lumisign::test
