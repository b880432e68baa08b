// A keyed photo checked without its key is needs_key whatever the default
// code says of its blocks (flat areas pass it by chance), and lists none of
// them: from its file read whole and band by band, in memory, and from a
// caller's pixels in either channel order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/mini_json.h"
#include "engine/keyed/key_file.h"
#include "request/detect_request.h"
#include "request/embed_request.h"
#include "request/outcome_json.h"
#include "support/corpus_photos.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

keyed::SecretKey PhotoKey() {
    std::array<std::uint8_t, keyed::kKeyBytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    return keyed::SecretKey(bytes);
}

void ExpectNeedsKey(const DetectOutcome& outcome) {
    EXPECT_EQ(outcome.error, ErrorCode::None) << outcome.fault.detail();
    EXPECT_EQ(outcome.scheme, SchemeKind::Default);
    EXPECT_EQ(outcome.verdict, Verdict::NeedsKey)
        << VerdictName(outcome.verdict) << ": " << outcome.verdictDetail;
    EXPECT_EQ(outcome.verdictDetail, "the image carries a keyed watermark; check it with its key");
    EXPECT_EQ(outcome.exit, ExitClass::Findings);
    EXPECT_TRUE(outcome.altered.empty()) << outcome.altered.size() << " blocks called altered";
    test::Json json;
    ASSERT_TRUE(test::JsonReader::Parse(DetectJson(outcome).str(), &json));
    EXPECT_EQ(json["verdict"].text, "needs_key");
    EXPECT_EQ(json["altered_blocks"].kind, test::Json::Kind::Null) << DetectJson(outcome).str();
}

class NeedsKeyPhotoTest : public testing::TestWithParam<const char*> {};

TEST_P(NeedsKeyPhotoTest, KeyedPhotoWithoutItsKeyNeedsTheKey) {
    const std::string png = test::CorpusPath(std::string("photos/") + GetParam());
    ASSERT_FALSE(png.empty()) << "test image missing below tests/data";
    cv::Mat marked = cv::imread(png, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(marked.empty());
    const keyed::SecretKey key = PhotoKey();
    const EmbedOutcome embedded = EmbedInMemory(marked, "hi", &key);
    ASSERT_TRUE(embedded.ok) << embedded.fault.detail();

    test::TempDir dir;
    const std::string path = dir.file("keyed.bmp");
    test::WriteBmp(path, marked);
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "file, band by band" : "file, whole");
        DetectRequest request;
        request.image = path;
        request.previews = false;
        request.streaming = streaming;
        ExpectNeedsKey(Detect(request));
    }
    {
        SCOPED_TRACE("in memory");
        cv::Mat copy = marked.clone();
        ExpectNeedsKey(DetectInMemory(copy, nullptr));
    }
    {
        SCOPED_TRACE("caller's pixels, blue first");
        ExpectNeedsKey(DetectCallerPixels(marked, true, nullptr));
    }
    if (marked.channels() == 3) {
        SCOPED_TRACE("caller's pixels, red first");
        cv::Mat rgb;
        cv::cvtColor(marked, rgb, cv::COLOR_BGR2RGB);
        ExpectNeedsKey(DetectCallerPixels(rgb, false, nullptr));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, NeedsKeyPhotoTest, testing::ValuesIn(test::kCorpusPhotos),
                         [](const testing::TestParamInfo<const char*>& info) {
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace lumisign
