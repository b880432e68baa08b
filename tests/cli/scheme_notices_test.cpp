// What each scheme notices: the edits of the README's table "What each scheme
// notices", made on a watermarked image and checked by every scheme, give the
// verdicts that the table claims; and the default scheme's authentic verdict
// says its blind spot in the same output.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "message/message_bits.h"
#include "request/detect_verdict.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Block (4, 2) of a 64 x 48 image: far from the message, which "ok" keeps in
// the first row.
const cv::Rect kBlock(16, 32, 8, 8);

struct NoticeCase {
    const char* row;  // how the README table's row starts, after "| "
    std::function<void(cv::Mat&)> edit;
    const char* byDefault;  // the verdict of each scheme
    const char* keyed;
    const char* signedWithKey;
};

void Fill(cv::Mat& image, const cv::Scalar& bgr) {
    image(kBlock).setTo(bgr);
}

const NoticeCase kCases[] = {
    {"a block filled with black", [](cv::Mat& m) { Fill(m, cv::Scalar(0, 0, 0)); }, "authentic",
     "altered", "altered"},
    {"a block filled with mid-grey 128", [](cv::Mat& m) { Fill(m, cv::Scalar(128, 128, 128)); },
     "authentic", "altered", "altered"},
    {"a block filled with pure red", [](cv::Mat& m) { Fill(m, cv::Scalar(0, 0, 255)); },
     "authentic", "altered", "altered"},
    {"a block filled with white", [](cv::Mat& m) { Fill(m, cv::Scalar(255, 255, 255)); }, "altered",
     "altered", "altered"},
    {"the top bit of a block's pixels flipped",
     [](cv::Mat& m) { cv::bitwise_xor(m(kBlock), cv::Scalar::all(0x80), m(kBlock)); }, "altered",
     "altered", "altered"},
    {"rows 6 and 7 of a block swapped",
     [](cv::Mat& m) {
         cv::Mat six = m(cv::Rect(kBlock.x, kBlock.y + 6, 8, 1)).clone();
         m(cv::Rect(kBlock.x, kBlock.y + 7, 8, 1))
             .copyTo(m(cv::Rect(kBlock.x, kBlock.y + 6, 8, 1)));
         six.copyTo(m(cv::Rect(kBlock.x, kBlock.y + 7, 8, 1)));
     },
     "authentic", "altered", "altered"},
    {"two blocks swapped",
     [](cv::Mat& m) {
         const cv::Rect other(40, 16, 8, 8);
         cv::Mat first = m(kBlock).clone();
         m(other).copyTo(m(kBlock));
         first.copyTo(m(other));
     },
     "authentic", "altered", "altered"},
};

// The cells of the table row that starts with "| " + row in the README's
// section, without their padding; empty when there is none.
std::vector<std::string> TableRow(const std::string& row) {
    const std::string readme = ReadFileBytes(LUMISIGN_README);
    const std::size_t section = readme.find("\n## What each scheme notices\n");
    if (section == std::string::npos) {
        return {};
    }
    const std::size_t end = readme.find("\n## ", section + 1);
    const std::size_t at = readme.find("\n| " + row + " |", section);
    if (at == std::string::npos || at > end) {
        return {};
    }
    const std::string line = readme.substr(at + 1, readme.find('\n', at + 1) - at - 1);
    std::vector<std::string> cells;
    for (std::size_t from = 1, bar; (bar = line.find('|', from)) != std::string::npos;
         from = bar + 1) {
        std::string cell = line.substr(from, bar - from);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
    }
    return cells;
}

class SchemeNoticesTest : public testing::TestWithParam<NoticeCase> {
  protected:
    void SetUp() override {
        // Wide enough for a signed image's tiles.
        const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3, 256, 48);
        ASSERT_EQ(RunCli({"keygen", key_}).status, 0);
        ASSERT_EQ(RunCli({"keygen", "--signing", signing_, "--no-passphrase"}).status, 0);
        ASSERT_EQ(RunCli({"embed", source, plain_, "--text", "ok"}).status, 0);
        ASSERT_EQ(RunCli({"embed", source, keyed_, "--text", "ok", "--key", key_}).status, 0);
        ASSERT_EQ(RunCli({"embed", source, signed_, "--text", "ok", "--sign", signing_}).status, 0);
    }

    // The verdict of detect on the edited copy of marked, with extra arguments.
    std::string VerdictAfterEdit(const std::string& marked, std::vector<std::string> extra) {
        cv::Mat image = cv::imread(marked, cv::IMREAD_UNCHANGED);
        EXPECT_FALSE(image.empty()) << marked;
        GetParam().edit(image);
        const std::string edited = dir_.file("edited.bmp");
        EXPECT_TRUE(cv::imwrite(edited, image));
        std::vector<std::string> args = {"detect", edited, "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliRun run = RunCli(args);
        const Json report = ParseReport(run.out);
        EXPECT_EQ(run.status, report["verdict"].text == "authentic" ? 0 : 1) << run.err;
        return report["verdict"].text;
    }

    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
    const std::string plain_ = dir_.file("plain.bmp");
    const std::string keyed_ = dir_.file("keyed.bmp");
    const std::string signing_ = dir_.file("s.key");
    const std::string signed_ = dir_.file("signed.bmp");
};

TEST_P(SchemeNoticesTest, VerdictsAreTheReadmeTables) {
    const NoticeCase& c = GetParam();
    EXPECT_EQ(VerdictAfterEdit(plain_, {}), c.byDefault);
    EXPECT_EQ(VerdictAfterEdit(keyed_, {"--key", key_}), c.keyed);
    EXPECT_EQ(VerdictAfterEdit(signed_, {"--verify", dir_.file("s.pub")}), c.signedWithKey);
    const std::vector<std::string> cells = TableRow(c.row);
    ASSERT_EQ(cells.size(), 4u) << "no row \"" << c.row << "\" in the README's table";
    EXPECT_EQ(cells[1].rfind(std::string("`") + c.byDefault + "`", 0), 0u) << cells[1];
    EXPECT_EQ(cells[2].rfind(std::string("`") + c.keyed + "`", 0), 0u) << cells[2];
    EXPECT_EQ(cells[3].rfind(std::string("`") + c.signedWithKey + "`", 0), 0u) << cells[3];
}

INSTANTIATE_TEST_SUITE_P(Table, SchemeNoticesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<NoticeCase>& info) {
                             std::string name;
                             for (const char* c = info.param.row; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// The default scheme's authentic verdict says what it cannot see and what
// can, on standard error and in the JSON's guarantee; the keyed one has no
// such line.
TEST(SchemeGuaranteeTest, EachVerdictSaysItsSchemesGuarantee) {
    TempDir dir;
    const std::string source = MakeTexturedImage(dir.file("source.bmp"), 3);
    const std::string key = dir.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    ASSERT_EQ(RunCli({"embed", source, dir.file("plain.bmp"), "--text", "ok"}).status, 0);
    ASSERT_EQ(RunCli({"embed", source, dir.file("keyed.bmp"), "--text", "ok", "--key", key}).status,
              0);
    const std::string found = std::string(DetectResultText(kDetectOk)) + "\n";
    const std::string blindSpot = std::string("lumisign-cli: ") + kDefaultSchemeBlindSpot + "\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
        const char* scheme;
        const char* guarantee;
    } kRuns[] = {
        {{"detect", dir.file("plain.bmp")}, found + blindSpot, "default", "accidental_changes"},
        {{"detect", dir.file("keyed.bmp"), "--key", key}, found, "keyed", "signed_with_key"},
        // Never watermarked: no authentic verdict to qualify, the guarantee still named.
        {{"detect", source},
         std::string(DetectResultText(kNoEndMarker)) + "\nlumisign-cli: '" + source +
             "': no watermark found: the image was never watermarked, or all of it was replaced\n",
         "default",
         "accidental_changes"},
    };
    for (const auto& run : kRuns) {
        const CliRun plain = RunCli(run.args);
        EXPECT_EQ(plain.err, run.err) << run.args[1];
        std::vector<std::string> args = run.args;
        args.push_back("--json");
        const CliRun json = RunCli(args);
        EXPECT_EQ(json.err, run.err) << run.args[1];
        const Json report = ParseReport(json.out);
        EXPECT_EQ(report["scheme"].text, run.scheme);
        EXPECT_EQ(report["guarantee"].text, run.guarantee) << json.out;
    }
    // Embedding names the guarantee of the scheme it used as well.
    const CliRun embed = RunCli({"embed", source, dir.file("again.bmp"), "--text", "ok", "--json"});
    EXPECT_EQ(ParseReport(embed.out)["guarantee"].text, "accidental_changes") << embed.out;

    // The public-key scheme names its own, signing and checking.
    const std::string wide = MakeTexturedImage(dir.file("wide.bmp"), 3, 256, 48);
    ASSERT_EQ(RunCli({"keygen", "--signing", dir.file("s.key"), "--no-passphrase"}).status, 0);
    const CliRun sign = RunCli({"embed", wide, dir.file("signed.bmp"), "--text", "ok", "--sign",
                                dir.file("s.key"), "--json"});
    EXPECT_EQ(ParseReport(sign.out)["guarantee"].text, "signed_with_public_key") << sign.out;
    const CliRun check =
        RunCli({"detect", dir.file("signed.bmp"), "--verify", dir.file("s.pub"), "--json"});
    const Json report = ParseReport(check.out);
    EXPECT_EQ(report["verdict"].text, "authentic") << check.out;
    EXPECT_EQ(report["guarantee"].text, "signed_with_public_key") << check.out;
}

}  // namespace
}  // namespace lumisign::test
