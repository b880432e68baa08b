// The command line's kind of request: band by band and any lossless format,
// unless something watches the previews or needs the whole image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/result_codes.h"
#include "image/image_io.h"
#include "image/preview.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/result_texts.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

class StreamingRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mode_ = GetPreviewMode();
        SetPreviewMode(PreviewMode::Headless);
        input_ = dir_.file("in.bmp");
        test::WriteBmp(input_, test::TexturedImage(24, 40, 3, 9));
        test::WriteBmp(dir_.file("grey.bmp"), test::TexturedImage(24, 40, 1, 10));
    }
    void TearDown() override {
        SetPreviewMode(mode_);
        unsetenv(kMaxPixelsVariable);
    }
    EmbedRequest Request(const std::string& output) const {
        EmbedRequest request;
        request.input = input_;
        request.output = dir_.file(output);
        request.text = "hello";
        request.streaming = true;
        request.paths = ImagePathRule::Lossless;
        return request;
    }
    DetectRequest Check(const std::string& image) const {
        DetectRequest request;
        request.image = dir_.file(image);
        request.streaming = true;
        request.paths = ImagePathRule::Lossless;
        return request;
    }
    TempDir dir_;
    std::string input_;
    PreviewMode mode_ = PreviewMode::Headless;
};

TEST_F(StreamingRequestTest, RunsBandByBandAndReportsTheImageSize) {
    // Memory does not grow with the image here, so the whole-image cap does
    // not apply: 960 pixels pass a cap of 100.
    setenv(kMaxPixelsVariable, "100", 1);
    const EmbedOutcome embedded = Embed(Request("out.png"));
    ASSERT_TRUE(embedded.ok) << embedded.fault.detail();
    EXPECT_EQ(embedded.imageWidth, 40);
    EXPECT_EQ(embedded.imageHeight, 24);
    EXPECT_EQ(embedded.capacityBits, 40 * 24 - 33);
    const DetectOutcome found = Detect(Check("out.png"));
    EXPECT_TRUE(found.ok) << found.fault.detail();
    EXPECT_EQ(found.messageText, "hello");
    EXPECT_EQ(found.verdict, Verdict::Authentic);

    // The same request without streaming loads the image whole and meets the cap.
    EmbedRequest whole = Request("whole.png");
    whole.streaming = false;
    EXPECT_EQ(Embed(whole).result, kImageTooLarge);
    DetectRequest wholeCheck = Check("out.png");
    wholeCheck.streaming = false;
    EXPECT_EQ(Detect(wholeCheck).result, kImageTooLarge);
}

// A watched preview, or a map, needs the whole image: the whole-image path
// runs and the previews are shown as the dialog shows them.
TEST_F(StreamingRequestTest, WatchedPreviewsAndMapsKeepTheWholeImage) {
    auto previews = std::make_unique<test::PreviewRecorder>();
    ASSERT_TRUE(Embed(Request("out.bmp")).ok);
    EXPECT_FALSE(previews->titles().empty());
    // A grey image is its own tamper map, and the whole-image path shows it.
    EmbedRequest grey = Request("grey-out.bmp");
    grey.input = dir_.file("grey.bmp");
    ASSERT_TRUE(Embed(grey).ok);
    previews.reset();  // before the next one, whose observer it would remove
    previews = std::make_unique<test::PreviewRecorder>();
    EXPECT_TRUE(Detect(Check("grey-out.bmp")).ok);
    EXPECT_FALSE(previews->titles().empty());
    previews.reset();

    DetectRequest mapped = Check("out.bmp");
    mapped.keepMap = true;
    const DetectOutcome withMap = Detect(mapped);
    EXPECT_TRUE(withMap.ok);
    EXPECT_EQ(withMap.map.rows, 24);
    EXPECT_EQ(withMap.map.cols, 40);
}

TEST_F(StreamingRequestTest, LossyOutputsAreRefusedBeforeThePipeline) {
    for (const char* name : {"out.jpg", "out.JPEG", "out.webp", "out.nosuchformat"}) {
        SCOPED_TRACE(name);
        const EmbedOutcome outcome = Embed(Request(name));
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.stage, Stage::Extension);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_STREQ(outcome.text, kWrongExtensionText);
        EXPECT_NE(outcome.fault.detail().find(name), std::string::npos) << outcome.fault.detail();
        EXPECT_FALSE(test::FileExists(dir_.file(name)));
    }
    EXPECT_NE(
        Embed(Request("out.jpg")).fault.detail().find("a lossy encoder destroys the watermark"),
        std::string::npos);
}

}  // namespace
}  // namespace lumisign
