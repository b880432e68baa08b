// Outputs that would overwrite the command's input or another of its outputs
// are refused before anything is written; embed's output may replace its input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Runs the tool on a table of command lines, some with output paths that lead to a file the same
// command reads or writes, and checks the exit status, the messages and the files left behind. The
// fixture prepares a plain and a watermarked image, a case's setup adds links or files, and a
// snapshot is taken just before the run. A refused case must end with an equal snapshot; a
// permitted one stops after its status and report, since it does write. Paths in the table stay
// symbolic because each test gets its own folder at run time.
struct RefusalCase {
    const char* name;
    std::function<void(const TempDir&)> setup;  // beyond in.bmp and its watermarked wm.bmp
    std::vector<std::string> args;              // "@/" stands for the test's folder
    bool refused;
    std::vector<std::string> err;  // parts of standard error, in this order (refusals)
};

void Link(const TempDir& d, const char* target, const char* name) {
    // The target must already exist for a hard link, so a setup may name only files made by the
    // fixture or by its own earlier lines.
    ASSERT_EQ(link(d.file(target).c_str(), d.file(name).c_str()), 0) << name;
}

void SymLink(const TempDir& d, const char* target, const char* name) {
    ASSERT_EQ(symlink(d.file(target).c_str(), d.file(name).c_str()), 0) << name;
}

// Lets the test call setup unconditionally; an empty std::function would throw when called.
void NoSetup(const TempDir&) {}

// In a refused case the expected parts name the offending output first and then the file it
// collides with. When two outputs collide, the message file is the one reported and the tamper map
// the one it would overwrite.
const RefusalCase kCases[] = {
    {"MapIsTheImage",
     NoSetup,
     {"detect", "@/wm.bmp", "--map", "@/wm.bmp"},
     true,
     {"refusing", "the tamper map", "wm.bmp", "the image being checked"}},
    {"MessageFileIsTheImage",
     NoSetup,
     {"detect", "@/wm.bmp", "--message-file", "@/wm.bmp"},
     true,
     {"refusing", "the message file", "the image being checked"}},
    {"MapIsTheImageByAnotherPath",
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0); },
     {"detect", "@/wm.bmp", "--map", "@/sub/..//./wm.bmp"},
     true,
     {"refusing", "the tamper map", "the image being checked"}},
    {"MapIsAHardLinkToTheImage",
     [](const TempDir& d) { Link(d, "wm.bmp", "hard.bmp"); },
     {"detect", "@/wm.bmp", "--map", "@/hard.bmp"},
     true,
     {"refusing", "the tamper map", "hard.bmp", "the image being checked"}},
    {"MessageFileIsASymbolicLinkToTheImage",
     [](const TempDir& d) { SymLink(d, "wm.bmp", "soft.txt"); },
     {"detect", "@/wm.bmp", "--message-file", "@/soft.txt"},
     true,
     {"refusing", "the message file", "the image being checked"}},
    // Neither output exists yet: compared by path.
    {"MapIsTheNewMessageFile",
     NoSetup,
     {"detect", "@/wm.bmp", "--map", "@/out.png", "--message-file", "@/./out.png"},
     true,
     {"refusing", "the message file", "the tamper map"}},
    {"MapIsAHardLinkToTheMessageFile",
     [](const TempDir& d) {
         // Both names exist and differ as paths, so only the identity of the file behind them
         // shows that they are one.
         ASSERT_TRUE(WriteFileBytes(d.file("old.txt"), "old message"));
         Link(d, "old.txt", "old.png");
     },
     {"detect", "@/wm.bmp", "--map", "@/old.png", "--message-file", "@/old.txt"},
     true,
     {"refusing", "the message file", "the tamper map"}},
    {"EmbedOutputIsTheMessageFile",
     [](const TempDir& d) { ASSERT_TRUE(WriteFileBytes(d.file("msg.bmp"), "short message")); },
     {"embed", "@/in.bmp", "@/msg.bmp", "--message-file", "@/msg.bmp"},
     true,
     {"refusing", "the watermarked image", "msg.bmp", "the message file"}},

    // What stays allowed.
    {"EmbedOutputIsTheInput", NoSetup, {"embed", "@/in.bmp", "@/in.bmp", "--text", "A"}, false, {}},
    {"DistinctOutputs",
     NoSetup,
     {"detect", "@/wm.bmp", "--map", "@/map.png", "--message-file", "@/msg.txt"},
     false,
     {}},
};

// Every regular file below the folder, by name, with its bytes.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
    std::map<std::string, std::string> files;
    // Folders such as "sub" are skipped, but a symbolic link to a file counts as regular and is
    // listed with its target's bytes, so an overwrite through a link shows under both names.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.file(""))) {
        if (entry.is_regular_file()) {
            files[entry.path().string()] = ReadFileBytes(entry.path().string());
        }
    }
    return files;
}

class CliRefusalTest : public testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override {
        // Three channels, 32 pixels wide and 24 high: 4 by 3 full blocks.
        MakeTexturedImage(dir_.file("in.bmp"), 3, 32, 24);
        const CliRun embed =
            RunCli({"embed", dir_.file("in.bmp"), dir_.file("wm.bmp"), "--text", "kept"});
        // A fatal failure here keeps the test body from running without its watermarked image.
        ASSERT_EQ(embed.status, 0) << embed.err;
    }
    TempDir dir_;
};

TEST_P(CliRefusalTest, NothingIsOverwritten) {
    const RefusalCase& c = GetParam();
    c.setup(dir_);
    // Taken after setup, so that the case's own links and files are not mistaken for something the
    // tool made.
    const std::map<std::string, std::string> before = Snapshot(dir_);
    std::vector<std::string> args = ResolvePaths(dir_, c.args);
    args.push_back("--json");
    const CliRun run = RunCli(args);
    const Json report = ParseReport(run.out);
    if (!c.refused) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("refusing"), std::string::npos) << run.err;
        EXPECT_EQ(report["error"].kind, Json::Kind::Null) << run.out;
        EXPECT_EQ(report["error_code"].kind, Json::Kind::Null) << run.out;
        return;
    }
    EXPECT_EQ(run.status, 2) << run.err;
    std::size_t from = 0;
    for (const std::string& part : c.err) {
        const std::size_t at = run.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in order in: " << run.err;
        // The search resumes after the part just found, which enforces the order; a missing part
        // leaves the position alone, so the later parts are still looked for.
        from = at == std::string::npos ? from : at + part.size();
    }
    // One line, under the tool's name, and nothing else on standard error.
    EXPECT_EQ(run.err.rfind("lumisign-cli: refusing to write ", 0), 0U) << run.err;
    // The first newline must also be the last character. An empty string would pass, as both sides
    // become npos, but the prefix check before it rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(report["result"].kind, Json::Kind::Null) << run.out;
    EXPECT_EQ(report["error_code"].text, "refused") << run.out;
    EXPECT_EQ(report["error"].text, "an output would overwrite an input or another output");
    // Not a byte changed, no file made.
    EXPECT_EQ(Snapshot(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CliRefusalTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign::test
