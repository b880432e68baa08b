/*
 * Checks the embedding pipeline by its result code, the previews it shows and the file it leaves
 * behind. A table of shapes and message lengths tests the capacity limit from both sides; single
 * tests cover unreadable input, the pixel bits that must not change, and saves that fail or
 * replace the input. The previews tell how far a run got: none before the picture is loaded, the
 * first before the message is found too long, both before the file is written. A recorder must
 * therefore exist before EmbedWatermark is called.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::PreviewRecorder;
using test::TempDir;

// In the order in which they must appear, since the lists are compared as a whole.
const std::vector<std::string> kBothPreviews = {"original image", "watermarked image"};
const std::vector<std::string> kFirstPreview = {"original image"};

struct EmbedCase {
    const char* name;
    int rows;
    int cols;
    int channels;
    long long bits;  // negative: pixels + bits
    int expected;
    std::vector<std::string> previews;
};

class EmbedResultTest : public ::testing::TestWithParam<EmbedCase> {};

TEST_P(EmbedResultTest, ResultAndPreviews) {
    const EmbedCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    test::WriteBmp(in, test::TexturedImage(c.rows, c.cols, c.channels, 7));
    const long long pixels = static_cast<long long>(c.rows) * c.cols;
    // A negative count is measured from the size of the picture. For 17 x 21 there are 357 pixels,
    // so -33 gives 324 bits, which just fit beside the marker, and -32 gives 325, one too many.
    const std::string bits = test::RandomBits(c.bits < 0 ? pixels + c.bits : c.bits, 3);

    PreviewRecorder previews;
    EXPECT_EQ(EmbedWatermark(in.c_str(), out.c_str(), bits.c_str()), c.expected);
    EXPECT_EQ(previews.titles(), c.previews);
    // The output must exist after a success and must not after any failure.
    EXPECT_EQ(test::FileExists(out), c.expected == kEmbedOk);
}

// An empty message still needs the 33 pixels of the marker: 4 x 8 has 32 and is refused, 9 x 9 has
// 81 and is enough.
INSTANTIATE_TEST_SUITE_P(
    Capacity, EmbedResultTest,
    ::testing::Values(EmbedCase{"GreyAtCapacity", 17, 21, 1, -33, kEmbedOk, kBothPreviews},
                      EmbedCase{"GreyOneBitOver", 17, 21, 1, -32, kMessageTooLong, kFirstPreview},
                      EmbedCase{"ColourAtCapacity", 16, 24, 3, -33, kEmbedOk, kBothPreviews},
                      EmbedCase{"ColourOneBitOver", 16, 24, 3, -32, kMessageTooLong, kFirstPreview},
                      EmbedCase{"TinyImageEmptyMessage", 4, 8, 1, 0, kMessageTooLong,
                                kFirstPreview},
                      EmbedCase{"EmptyMessage", 9, 9, 1, 0, kEmbedOk, kBothPreviews}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmbedWatermarkTest, MissingInputGivesCannotOpenBeforeAnyPreview) {
    TempDir dir;
    PreviewRecorder previews;
    EXPECT_EQ(EmbedWatermark(dir.file("missing.bmp").c_str(), dir.file("out.bmp").c_str(), "01"),
              kCannotOpen);
    EXPECT_TRUE(previews.titles().empty());
    EXPECT_FALSE(test::FileExists(dir.file("out.bmp")));
}

TEST(EmbedWatermarkTest, FileThatIsNoImageGivesNotAnImageBeforeAnyPreview) {
    TempDir dir;
    ASSERT_TRUE(test::WriteFileBytes(dir.file("text.bmp"), "just some text, no bitmap\n"));
    PreviewRecorder previews;
    EXPECT_EQ(EmbedWatermark(dir.file("text.bmp").c_str(), dir.file("out.bmp").c_str(), "01"),
              kNotAnImage);
    EXPECT_TRUE(previews.titles().empty());
}

TEST(EmbedWatermarkTest, GreyPixelsKeepTheirSixHighBits) {
    TempDir dir;
    const cv::Mat original = test::TexturedImage(29, 35, 1, 11);
    test::WriteBmp(dir.file("in.bmp"), original);
    PreviewRecorder previews;
    ASSERT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("out.bmp").c_str(), "0110"),
              kEmbedOk);
    const cv::Mat saved = test::ReadAsStored(dir.file("out.bmp"));
    // Checked first, as countNonZero below takes single-channel matrices alone; a grey picture
    // must also stay grey on disk.
    ASSERT_EQ(saved.type(), CV_8UC1);
    // 0xFC is 11111100 in binary, so the mask drops the two low bits, which the watermark may
    // change, and keeps the six that it may not.
    cv::Mat high_in = original & 0xFC;
    cv::Mat high_out = saved & 0xFC;
    EXPECT_EQ(cv::countNonZero(high_in != high_out), 0);
    // The preview shows exactly what was saved.
    ASSERT_EQ(previews.images().size(), 2U);
    EXPECT_EQ(cv::countNonZero(previews.images()[1] != saved), 0);
}

TEST(EmbedWatermarkTest, OutputInMissingFolderGivesCannotWrite) {
    TempDir dir;
    test::WriteBmp(dir.file("in.bmp"), test::TexturedImage(16, 16, 1, 5));
    PreviewRecorder previews;
    EXPECT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("no/such/out.bmp").c_str(), "1"),
              kCannotWrite);
    // The second preview comes before the save, so both are shown although no file is written.
    EXPECT_EQ(previews.titles(), kBothPreviews);
}

TEST(EmbedWatermarkTest, OutputMayReplaceTheInput) {
    TempDir dir;
    const std::string path = dir.file("same.bmp");
    test::WriteBmp(path, test::TexturedImage(24, 24, 3, 9));
    PreviewRecorder previews;
    // The picture must be read completely before its file is replaced; the detection below shows
    // that the result is whole.
    ASSERT_EQ(EmbedWatermark(path.c_str(), path.c_str(), "101"), kEmbedOk);
    std::vector<char> bits(24 * 24 + 1, 0);
    EXPECT_EQ(DetectWatermark(path.c_str(), bits.data(), bits.size()), kDetectOk);
    EXPECT_STREQ(bits.data(), "101");
}

// A write that fails half-way (file size limit, like a full disk) must leave an
// existing output exactly as it was and no temporary file behind.
TEST(EmbedWatermarkTest, FailedWriteKeepsTheOldOutput) {
    TempDir dir;
    test::WriteBmp(dir.file("in.bmp"), test::TexturedImage(64, 64, 3, 13));
    // Shorter than the 4096-byte limit set below, so the old file itself is within it.
    const std::string old_bytes(3000, 'x');
    ASSERT_TRUE(test::WriteFileBytes(dir.file("out.bmp"), old_bytes));

    PreviewRecorder previews;
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error instead, which is what the pipeline has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // The new picture needs 64 x 64 x 3 pixel bytes, 12288 and the header, so its write stops part
    // of the way. Just the soft limit is lowered; the hard one stays, which lets an ordinary user
    // raise the limit again.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("out.bmp").c_str(), "1");
    // Restored before the checks, so that neither they nor later tests run under the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(result, kCannotWrite);
    EXPECT_EQ(test::ReadFileBytes(dir.file("out.bmp")), old_bytes);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The two names are the input and the old output.
    EXPECT_EQ(names.size(), 2U) << "a temporary file was left behind";
}

}  // namespace
}  // namespace lumisign
