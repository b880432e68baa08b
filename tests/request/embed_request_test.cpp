#include "request/embed_request.h"

#include <gtest/gtest.h>

#include <string>

#include "base/result_codes.h"
#include "request/result_texts.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

// 40 x 24 pixels: 960 - 33 = 927 message bits.
constexpr long long kCapacity = 40 * 24 - 33;

class EmbedRequestTest : public ::testing::Test {
  protected:
    // The image has 24 rows and 40 columns in three channels, yet kCapacity counts 960 pixels, not
    // 2880 samples: capacity does not grow with the channels.
    void SetUp() override {
        input_ = dir_.file("in.bmp");
        test::WriteBmp(input_, test::TexturedImage(24, 40, 3, 7));
    }
    // Returns a request that is complete as it stands if text is not empty. The source is left at
    // its default, which takes the message from text; file tests pass "" and switch the source.
    EmbedRequest TextRequest(const std::string& text) const {
        EmbedRequest request;
        request.input = input_;
        request.output = dir_.file("out.bmp");
        request.text = text;
        return request;
    }

    TempDir dir_;
    std::string input_;
    test::PreviewRecorder previews_;
};

TEST_F(EmbedRequestTest, TextEmbedsAndReportsCapacityAndSize) {
    const EmbedOutcome outcome = Embed(TextRequest("Hello, 水印"));
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.stage, Stage::Engine);
    EXPECT_EQ(outcome.result, kEmbedOk);
    EXPECT_STREQ(outcome.text, "水印信息嵌入成功!");
    EXPECT_EQ(outcome.messageProblem, nullptr);
    EXPECT_EQ(outcome.capacityBits, kCapacity);
    // "Hello, " is 7 bytes and the two Chinese characters take 4, so 11 bytes or 88 bits, well
    // under the 927 available.
    EXPECT_EQ(outcome.messageBits, 11 * 8) << "GB18030 takes 2 bytes per Chinese character";
    EXPECT_TRUE(outcome.fault.empty()) << outcome.fault.detail();
    EXPECT_TRUE(test::FileExists(dir_.file("out.bmp")));
}

TEST_F(EmbedRequestTest, MessageFileBytesTravelAsTheyAre) {
    // The explicit length keeps the zero byte: built from the literal alone, the string would end
    // after \x01. All three bytes have to count, giving the 24 bits expected below.
    const std::string bytes("\x01\x00\xff", 3);
    ASSERT_TRUE(test::WriteFileBytes(dir_.file("m.txt"), bytes));
    // Empty text is refused when text is the source, but has no effect once the message comes from
    // a file.
    EmbedRequest request = TextRequest("");
    request.source = MessageChannel::File;
    request.messageFile = dir_.file("m.txt");
    const EmbedOutcome outcome = Embed(request);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    EXPECT_EQ(outcome.messageBits, 24);
}

// Checks that stop a request before the pipeline, in their fixed order.
struct RefusedCase {
    const char* name;
    // Spoils an otherwise valid request. A plain function pointer accepts only lambdas without
    // captures, so the temporary directory is passed in as an argument.
    void (*change)(EmbedRequest* request, const TempDir& dir);
    Stage stage;
    const char* problem;  // the message's own text, or null
    // The overall text. For a message problem it is still the general "incomplete" text, and the
    // specific cause is found in problem.
    const char* text;
};

const RefusedCase kRefused[] = {
    {"missing input", [](EmbedRequest* r, const TempDir&) { r->input.clear(); }, Stage::Incomplete,
     nullptr, kEmbedIncompleteText},
    {"missing output", [](EmbedRequest* r, const TempDir&) { r->output.clear(); },
     Stage::Incomplete, nullptr, kEmbedIncompleteText},
    {"empty text", [](EmbedRequest* r, const TempDir&) { r->text.clear(); }, Stage::Incomplete,
     nullptr, kEmbedIncompleteText},
    {"text that is not UTF-8", [](EmbedRequest* r, const TempDir&) { r->text = "\xff"; },
     Stage::Message, kMessageNotUtf8Text, kEmbedIncompleteText},
    {"missing message file",
     [](EmbedRequest* r, const TempDir& dir) {
         r->source = MessageChannel::File;
         r->messageFile = dir.file("absent.txt");
     },
     Stage::Message, "水印信息文件打开错误!", kEmbedIncompleteText},
    {"message file over 1000 bytes",
     [](EmbedRequest* r, const TempDir& dir) {
         r->source = MessageChannel::File;
         r->messageFile = dir.file("big.txt");
         ASSERT_TRUE(test::WriteFileBytes(r->messageFile, std::string(1001, 'x')));
     },
     Stage::Message, "水印信息文件内容过多!", kEmbedIncompleteText},
    // The message is checked before the extension, as the dialog does.
    {"message problem before extension",
     [](EmbedRequest* r, const TempDir&) {
         r->text = "\xff";
         r->output += ".png";
     },
     Stage::Message, kMessageNotUtf8Text, kEmbedIncompleteText},
    {"output extension", [](EmbedRequest* r, const TempDir&) { r->output += ".png"; },
     Stage::Extension, nullptr, kWrongExtensionText},
    {"mixed-case extension", [](EmbedRequest* r, const TempDir&) { r->input = "in.Bmp"; },
     Stage::Extension, nullptr, kWrongExtensionText},
};

TEST_F(EmbedRequestTest, RefusedBeforeThePipeline) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so one row's change cannot leak into the next.
        EmbedRequest request = TextRequest("hello");
        c.change(&request, dir_);
        const EmbedOutcome outcome = Embed(request);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.stage, c.stage);
        EXPECT_EQ(outcome.result, 0) << "the pipeline must not run";
        EXPECT_STREQ(outcome.text, c.text);
        if (c.problem == nullptr) {
            EXPECT_EQ(outcome.messageProblem, nullptr);
        } else {
            EXPECT_STREQ(outcome.messageProblem, c.problem);
        }
        // -1 means the capacity was never worked out, since the image was not read; 0 would read
        // as a real capacity.
        EXPECT_EQ(outcome.capacityBits, -1);
    }
    // Checked once after the loop, as no row may leave the output behind.
    EXPECT_FALSE(test::FileExists(dir_.file("out.bmp")));
}

TEST_F(EmbedRequestTest, MissingMessageFileRecordsItsName) {
    EmbedRequest request = TextRequest("");
    request.source = MessageChannel::File;
    request.messageFile = dir_.file("absent.txt");
    const EmbedOutcome outcome = Embed(request);
    // The fixed message text has no room for a name, so the path has to be found in the fault
    // detail.
    EXPECT_NE(outcome.fault.detail().find(request.messageFile), std::string::npos)
        << outcome.fault.detail();
    EXPECT_NE(outcome.fault.detail().find("no such file"), std::string::npos)
        << outcome.fault.detail();
}

TEST_F(EmbedRequestTest, MessageOneBitOverCapacityIsRefusedWithTheCapacity) {
    EmbedRequest request = TextRequest("");
    request.source = MessageChannel::File;
    request.messageFile = dir_.file("m.bin");
    // 116 bytes = 928 bits, one more than the image carries.
    ASSERT_TRUE(test::WriteFileBytes(request.messageFile, std::string(116, 'a')));
    // 115 bytes, or 920 bits, would still fit within 927; 116 is the smallest whole-byte message
    // that does not. The outcome still gives both numbers, so a caller can tell how far over the
    // message is.
    const EmbedOutcome outcome = Embed(request);
    EXPECT_EQ(outcome.result, kMessageTooLong);
    EXPECT_STREQ(outcome.text, "嵌入的水印信息过多或图像尺寸太小!");
    EXPECT_EQ(outcome.capacityBits, kCapacity);
    EXPECT_EQ(outcome.messageBits, kCapacity + 1);
}

TEST_F(EmbedRequestTest, FailedWriteRecordsTheFileAndTheReason) {
    EmbedRequest request = TextRequest("hello");
    // The directory does not exist, so the request passes the early checks and embedding fails
    // only when the result is saved.
    request.output = dir_.file("missing/out.bmp");
    const EmbedOutcome outcome = Embed(request);
    EXPECT_EQ(outcome.result, kCannotWrite);
    EXPECT_STREQ(outcome.text, "水印图像保存错误,请确认输出文件名是否输入正确!");
    EXPECT_NE(outcome.fault.detail().find(request.output), std::string::npos)
        << outcome.fault.detail();
    EXPECT_NE(outcome.fault.detail().find("no such file or directory"), std::string::npos)
        << outcome.fault.detail();
}

TEST_F(EmbedRequestTest, UnreadableInputIsThePipelinesOutcome) {
    EmbedRequest request = TextRequest("hello");
    // The name ends in .bmp, so the extension check passes and the absence is noticed by the
    // pipeline. A missing message file, by contrast, stops earlier, at the Message stage.
    request.input = dir_.file("absent.bmp");
    const EmbedOutcome outcome = Embed(request);
    EXPECT_EQ(outcome.stage, Stage::Engine);
    EXPECT_EQ(outcome.result, kCannotOpen);
    EXPECT_STREQ(outcome.text, "图像文件打开错误!");
}

}  // namespace
}  // namespace lumisign
