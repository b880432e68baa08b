// Usage, help and the checks that run before (or instead of) the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Table-driven tests of the command line: each row gives arguments and the exit status and texts
// they must produce. For each row the fixture first writes its small input files into a temporary
// folder, then the test body expands the "@/" arguments, runs the tool once and compares status,
// standard output and standard error. The body also looks for outputs left by rows that expect
// failure. A separate test at the end embeds into an image whose header claims a huge size and
// reads the JSON report.
struct CheckCase {
    const char* name;
    std::vector<std::string> args;  // "@/" stands for the test's folder
    int status;
    std::string out;  // part of standard output ("" only when nothing is printed there)
    std::vector<std::string> err;  // parts of standard error, in this order
};

// GoogleTest builds a new fixture object for each row, so an output written by one row cannot be
// mistaken for another's.
class CliCheckTest : public testing::TestWithParam<CheckCase> {
  protected:
    void SetUp() override {
        // The row EmbedTooLong depends on this size: 256 pixels leave 223 message bits, which hold
        // 27 whole bytes (216 bits) but not 28.
        MakeTexturedImage(dir_.file("in.bmp"), 1, 16, 16);
        MakeTexturedImage(dir_.file("in.Bmp"), 1, 16, 16);
        // One byte over the 1000 that the row EmbedMessageFileTooLong quotes. A failed ASSERT here
        // also keeps the test body from running.
        ASSERT_TRUE(WriteFileBytes(dir_.file("big.txt"), std::string(1001, 'x')));
        ASSERT_TRUE(WriteFileBytes(dir_.file("empty.txt"), ""));
        // An image's name on plain text, so the rows using it fail on content, not on a missing
        // file.
        ASSERT_TRUE(WriteFileBytes(dir_.file("text.bmp"), "this is no image"));
    }
    // Only a leading "@/" is replaced; options, message texts and the empty path reach the tool
    // unchanged.
    std::vector<std::string> Resolve(const std::vector<std::string>& args) const {
        return ResolvePaths(dir_, args);
    }
    TempDir dir_;
};

TEST_P(CliCheckTest, ExitStatusAndTexts) {
    const CheckCase& c = GetParam();
    const CliRun run = RunCli(Resolve(c.args));
    EXPECT_EQ(run.status, c.status) << "stderr: " << run.err;
    // An empty string is found in any text, so a search would pass whatever was printed; silence
    // needs an exact comparison.
    if (c.out.empty()) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_TRUE(HasText(run.out, c.out));
    }
    // Each search starts where the previous match ended, so the parts must appear in order and
    // cannot overlap. After a miss the position stays put, and the remaining parts are still
    // checked.
    std::size_t from = 0;
    for (const std::string& part : c.err) {
        const std::size_t at = run.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in order in: " << run.err;
        from = at == std::string::npos ? from : at + part.size();
    }
    // No failing command may leave an output behind.
    for (const std::string& arg : c.args) {
        // Goes by the expected status and the "@/out" prefix: a failing row's output is checked
        // only if named that way, as "@/out.jpg" or the map "@/out.xyz" are.
        if (c.status != 0 && arg.rfind("@/out", 0) == 0) {
            EXPECT_FALSE(FileExists(dir_.file(arg.substr(2)))) << arg;
        }
    }
}

// Must stay above kChecks, whose rows copy it: globals in one source file are initialised in order
// of definition.
const std::string kUsage = "Usage: lumisign-cli embed INPUT OUTPUT";

const CheckCase kChecks[] = {
    {"Help", {"--help"}, 0, kUsage, {}},
    {"HelpAfterCommand", {"detect", "--help"}, 0, "Exit status:", {}},
    {"Version", {"--version"}, 0, "lumisign-cli 1.0.0.1", {}},
    {"NoArguments", {}, 2, "", {"missing command", kUsage}},
    {"UnknownCommand", {"sign", "@/in.bmp"}, 2, "", {"unknown command 'sign'", kUsage}},
    {"UsageErrorPrintsNoJson",
     {"detect", "@/in.bmp", "--json", "--quiet"},
     2,
     "",
     {"unknown option '--quiet'", kUsage}},

    // The tool goes by content for inputs and writes any lossless format,
    // so the dialog's ".bmp"/".BMP" rule does not apply to it.
    {"EmbedOutputExtensionAnyCase",
     {"embed", "@/in.bmp", "@/out.Bmp", "--text", "A"},
     0,
     "",
     {"水印信息嵌入成功!"}},
    {"EmbedInputExtensionAnyCase",
     {"embed", "@/in.Bmp", "@/out.bmp", "--text", "A"},
     0,
     "",
     {"水印信息嵌入成功!"}},
    {"EmbedJpegOutput",
     {"embed", "@/in.bmp", "@/out.jpg", "--text", "A"},
     2,
     "",
     {kWrongExtensionText, "lumisign-cli: cannot write ", "out.jpg",
      "a lossy encoder destroys the watermark"}},
    {"EmbedEmptyInputPath",
     {"embed", "", "@/out.bmp", "--text", "A"},
     2,
     "",
     {kEmbedIncompleteText}},
    {"EmbedEmptyText",
     {"embed", "@/in.bmp", "@/out.bmp", "--text", ""},
     2,
     "",
     {kEmbedIncompleteText, "lumisign-cli: the message is empty\n"}},
    // Empty inputs are checked before extensions.
    {"EmbedEmptyBeatsExtension",
     {"embed", "@/in.Bmp", "@/out.jpg", "--text", ""},
     2,
     "",
     {kEmbedIncompleteText}},
    {"EmbedMissingMessageFile",
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/no.txt"},
     2,
     "",
     {"水印信息文件打开错误!", "lumisign-cli: cannot open", "no.txt", "no such file"}},
    {"EmbedMessageFileTooLong",
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/big.txt"},
     2,
     "",
     {"水印信息文件内容过多!", "lumisign-cli: ", "big.txt", "more than 1000 bytes"}},
    {"EmbedEmptyMessageFile",
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/empty.txt"},
     2,
     "",
     {kEmbedIncompleteText, "lumisign-cli: the message file '", "empty.txt' is empty\n"}},
    {"EmbedMissingInput",
     {"embed", "@/none.bmp", "@/out.bmp", "--text", "A"},
     2,
     "",
     {"图像文件打开错误!", "cannot open", "none.bmp", "no such file"}},
    {"EmbedNotAnImage",
     {"embed", "@/text.bmp", "@/out.bmp", "--text", "A"},
     2,
     "",
     {"图像文件格式错误,无法读取图像!", "text.bmp"}},
    // 16 x 16 pixels carry 256 - 33 = 223 message bits; 28 bytes are 224.
    {"EmbedTooLong",
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "0123456789012345678901234567"},
     2,
     "",
     {"嵌入的水印信息过多或图像尺寸太小!", "28 bytes", "in.bmp", "256 pixels", "at most 27 bytes"}},

    {"DetectEmptyPath", {"detect", ""}, 2, "", {kDetectIncompleteText}},
    {"DetectExtensionAnyCase",
     {"detect", "@/in.Bmp"},
     1,
     "",
     {"提取水印信息失败!", "lumisign-cli: '", "in.Bmp': no watermark found"}},
    {"DetectJsonBeforeEngine",
     {"detect", "", "--json"},
     2,
     "\"result\": null",
     {kDetectIncompleteText}},
    {"DetectMissingImage",
     {"detect", "@/none.bmp"},
     2,
     "",
     {"图像文件打开错误!", "cannot open", "none.bmp", "no such file"}},
    {"DetectNotAnImage",
     {"detect", "@/text.bmp", "--json"},
     2,
     "\"result\": -7",
     {"图像文件格式错误,无法读取图像!", "text.bmp"}},
    // The map's format is known from its name: nothing is examined when no writer takes it.
    {"DetectMapWithUnknownExtension",
     {"detect", "@/in.bmp", "--map", "@/out.xyz"},
     2,
     "",
     {kMapSaveErrorText, "out.xyz", "no image format"}},
};

INSTANTIATE_TEST_SUITE_P(Table, CliCheckTest, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the table and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// A portable-map header may claim sides whose product overflows 64 bits
// (5e9 squared would wrap to about 6.6e18): the report then names no capacity.
TEST(CliJsonTest, EmbedReportsNoCapacityForAnOverflowingClaimedSize) {
    TempDir dir;
    // Only the header is written, with no pixel data after it.
    ASSERT_TRUE(WriteFileBytes(dir.file("huge.bmp"), "P5\n5000000000 5000000000\n255\n"));
    const CliRun run =
        RunCli({"embed", dir.file("huge.bmp"), dir.file("out.bmp"), "--text", "A", "--json"});
    EXPECT_EQ(run.status, 2) << run.err;
    Json report = ParseReport(run.out);
    EXPECT_EQ(report["result"].number, -11);
    // Compares the kind, since a capacity of 0 would be a different answer from null.
    EXPECT_EQ(report["capacity_bits"].kind, Json::Kind::Null) << run.out;
    // "A" is one byte, so 8 bits: this figure needs only the message and is reported even without
    // a capacity.
    EXPECT_EQ(report["message_bits"].number, 8);
}

}  // namespace
}  // namespace lumisign::test
