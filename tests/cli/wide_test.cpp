// A keyed image saved again with 16-bit samples, each its 8-bit sample times
// 257 (the picture a viewer shows is the same): checked as the 8-bit image,
// band by band and whole alike, with the verdict its pixels give; one sample
// that no 8-bit one widens to makes the check a refusal, and signing such a
// file is refused as any file of wide samples.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "cli/whole_check.h"
#include "support/pipeline_fixture.h"
#include "support/png_tiff_files.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

constexpr char kHexKey[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";
constexpr char kMessage[] = "wide";

enum class Edit {
    kNone,
    kBlock,     // block (2, 3) changed before widening
    kOffByOne,  // one sample widened, its low bit flipped
};

struct WideCase {
    const char* name;
    int channels;  // 1, 2, 3 or 4 (the last with alpha)
    const char* signedAs;
    const char* wideAs;  // ".png", ".tif" (LZW), ".pack.tif" (PackBits) or ".pgm"
    Edit edit;
};

const WideCase kCases[] = {
    {"PngGrey", 1, "signed.png", ".png", Edit::kNone},
    {"PngGreyAlpha", 2, "signed.png", ".png", Edit::kNone},
    {"PngColour", 3, "signed.png", ".png", Edit::kNone},
    {"PngColourAlpha", 4, "signed.png", ".png", Edit::kNone},
    {"TiffGrey", 1, "signed.tif", ".tif", Edit::kNone},
    {"TiffColour", 3, "signed.tif", ".tif", Edit::kNone},
    {"TiffGreyAlpha", 2, "signed.tif", ".tif", Edit::kNone},
    {"TiffColourAlpha", 4, "signed.tif", ".tif", Edit::kNone},
    // Loaded whole by the image library.
    {"TiffPackBits", 3, "signed.tif", ".pack.tif", Edit::kNone},
    {"Pgm", 1, "signed.png", ".pgm", Edit::kNone},
    {"PgmOffByOne", 1, "signed.png", ".pgm", Edit::kOffByOne},
    {"BmpIntoPng", 3, "signed.bmp", ".png", Edit::kNone},
    {"PngColourAlteredBlock", 3, "signed.png", ".png", Edit::kBlock},
    {"TiffGreyAlteredBlock", 1, "signed.tif", ".tif", Edit::kBlock},
    {"PngColourOffByOne", 3, "signed.png", ".png", Edit::kOffByOne},
    {"PngGreyAlphaOffByOne", 2, "signed.png", ".png", Edit::kOffByOne},
    {"TiffColourOffByOne", 3, "signed.tif", ".tif", Edit::kOffByOne},
};

// The source's pixels: textured colours, and alpha that varies.
cv::Mat Source(int channels) {
    const cv::Mat colours = TexturedImage(64, 96, channels >= 3 ? 3 : 1, 71);
    if (channels == 1 || channels == 3) {
        return colours;
    }
    std::vector<cv::Mat> planes;
    cv::split(colours, planes);
    planes.push_back(TexturedImage(64, 96, 1, 72) / 2 + 128);
    cv::Mat merged;
    cv::merge(planes, merged);
    return merged;
}

class CliWideTest : public testing::TestWithParam<WideCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFileBytes(key_, std::string("lumisign-key v1\n") + kHexKey + "\n"));
        ASSERT_EQ(chmod(key_.c_str(), 0600), 0);
    }

    Json Detect(const std::string& path, bool whole, CliRun* run) {
        *run = whole ? DetectWhole(path, key_) : RunCli({"detect", path, "--key", key_, "--json"});
        return ParseReport(run->out);
    }

    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
};

TEST_P(CliWideTest, SixteenBitSamplesOfAnEightBitImageAreCheckedAsIt) {
    const WideCase& c = GetParam();
    const std::string source = dir_.file("source.png");
    ASSERT_TRUE(WritePngFile(source, Source(c.channels)));
    const std::string output = dir_.file(c.signedAs);
    const CliRun embed = RunCli({"embed", source, output, "--text", kMessage, "--key", key_});
    ASSERT_EQ(embed.status, 0) << embed.err;

    cv::Mat eight = ReadStoredPixels(output);
    ASSERT_EQ(eight.depth(), CV_8U);
    if (c.edit == Edit::kBlock) {
        eight(cv::Rect(24, 16, 8, 8)) += cv::Scalar::all(3);
    }
    cv::Mat wide;
    eight.convertTo(wide, CV_16U, 257);
    if (c.edit == Edit::kOffByOne) {
        wide.ptr<std::uint16_t>(57)[40] =
            static_cast<std::uint16_t>(wide.ptr<std::uint16_t>(57)[40] ^ 1);
    }
    const std::string narrow = dir_.file(std::string("narrow") + c.wideAs);
    const std::string widened = dir_.file(std::string("wide") + c.wideAs);
    const std::string as = c.wideAs;
    for (const auto& [path, image] : {std::pair{narrow, eight}, std::pair{widened, wide}}) {
        if (as == ".png") {
            ASSERT_TRUE(WritePngFile(path, image));
        } else if (as == ".pgm") {
            ASSERT_TRUE(cv::imwrite(path, image));
        } else {
            ASSERT_TRUE(
                WriteTiffFile(path, image, as == ".tif" ? COMPRESSION_LZW : COMPRESSION_PACKBITS));
        }
    }

    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "band by band");
        CliRun run;
        const Json report = Detect(widened, whole, &run);
        if (c.edit == Edit::kOffByOne) {
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(report["error_code"].text, "wide_samples");
            EXPECT_EQ(report["verdict"].kind, Json::Kind::Null);
            EXPECT_TRUE(HasText(run.err, "'" + widened +
                                             "' has 16-bit samples that are not all multiples "
                                             "of 257: only an 8-bit image saved with 16-bit "
                                             "samples can be checked"));
            continue;
        }
        // Whatever the 8-bit file says, the same.
        CliRun eightRun;
        const Json expected = Detect(narrow, whole, &eightRun);
        EXPECT_EQ(run.status, eightRun.status) << run.err;
        for (const char* field : {"verdict", "verdict_detail", "message_hex", "error_code"}) {
            EXPECT_EQ(report[field].text, expected[field].text) << field;
            EXPECT_EQ(report[field].kind, expected[field].kind) << field;
        }
        EXPECT_EQ(report["altered_blocks"].items.size(), expected["altered_blocks"].items.size());
        EXPECT_EQ(report["verdict"].text, c.edit == Edit::kNone ? "authentic" : "altered");
        if (c.edit == Edit::kBlock) {
            ASSERT_EQ(report["altered_blocks"].items.size(), 1u);
            EXPECT_EQ(report["altered_blocks"].items[0].items[0].number, 2);
            EXPECT_EQ(report["altered_blocks"].items[0].items[1].number, 3);
        }
    }

    // Signing one stays refused, as any file of wide samples.
    if (c.edit == Edit::kNone) {
        const CliRun again =
            RunCli({"embed", widened, dir_.file("again.png"), "--text", kMessage, "--key", key_});
        EXPECT_EQ(again.status, 2);
        EXPECT_TRUE(HasText(again.err, "has 16-bit samples; only 8-bit images can be watermarked"));
        EXPECT_FALSE(FileExists(dir_.file("again.png")));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CliWideTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WideCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign::test
