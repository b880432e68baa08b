/*
 * Marks corpus photos with a 4000-bit message and checks that detection returns exactly that
 * message and reports no altered block. Each photo is first rewritten as BMP in a temporary
 * directory, then goes through the file-based embed and detect calls. For three-channel photos the
 * saved output is also measured against a plain merge, built here step by step from the same
 * decoded pixels and bits. Both PSNR values are taken against the original photo, so they can be
 * compared directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/block_code.h"
#include "engine/message_plane.h"
#include "engine/pipeline.h"
#include "image/holders.h"
#include "support/corpus_photos.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::PreviewRecorder;
using test::TempDir;

// The colour that a plain merge gives, without the luma correction: the baseline
// whose fidelity the corrected output must keep within 0.4 dB.
cv::Mat UncorrectedMerge(const cv::Mat& input, const std::string& bits) {
    // The header only points at the pixels of input, so input has to outlive each use of source.
    IplImage header = cvIplImage(input);
    IplImage* source = &header;
    MatrixHolder luma;
    ImageHolder ycrcb;
    ImageHolder merged;
    GetYChannel(&source, luma.slot(), ycrcb.slot());
    EmbedBlockCodes(luma.get());
    EmbedMessagePlane(luma.get(), bits.c_str(), static_cast<int>(bits.size()));
    BMAT* mat = luma.get();
    MergeImage(&mat, ycrcb.slot(), merged.slot());
    // cvarrToMat wraps the memory held by the local merged without copying it; the clone gives the
    // caller pixels that outlive this function.
    return cv::cvarrToMat(merged.get()).clone();
}

class PhotoTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PhotoTest, UntouchedPhotoVerifiesCleanlyWithItsMessage) {
    const std::string png = test::CorpusPath(std::string("photos/") + GetParam());
    if (png.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    TempDir dir;
    const cv::Mat input = cv::imread(png, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(input.empty());
    test::WriteBmp(dir.file("in.bmp"), input);
    const std::string bits = test::RandomBits(4000, 31);

    PreviewRecorder previews;
    ASSERT_EQ(EmbedWatermark(dir.file("in.bmp").c_str(), dir.file("out.bmp").c_str(), bits.c_str()),
              kEmbedOk);
    // One char per pixel, whatever the channel count, and one for the terminator; the message is
    // read back up to the first zero.
    std::vector<char> buffer(input.total() + 1, 0);
    DetectReport report;
    ASSERT_EQ(DetectWatermark(dir.file("out.bmp").c_str(), buffer.data(), buffer.size(), &report),
              kDetectOk);
    EXPECT_EQ(std::string(buffer.data()), bits);
    EXPECT_TRUE(report.altered.empty()) << report.altered.size() << " blocks painted";

    if (input.channels() == 3) {
        const cv::Mat saved = cv::imread(dir.file("out.bmp"), cv::IMREAD_UNCHANGED);
        const double corrected = cv::PSNR(input, saved);
        const double plain = cv::PSNR(input, UncorrectedMerge(input, bits));
        // Higher PSNR is closer to the original: with a plain merge at 50.0 dB the corrected
        // output needs at least 49.6 dB.
        EXPECT_GE(corrected, plain - 0.4) << "corrected " << corrected << " dB, plain " << plain;
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, PhotoTest, ::testing::ValuesIn(lumisign::test::kCorpusPhotos),
                         [](const auto& info) {
                             // Cuts the name at its first dot, as a dot is not allowed in a test
                             // name: "a.png" becomes "a". A name without a dot is kept whole.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace lumisign
