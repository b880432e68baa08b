// What detect says of an image under the default scheme, in JSON and in
// words: the verdict, its detail, the exit status, and the lines on standard
// error, for each kind of image the verdict tells apart.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "request/detect_verdict.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

constexpr char kText[] = "ok";  // short enough for 7 x 9 pixels

// Makes the image under test at path; key is a key file it may use.
using Build =
    std::function<void(const TempDir& dir, const std::string& key, const std::string& path)>;

// A textured image of the size given, watermarked by the tool with extra
// arguments (a key), at path.
void Marked(const TempDir& dir, const std::string& path, int width, int height, int channels = 3,
            std::vector<std::string> extra = {}) {
    const std::string source = MakeTexturedImage(dir.file("source.bmp"), channels, width, height);
    std::vector<std::string> args = {"embed", source, path, "--text", kText};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliRun embed = RunCli(args);
    ASSERT_EQ(embed.status, 0) << embed.err;
}

void Edit(const std::string& path, const std::function<void(cv::Mat&)>& edit) {
    cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(image.empty()) << path;
    edit(image);
    ASSERT_TRUE(cv::imwrite(path, image)) << path;
}

struct VerdictCase {
    const char* name;
    Build build;
    int status;
    const char* verdict;
    const char* detail;  // nullptr: null
    std::vector<std::pair<int, int>> altered;
    long long unprotected;
    bool message;     // the message comes back
    std::string out;  // detect's standard output without --json
    // Standard error, the same with and without --json; "{}" stands for the
    // image's path.
    std::string err;
};

const std::string kFound = std::string(DetectResultText(kDetectOk)) + "\n";
const std::string kNotFound = std::string(DetectResultText(kNoEndMarker)) + "\n";
// What every authentic verdict of the default scheme says after its other lines.
const std::string kBlindSpot = std::string("lumisign-cli: ") + kDefaultSchemeBlindSpot + "\n";

const VerdictCase kCases[] = {
    {"Clean",
     [](const TempDir& d, const std::string&, const std::string& p) { Marked(d, p, 64, 48); },
     0,
     "authentic",
     nullptr,
     {},
     0,
     true,
     "ok\naltered blocks: 0\n",
     kFound + kBlindSpot},
    // The top bit of every pixel of block (2, 5) flipped: that block, and only it.
    {"OneBlockAltered",
     [](const TempDir& d, const std::string&, const std::string& p) {
         Marked(d, p, 64, 48);
         Edit(p, [](cv::Mat& m) {
             cv::Mat block = m(cv::Rect(40, 16, 8, 8));
             cv::bitwise_xor(block, cv::Scalar::all(0x80), block);
         });
     },
     1,
     "altered",
     "1 block altered",
     {{2, 5}},
     0,
     true,
     "ok\naltered blocks: 1\n",
     kFound},
    {"NeverWatermarked",
     [](const TempDir&, const std::string&, const std::string& p) {
         MakeTexturedImage(p, 3, 64, 48);
     },
     1,
     "no_watermark",
     "no watermark found: the image was never watermarked, or all of it was replaced",
     {},  // every block fails, and none is listed: checked apart below
     0,
     false,
     "",
     kNotFound +
         "lumisign-cli: '{}': no watermark found: the image was never watermarked, or all of it "
         "was replaced\n"},
    // Every default block fails, but the keyed header says why: the lines say
    // that, not that 48 blocks were altered.
    {"KeyedWithoutTheKey",
     [](const TempDir& d, const std::string& key, const std::string& p) {
         Marked(d, p, 64, 48, 3, {"--key", key});
     },
     1,
     "needs_key",
     "the image carries a keyed watermark; check it with its key",
     {},
     0,
     false,
     "",
     kNotFound + "lumisign-cli: '{}': the image carries a keyed watermark; check it with its key\n"
                 "lumisign-cli: check '{}' with --key KEYFILE\n"},
    // 7 x 9 grey pixels hold no full block: with its upper six bit planes
    // inverted the message still reads, and nothing can say the image is unchanged.
    {"NoFullBlock",
     [](const TempDir& d, const std::string&, const std::string& p) {
         Marked(d, p, 7, 9, 1);
         Edit(p, [](cv::Mat& m) { cv::bitwise_xor(m, cv::Scalar::all(0xfc), m); });
     },
     1,
     "unprotected",
     "the image has no full 8x8 block, so no change to it can be found",
     {},
     7 * 9,
     true,
     "ok\naltered blocks: 0\n",
     kFound +
         "lumisign-cli: '{}': the image has no full 8x8 block, so no change to it can be found\n"},
    // 67 = 8 x 8 + 3 columns: a strip of 3 x 48 pixels outside every block.
    {"StripOutsideTheBlocks",
     [](const TempDir& d, const std::string&, const std::string& p) { Marked(d, p, 67, 48); },
     0,
     "authentic",
     nullptr,
     {},
     3 * 48,
     true,
     "ok\naltered blocks: 0\n",
     kFound +
         "lumisign-cli: '{}': 144 pixels lie outside every checked block; changes there "
         "cannot be found\n" +
         kBlindSpot},
    // What the line warns of: a change in the strip goes unseen.
    {"ChangeInTheStrip",
     [](const TempDir& d, const std::string&, const std::string& p) {
         Marked(d, p, 67, 48);
         Edit(p, [](cv::Mat& m) { m(cv::Rect(64, 20, 3, 10)).setTo(cv::Scalar::all(0)); });
     },
     0,
     "authentic",
     nullptr,
     {},
     3 * 48,
     true,
     "ok\naltered blocks: 0\n",
     kFound +
         "lumisign-cli: '{}': 144 pixels lie outside every checked block; changes there "
         "cannot be found\n" +
         kBlindSpot},
    // Black blocks pass their (zero) codes, but no message ends anywhere.
    {"BlocksPassNoMessage",
     [](const TempDir&, const std::string&, const std::string& p) {
         ASSERT_TRUE(cv::imwrite(p, cv::Mat(32, 40, CV_8UC1, cv::Scalar(0))));
     },
     1,
     "altered",
     "no message found: the message was altered",
     {},
     0,
     false,
     "altered blocks: 0\n",
     kNotFound},
};

std::string WithPath(std::string text, const std::string& path) {
    for (std::size_t at = text.find("{}"); at != std::string::npos;
         at = text.find("{}", at + path.size())) {
        text.replace(at, 2, path);
    }
    return text;
}

class CliVerdictTest : public testing::TestWithParam<VerdictCase> {
  protected:
    void SetUp() override { ASSERT_EQ(RunCli({"keygen", key_}).status, 0); }
    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
};

TEST_P(CliVerdictTest, JsonAndWordsSayTheSame) {
    const VerdictCase& c = GetParam();
    const std::string image = dir_.file("image.bmp");
    c.build(dir_, key_, image);
    if (HasFatalFailure()) {
        return;
    }
    const std::string err = WithPath(c.err, image);

    const CliRun json = RunCli({"detect", image, "--json"});
    EXPECT_EQ(json.status, c.status) << json.err;
    EXPECT_EQ(json.err, err);
    const Json report = ParseReport(json.out);
    EXPECT_EQ(report["scheme"].text, "default");
    EXPECT_EQ(report["verdict"].text, c.verdict) << json.out;
    if (c.detail != nullptr) {
        EXPECT_EQ(report["verdict_detail"].text, c.detail) << json.out;
    } else {
        EXPECT_EQ(report["verdict_detail"].kind, Json::Kind::Null) << json.out;
    }
    EXPECT_FALSE(report["message_authentic"].boolean) << "the default code never vouches for it";
    EXPECT_EQ(report["unprotected_pixels"].number, c.unprotected);
    EXPECT_EQ(report["error"].kind, Json::Kind::Null);
    EXPECT_EQ(report["error_code"].kind, Json::Kind::Null);
    if (c.message) {
        EXPECT_EQ(report["message"].text, kText);
    } else {
        EXPECT_EQ(report["message"].kind, Json::Kind::Null);
    }
    std::vector<std::pair<int, int>> altered;
    for (const Json& block : report["altered_blocks"].items) {
        altered.emplace_back(static_cast<int>(block.items[0].number),
                             static_cast<int>(block.items[1].number));
    }
    if (std::string(c.verdict) == "no_watermark" || std::string(c.verdict) == "needs_key") {
        // Every block fails the default code, for what the image is and not
        // for a change: none is listed.
        EXPECT_EQ(report["altered_blocks"].kind, Json::Kind::Null) << json.out;
        EXPECT_EQ(report["block_rows"].number * report["block_cols"].number, 48);
    } else {
        EXPECT_EQ(report["altered_blocks"].kind, Json::Kind::Array) << json.out;
        EXPECT_EQ(altered, c.altered) << json.out;
    }

    const CliRun words = RunCli({"detect", image});
    EXPECT_EQ(words.status, c.status);
    EXPECT_EQ(words.out, c.out);
    EXPECT_EQ(words.err, err);
}

INSTANTIATE_TEST_SUITE_P(Images, CliVerdictTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VerdictCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign::test
