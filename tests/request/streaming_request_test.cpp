// The command line's kind of request: band by band and any lossless format,
// its watched previews drawn band by band too, unless something needs the
// whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/keyed/key_file.h"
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

// Watched previews are shown as the dialog shows them, and a kept map is the
// whole image's.
TEST_F(StreamingRequestTest, WatchedPreviewsAreShownAndAKeptMapIsWhole) {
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

// The previews of a request read band by band are drawn band by band: under
// a whole-image cap that no whole load meets, embed and detect of both
// schemes, grey and colour, show what the whole-image path shows.
TEST_F(StreamingRequestTest, WatchedPreviewsAreDrawnWithoutTheWholeImage) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    // 1024 columns make bands of 128 rows (BandRowsFor): three of them, the
    // last a part one, and a pasted patch across the first boundary.
    struct Case {
        const char* name;
        int channels;
        bool keyed;
        int rows;
        int cols;
    } const cases[] = {
        {"default, colour", 3, false, 64, 64},
        {"default, grey", 1, false, 64, 64},
        {"keyed, colour", 3, true, 64, 64},
        {"keyed, grey", 1, true, 64, 64},
        {"default, colour, three bands", 3, false, 300, 1024},
        {"keyed, grey, three bands", 1, true, 300, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.keyed ? "k" : "d") + std::to_string(c.channels);
        const cv::Mat original = test::TexturedImage(c.rows, c.cols, c.channels, 21);
        test::WriteBmp(dir_.file(name + ".in.bmp"), original);
        EmbedRequest embed = Request(name + ".bmp");
        embed.input = dir_.file(name + ".in.bmp");
        embed.keyFile = c.keyed ? key : "";

        setenv(kMaxPixelsVariable, "100", 1);
        auto previews = std::make_unique<test::PreviewRecorder>();
        const EmbedOutcome embedded = Embed(embed);
        ASSERT_TRUE(embedded.ok) << embedded.fault.detail();
        ASSERT_EQ(previews->titles(),
                  (std::vector<std::string>{"original image", "watermarked image"}));
        const cv::Mat marked = test::ReadAsStored(embed.output);
        EXPECT_EQ(cv::norm(previews->images()[0], original, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(previews->images()[1], marked, cv::NORM_INF), 0.0);
        previews.reset();

        // Pasted noise, so the map has blocks to paint.
        cv::Mat altered = marked.clone();
        cv::RNG noise(7);
        for (const cv::Rect& area :
             {cv::Rect(16, 24, 16, 8), cv::Rect(40, std::min(c.rows - 16, 120), 16, 16)}) {
            cv::Mat patch = altered(area);
            noise.fill(patch, cv::RNG::UNIFORM, 0, 256);
        }
        test::WriteBmp(dir_.file(name + ".altered.bmp"), altered);
        DetectRequest check = Check(name + ".altered.bmp");
        check.keyFile = embed.keyFile;
        check.map = true;
        previews = std::make_unique<test::PreviewRecorder>();
        const DetectOutcome banded = Detect(check);
        EXPECT_FALSE(banded.altered.empty());
        const std::vector<std::string> titles = previews->titles();
        const std::vector<cv::Mat> images = previews->images();
        previews.reset();
        ASSERT_EQ(titles, std::vector<std::string>{"watermarked image"}) << banded.fault.detail();

        unsetenv(kMaxPixelsVariable);
        check.streaming = false;
        previews = std::make_unique<test::PreviewRecorder>();
        const DetectOutcome whole = Detect(check);
        ASSERT_EQ(previews->titles(), titles);
        EXPECT_EQ(cv::norm(images[0], previews->images()[0], cv::NORM_INF), 0.0);
        EXPECT_EQ(banded.verdict, whole.verdict);
        EXPECT_EQ(banded.altered.size(), whole.altered.size());
        previews.reset();
    }
}

// A picture larger than a screen is shrunk by a whole factor, each of its
// pixels the mean of the image's pixels it covers.
TEST_F(StreamingRequestTest, APreviewLargerThanTheScreenIsScaledDown) {
    // 2 x 2 squares of one colour each: the half-size picture is exact.
    cv::Mat small = test::TexturedImage(12, 1000, 3, 4);
    cv::Mat large;
    cv::resize(small, large, cv::Size(2000, 24), 0, 0, cv::INTER_NEAREST);
    test::WriteBmp(dir_.file("wide.bmp"), large);
    EmbedRequest embed = Request("wide-out.bmp");
    embed.input = dir_.file("wide.bmp");
    test::PreviewRecorder previews;
    ASSERT_TRUE(Embed(embed).ok);
    ASSERT_EQ(previews.titles().size(), 2u);
    EXPECT_EQ(cv::norm(previews.images()[0], small, cv::NORM_INF), 0.0);
    EXPECT_EQ(previews.images()[1].size(), cv::Size(1000, 12));
}

// The keyed "restored image" preview is made from the image whole: both
// previews of an altered image carrying the recovery payload are shown.
TEST_F(StreamingRequestTest, TheRestoredPreviewFollowsTheMap) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(keyed::GenerateKeyFile(key).status, keyed::KeyFileStatus::kOk);
    test::WriteBmp(dir_.file("photo.bmp"), test::TexturedImage(64, 64, 3, 5));
    EmbedRequest sign = Request("recoverable.bmp");
    sign.input = dir_.file("photo.bmp");
    sign.keyFile = key;
    sign.recover = true;
    sign.previews = false;
    ASSERT_TRUE(Embed(sign).ok);
    cv::Mat altered = test::ReadAsStored(sign.output);
    altered(cv::Rect(16, 24, 16, 16)).setTo(cv::Scalar(10, 200, 30));
    test::WriteBmp(dir_.file("altered.bmp"), altered);
    DetectRequest check = Check("altered.bmp");
    check.keyFile = key;
    check.map = true;
    test::PreviewRecorder previews;
    EXPECT_TRUE(Detect(check).ok);
    EXPECT_EQ(previews.titles(), (std::vector<std::string>{"watermarked image", "restored image"}));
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
