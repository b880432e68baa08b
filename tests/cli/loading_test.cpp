// The tool loads OpenCV's codec and window libraries, libpng and libtiff only
// when a job needs them: the dynamic loader's own trace shows which libraries
// a run opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"

namespace lumisign::test {
namespace {

struct LoadingCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool codecs;   // whether OpenCV's codec library is loaded
    bool formats;  // whether libpng and libtiff are loaded (OpenCV's codecs need them too)
};

class LoadingTest : public testing::TestWithParam<LoadingCase> {};

TEST_P(LoadingTest, OpensTheCodecLibrariesOnlyWhenAFileNeedsThem) {
    TempDir dir;
    MakeTexturedImage(dir.file("grey.bmp"), 1);
    MakeTexturedImage(dir.file("colour.png"), 3);
    // A format that only OpenCV reads.
    MakeTexturedImage(dir.file("colour.ppm"), 3);
    ASSERT_EQ(RunCli({"embed", dir.file("grey.bmp"), dir.file("marked.bmp"), "--text", "A"}).status,
              0);

    Limits limits;
    limits.env = {{"LD_DEBUG", "files"}};
    const BoundedRun run = RunCliBounded(ResolvePaths(dir, GetParam().args), limits);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const bool codecs = run.err.find("libopencv_imgcodecs") != std::string::npos;
    EXPECT_EQ(codecs, GetParam().codecs) << run.err.substr(0, 4000);
    const bool png = run.err.find("libpng16") != std::string::npos;
    const bool tiff = run.err.find("libtiff") != std::string::npos;
    EXPECT_EQ(png, GetParam().formats);
    EXPECT_EQ(tiff, GetParam().formats);
    // No case shows a preview: the window library stays out.
    EXPECT_EQ(run.err.find("libopencv_highgui"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LoadingTest,
    testing::Values(LoadingCase{"Version", {"--version"}, 0, false, false},
                    LoadingCase{"DetectBmp", {"detect", "@/marked.bmp"}, 0, false, false},
                    LoadingCase{"EmbedBmpIntoBmp",
                                {"embed", "@/marked.bmp", "@/again.bmp", "--text", "B"},
                                0,
                                false,
                                false},
                    LoadingCase{"DetectBmpWithPngMap",
                                {"detect", "@/marked.bmp", "--map", "@/map.png"},
                                0,
                                false,
                                true},
                    LoadingCase{"EmbedPngIntoTiff",
                                {"embed", "@/colour.png", "@/out.tif", "--text", "A"},
                                0,
                                false,
                                true},
                    LoadingCase{"EmbedPpmIntoBmp",
                                {"embed", "@/colour.ppm", "@/out.bmp", "--text", "A"},
                                0,
                                true,
                                true},
                    LoadingCase{"DetectBmpWithJpegMap",
                                {"detect", "@/marked.bmp", "--map", "@/map.jpg"},
                                0,
                                true,
                                true}),
    [](const testing::TestParamInfo<LoadingCase>& info) { return info.param.name; });

// What the loaded codecs read is watermarked like any other file.
TEST(LoadingTest, AFileReadThroughTheLoadedCodecsRoundTrips) {
    TempDir dir;
    MakeTexturedImage(dir.file("in.ppm"), 3, 64, 64);
    const CliRun embed =
        RunCli({"embed", dir.file("in.ppm"), dir.file("out.png"), "--text", "ppm"});
    ASSERT_EQ(embed.status, 0) << embed.err;
    const CliRun detect = RunCli({"detect", dir.file("out.png")});
    EXPECT_EQ(detect.status, 0) << detect.err;
    EXPECT_TRUE(HasText(detect.out, "ppm"));
}

}  // namespace
}  // namespace lumisign::test
