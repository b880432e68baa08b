#include "request/detect_request.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "request/embed_request.h"
#include "request/preview_windows.h"
#include "request/result_texts.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

// GoogleTest builds a new fixture object for each test, so the short names passed to Marked need
// to be distinct only within one test.
class DetectRequestTest : public ::testing::Test {
  protected:
    // A 48 x 32 image (4 x 6 blocks) watermarked with text through an embed request.
    std::string Marked(const std::string& name, const std::string& text, int channels) {
        // The source and the watermarked result get different names, so "m" gives m.in.bmp and
        // m.bmp; only the second path is returned.
        const std::string input = dir_.file(name + ".in.bmp");
        test::WriteBmp(input, test::TexturedImage(32, 48, channels, 11));
        EmbedRequest request;
        request.input = input;
        request.output = dir_.file(name + ".bmp");
        request.text = text;
        // A failed embed is reported with EXPECT because ASSERT cannot be used in a function that
        // returns a value. The path is returned even then, and the caller's own checks fail as
        // well.
        const EmbedOutcome outcome = Embed(request);
        EXPECT_TRUE(outcome.ok) << outcome.text;
        return request.output;
    }
    // Sets the image alone. Destination, keepMap and the other fields keep their defaults, and
    // tests change just what they are about.
    DetectRequest Request(const std::string& image) const {
        DetectRequest request;
        request.image = image;
        return request;
    }

    TempDir dir_;
    test::PreviewRecorder previews_;
};

TEST_F(DetectRequestTest, FindsTheMessageAsBytesBitsAndText) {
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const DetectOutcome outcome = Detect(Request(Marked("m", "Hello, 水印", channels)));
        EXPECT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.stage, Stage::Engine);
        EXPECT_EQ(outcome.result, kDetectOk);
        EXPECT_STREQ(outcome.text, "水印信息提取成功!");
        EXPECT_TRUE(outcome.verified);
        EXPECT_EQ(outcome.blockRows, 4);
        EXPECT_EQ(outcome.blockCols, 6);
        EXPECT_TRUE(outcome.altered.empty());
        // The bytes are GB18030 while messageText is in the encoding of this source: 7 ASCII bytes
        // plus 2 for each of the two Chinese characters make 11 bytes, hence 88 bits.
        EXPECT_EQ(outcome.messageBytes, "Hello, \xcb\xae\xd3\xa1");
        EXPECT_EQ(outcome.messageBits.size(), outcome.messageBytes.size() * 8);
        EXPECT_TRUE(outcome.messageDecodes);
        EXPECT_EQ(outcome.messageText, "Hello, 水印");
        EXPECT_TRUE(outcome.map.empty()) << "no map was asked to be kept";
    }
}

TEST_F(DetectRequestTest, AlteredBlocksAreListedAndPaintedInTheKeptMap) {
    const std::string path = Marked("t", "abc", 1);
    cv::Mat image = test::ReadAsStored(path);
    // Noise over block (2, 3): rows 16..23, columns 24..31. (A flat colour
    // could pass: eight equal rows have zero column parity.)
    cv::Mat block = image(cv::Rect(24, 16, 8, 8));
    // A fixed generator state gives the same noise on each run, so whether the block fails its
    // check cannot vary between runs.
    cv::theRNG().state = 5;
    // block is a view into image, so the noise lands in the image itself. The upper bound is
    // exclusive, which gives values 0 to 255.
    cv::randu(block, cv::Scalar::all(0), cv::Scalar::all(256));
    test::WriteBmp(path, image);

    DetectRequest request = Request(path);
    request.keepMap = true;
    const DetectOutcome outcome = Detect(request);
    ASSERT_TRUE(outcome.verified);
    // Must stop the test on failure, since the next line indexes the first element. Exactly one
    // entry also shows that the neighbouring blocks were left unreported.
    ASSERT_EQ(outcome.altered.size(), 1u);
    EXPECT_EQ(outcome.altered[0], (BlockPos{2, 3}));
    ASSERT_FALSE(outcome.map.empty());
    ASSERT_EQ(outcome.map.type(), CV_8UC1);
    // The comparison yields a mask that is nonzero where a pixel is not 255, so a count of 0 means
    // all 64 pixels are white. It relies on the single-channel type asserted above.
    EXPECT_EQ(cv::countNonZero(outcome.map(cv::Rect(24, 16, 8, 8)) != 255), 0)
        << "an altered block is white in the map";
}

TEST_F(DetectRequestTest, MessageFileReceivesTheBytes) {
    DetectRequest request = Request(Marked("f", "bytes", 1));
    request.destination = MessageChannel::File;
    request.messageFile = dir_.file("message.txt");
    const DetectOutcome outcome = Detect(request);
    EXPECT_TRUE(outcome.ok);
    // With a file destination, success is reported from the later MessageFile stage and with its
    // own text, not from Engine.
    EXPECT_EQ(outcome.stage, Stage::MessageFile);
    EXPECT_STREQ(outcome.text, "提取并创建水印信息文件成功!");
    EXPECT_EQ(test::ReadFileBytes(request.messageFile), "bytes");
}

TEST_F(DetectRequestTest, UnwritableMessageFileRecordsTheFileAndTheReason) {
    DetectRequest request = Request(Marked("f", "bytes", 1));
    request.destination = MessageChannel::File;
    // The directory "missing" is never created, so the file cannot be opened although its name is
    // well formed.
    request.messageFile = dir_.file("missing/message.txt");
    const DetectOutcome outcome = Detect(request);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result, kDetectOk) << "the message was found; only the file failed";
    EXPECT_STREQ(outcome.text, "创建水印信息文件错误，请确认文件名是否输入正确!");
    EXPECT_NE(outcome.fault.detail().find(request.messageFile), std::string::npos)
        << outcome.fault.detail();
    EXPECT_NE(outcome.fault.detail().find("no such file or directory"), std::string::npos)
        << outcome.fault.detail();
}

struct RefusedCase {
    const char* name;
    const char* image;
    Stage stage;
    const char* text;
};

TEST_F(DetectRequestTest, RefusedBeforeThePipeline) {
    // None of these images is created by the test: the refusal has to come from the request's
    // fields, before a file is opened.
    const RefusedCase cases[] = {
        {"no image", "", Stage::Incomplete, kDetectIncompleteText},
        {"png", "a.png", Stage::Extension, kWrongExtensionText},
        {"mixed case", "a.Bmp", Stage::Extension, kWrongExtensionText},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectOutcome outcome = Detect(Request(c.image));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.stage, c.stage);
        // 0 stands for no pipeline result, so it must stay apart from the codes the pipeline
        // returns.
        EXPECT_EQ(outcome.result, 0);
        EXPECT_STREQ(outcome.text, c.text);
        EXPECT_FALSE(outcome.verified);
    }
}

TEST_F(DetectRequestTest, PipelineFailuresKeepTheirCodesAndTexts) {
    // The .bmp name gets this file past the extension check, so the failure comes from its
    // content.
    ASSERT_TRUE(test::WriteFileBytes(dir_.file("text.bmp"), "not an image"));
    test::WriteBmp(dir_.file("plain.bmp"), test::TexturedImage(32, 48, 1, 3));
    // verified separates the rows: the first two fail before there are pixels to check, while
    // plain.bmp is readable, has its blocks checked and then yields no message.
    const struct {
        const char* name;
        int result;
        const char* text;
        bool verified;
    } cases[] = {
        {"absent.bmp", kCannotOpen, "图像文件打开错误!", false},
        {"text.bmp", kNotAnImage, "图像文件格式错误,无法读取图像!", false},
        {"plain.bmp", kNoEndMarker, "提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectOutcome outcome = Detect(Request(dir_.file(c.name)));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_STREQ(outcome.text, c.text);
        EXPECT_EQ(outcome.verified, c.verified);
        EXPECT_TRUE(outcome.messageBits.empty());
    }
}

// No global on the request path: requests on two threads give what they give alone.
// The map is what a watched preview shows, colour included; nothing is
// painted for a preview nobody sees, or for a request without previews.
TEST_F(DetectRequestTest, TheMapIsPaintedWhenItsPreviewIsWatched) {
    const std::string colour = Marked("c", "colour", 3);
    const std::size_t before = previews_.titles().size();
    DetectRequest watched = Request(colour);
    MapWhenPreviewed(&watched);
    EXPECT_TRUE(watched.map);
    EXPECT_TRUE(Detect(watched).ok);
    ASSERT_EQ(previews_.titles().size(), before + 1);
    EXPECT_EQ(previews_.titles().back(), "watermarked image");

    DetectRequest quiet = Request(colour);
    quiet.previews = false;
    MapWhenPreviewed(&quiet);
    EXPECT_FALSE(quiet.map);
}

TEST(DetectRequestPreviews, NoMapWhenNoPreviewIsWatched) {
    ShowPreviewWindows(false);
    DetectRequest request;
    request.map = true;
    MapWhenPreviewed(&request);
    EXPECT_FALSE(request.map);
    ShowPreviewWindows(true);
    MapWhenPreviewed(&request);
    EXPECT_TRUE(request.map);
}

// No global on the request path: requests on two threads give what they give alone.
TEST_F(DetectRequestTest, RequestsOnTwoThreadsMatchTheirSequentialOutcomes) {
    const std::string grey = Marked("g", "grey one", 1);
    const std::string colour = Marked("c", "colour two", 3);
    // Outcomes taken one at a time serve as the baseline for the threaded rounds.
    std::vector<std::string> sequential;
    for (const std::string& path : {grey, colour}) {
        sequential.push_back(Detect(Request(path)).messageText);
    }
    // A clash between threads depends on timing, so the pair is run 20 times.
    for (int round = 0; round < 20; ++round) {
        std::string first;
        std::string second;
        std::thread a([&] { first = Detect(Request(grey)).messageText; });
        std::thread b([&] { second = Detect(Request(colour)).messageText; });
        // Both joins come before the assertions: they make the strings ready to read, and an
        // ASSERT that returned with a thread still joinable would terminate the program.
        a.join();
        b.join();
        ASSERT_EQ(first, sequential[0]) << "round " << round;
        ASSERT_EQ(second, sequential[1]) << "round " << round;
    }
    // Guards against agreement on a wrong answer, such as empty text both alone and in threads.
    EXPECT_EQ(sequential[0], "grey one");
    EXPECT_EQ(sequential[1], "colour two");
}

}  // namespace
}  // namespace lumisign
