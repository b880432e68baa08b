// EmbedImage and DetectImage: an explicit map option instead of the preview
// mode, and faults recorded in the report instead of printed.
#include <gtest/gtest.h>

#include <string>

#include "base/result_codes.h"
#include "engine/column_parity_scheme.h"
#include "engine/pipeline.h"
#include "support/capture_stdout.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::PreviewRecorder;
using test::TempDir;

// Writes a textured image of 16 rows and 24 columns, embeds "0110" and returns the path of the
// marked file. The recorder is in place before embedding starts, as the call uses the default
// options. A failed embed is recorded as a test failure, but the path is still returned.
std::string Marked(const TempDir& dir, int channels) {
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("marked.bmp");
    test::WriteBmp(in, test::TexturedImage(16, 24, channels, 3));
    PreviewRecorder quiet;
    EmbedReport report;
    EXPECT_EQ(EmbedImage(in.c_str(), out.c_str(), "0110", 4, ColumnParityScheme(), &report),
              kEmbedOk);
    return out;
}

// Runs one marked colour file through three option sets. The first flag shows the map without
// keeping it; the second keeps it in the report and shows it as well, so {false, true} still
// expects one preview.
TEST(DetectImageTest, MapOptionNotThePreviewModeDecidesTheMap) {
    TempDir dir;
    const std::string colour = Marked(dir, 3);
    const struct {
        const char* name;
        DetectOptions options;
        bool shown;
        bool kept;
    } cases[] = {
        {"no map", {false, false}, false, false},
        {"map", {true, false}, true, false},
        {"kept map", {false, true}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewRecorder previews;  // a watcher is present in every case
        std::string bits;
        DetectReport report;
        EXPECT_EQ(DetectImage(colour.c_str(), c.options, ColumnParityScheme(), &bits, &report),
                  kDetectOk);
        EXPECT_EQ(bits, "0110");
        // Each pass has its own recorder, so the count covers a single detection: one preview when
        // the map is shown, none otherwise.
        EXPECT_EQ(previews.titles().size(), c.shown ? 1u : 0u);
        EXPECT_EQ(!report.map.empty(), c.kept);
    }
}

// With the default options a grey image still yields one preview, unlike the colour case without a
// map. The size is asserted first because the title is then read by index.
TEST(DetectImageTest, GreyImageIsAlwaysItsOwnMap) {
    TempDir dir;
    const std::string grey = Marked(dir, 1);
    PreviewRecorder previews;
    std::string bits;
    DetectReport report;
    EXPECT_EQ(DetectImage(grey.c_str(), DetectOptions{}, ColumnParityScheme(), &bits, &report),
              kDetectOk);
    ASSERT_EQ(previews.titles().size(), 1u);
    EXPECT_EQ(previews.titles()[0], "watermarked image");
}

// The output folder does not exist, so the failure comes at writing. The capacity is filled in all
// the same: 16 * 24 - 33 = 351. The captured stderr must stay empty, as the fault belongs in the
// report alone.
TEST(EmbedImageTest, FaultIsRecordedNotPrinted) {
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    test::WriteBmp(in, test::TexturedImage(16, 24, 1, 3));
    const std::string out = dir.file("missing/out.bmp");
    PreviewRecorder previews;
    EmbedReport report;
    test::CaptureStream err(stderr);
    const int result = EmbedImage(in.c_str(), out.c_str(), "01", 2, ColumnParityScheme(), &report);
    EXPECT_EQ(err.Finish(), "");
    EXPECT_EQ(result, kCannotWrite);
    EXPECT_EQ(report.capacity, 16 * 24 - 33);
    EXPECT_EQ(report.fault.detail(), "cannot write '" + out + "': no such file or directory\n");
}

// The same failure through the call without a report: the text goes to stderr with a "lumisign: "
// prefix. Comparing the whole capture, not searching in it, is what rules out a second copy.
TEST(EmbedWatermarkTest, ClassicFormPrintsTheRecordedFaultOnce) {
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    test::WriteBmp(in, test::TexturedImage(16, 24, 1, 3));
    const std::string out = dir.file("missing/out.bmp");
    PreviewRecorder previews;
    test::CaptureStream err(stderr);
    EXPECT_EQ(EmbedWatermark(in.c_str(), out.c_str(), "01"), kCannotWrite);
    EXPECT_EQ(err.Finish(), "lumisign: cannot write '" + out + "': no such file or directory\n");
}

// The image is marked before the limit is set, so the limit bears on detection only: 16 * 24 = 384
// pixels against 100.
TEST(DetectImageTest, TooLargeImageIsRecordedWithItsName) {
    TempDir dir;
    const std::string path = Marked(dir, 1);
    setenv("LUMISIGN_MAX_PIXELS", "100", 1);
    std::string bits;
    DetectReport report;
    test::CaptureStream err(stderr);
    const int result =
        DetectImage(path.c_str(), DetectOptions{}, ColumnParityScheme(), &bits, &report);
    const std::string printed = err.Finish();
    // Cleared before the checks, since the environment belongs to the whole process and later
    // tests would otherwise run under the limit of 100 pixels.
    unsetenv("LUMISIGN_MAX_PIXELS");
    EXPECT_EQ(result, kImageTooLarge);
    EXPECT_EQ(printed, "");
    EXPECT_NE(report.fault.detail().find(path), std::string::npos) << report.fault.detail();
}

}  // namespace
}  // namespace lumisign
