// A detection that writes two files writes both or neither: when the second
// cannot be written, the first has not replaced its old file either, and no
// temporary file is left behind.
#include <dirent.h>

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
#include "request/result_texts.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

struct TwoOutputsCase {
    const char* name;
    std::vector<std::string> args;  // "@/" the test's folder, "%/" the full file system
    std::vector<std::string> kept;  // old files, in the test's folder, that must stay as they were
    std::string firstLines;         // how standard error starts
    const char* errorCode;
    bool fullDisk;  // needs the full file system
};

const std::string kFound = std::string(DetectResultText(kDetectOk)) + "\n";
const std::string kMapFailed = kFound + kMapSaveErrorText + "\n";

const TwoOutputsCase kCases[] = {
    {"MessageFileThenMapInAMissingFolder",
     {"detect", "@/marked.png", "--message-file", "@/message.txt", "--map", "@/none/map.png"},
     {"message.txt"},
     kMapFailed,
     "map_save",
     false},
    {"MessageFileThenMapOnAFullDisk",
     {"detect", "@/marked.png", "--message-file", "@/message.txt", "--map", "%/map.png"},
     {"message.txt"},
     kMapFailed,
     "map_save",
     true},
    // The message file fails first: the map is not written over the old one.
    {"MessageFileOnAFullDiskKeepsTheMap",
     {"detect", "@/marked.png", "--message-file", "%/message.txt", "--map", "@/map.png"},
     {"map.png"},
     std::string(MessageFileSaveText(kMessageFileCannotCreate)) + "\n",
     "message_file_create",
     true},
    {"RestoreThenMapInAMissingFolder",
     {"detect", "@/altered.png", "--key", "@/k.key", "--restore", "@/restored.png", "--map",
      "@/none/map.png"},
     {"restored.png"},
     kMapFailed,
     "map_save",
     false},
    {"RestoreOnAFullDiskKeepsTheMessageFile",
     {"detect", "@/altered.png", "--key", "@/k.key", "--restore", "%/restored.png",
      "--message-file", "@/message.txt"},
     {"message.txt"},
     "",
     "restore_save",
     true},
};

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

class CliTwoOutputsTest : public testing::TestWithParam<TwoOutputsCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunCli({"keygen", dir_.file("k.key")}).status, 0);
        const cv::Mat photo =
            cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/smarties.png", cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty());
        ASSERT_TRUE(cv::imwrite(dir_.file("in.png"), photo));
        ASSERT_EQ(
            RunCli({"embed", dir_.file("in.png"), dir_.file("marked.png"), "--text", "two"}).status,
            0);
        const CliRun keyed = RunCli({"embed", dir_.file("in.png"), dir_.file("keyed.png"), "--text",
                                     "two", "--key", dir_.file("k.key"), "--recover"});
        ASSERT_EQ(keyed.status, 0) << keyed.err;
        cv::Mat altered = cv::imread(dir_.file("keyed.png"), cv::IMREAD_UNCHANGED);
        altered(cv::Rect(80, 64, 16, 16)).setTo(cv::Scalar(10, 200, 30));
        ASSERT_TRUE(cv::imwrite(dir_.file("altered.png"), altered));
        for (const char* old : {"message.txt", "map.png", "restored.png"}) {
            ASSERT_TRUE(WriteFileBytes(dir_.file(old), std::string("old ") + old));
        }
    }
    TempDir dir_;
};

TEST_P(CliTwoOutputsTest, BothOrNeither) {
    const TwoOutputsCase& c = GetParam();
    ScratchMount full(64 * 1024);
    if (c.fullDisk) {
        if (!full.available()) {
            GTEST_SKIP() << full.reason();
        }
        full.Fill();
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(arg.rfind("%/", 0) == 0 ? full.file(arg.substr(2)) : arg);
    }
    args = ResolvePaths(dir_, args);
    for (const bool json : {false, true}) {
        std::vector<std::string> run_args = args;
        if (json) {
            run_args.push_back("--json");
        }
        const CliRun run = RunCli(run_args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err.rfind(c.firstLines, 0), 0U) << run.err;
        // The system's reason as every writer gives it, PNG's and BMP's alike.
        if (c.fullDisk) {
            EXPECT_TRUE(HasText(run.err, "no space left on device"));
            EXPECT_EQ(run.err.find("No space"), std::string::npos) << run.err;
        }
        if (json) {
            EXPECT_EQ(ParseReport(run.out)["error_code"].text, c.errorCode) << run.out;
        }
        for (const std::string& old : c.kept) {
            EXPECT_EQ(ReadFileBytes(dir_.file(old)), "old " + old) << old << " was replaced";
        }
        for (const std::string& name : Names(dir_.file(""))) {
            EXPECT_NE(name.rfind(".lumisign-", 0), 0U) << "left behind: " << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CliTwoOutputsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TwoOutputsCase>& info) {
                             return std::string(info.param.name);
                         });

// Both whole: both replace their old files.
TEST(CliTwoOutputs, BothWrittenWhenBothAreWhole) {
    TempDir dir;
    MakeTexturedImage(dir.file("source.bmp"), 3);
    ASSERT_EQ(
        RunCli({"embed", dir.file("source.bmp"), dir.file("marked.bmp"), "--text", "two"}).status,
        0);
    ASSERT_TRUE(WriteFileBytes(dir.file("message.txt"), "old"));
    ASSERT_TRUE(WriteFileBytes(dir.file("map.png"), "old"));
    const CliRun run = RunCli({"detect", dir.file("marked.bmp"), "--message-file",
                               dir.file("message.txt"), "--map", dir.file("map.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(dir.file("message.txt")), "two");
    EXPECT_FALSE(cv::imread(dir.file("map.png")).empty());
}

}  // namespace
}  // namespace lumisign::test
