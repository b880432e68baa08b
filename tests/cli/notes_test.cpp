// What the tool says besides the outcome: the unprotected parts of a saved
// image, and the bit echo of detection only when asked for.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

struct NoteCase {
    const char* name;
    int width;
    int height;
    const char* note;  // the expected line's content, or "" for no note
};

const NoteCase kNotes[] = {
    {"WholeBlocks", 48, 40, ""},
    {"RightStrip", 51, 40, "not protected: the rightmost 3 columns (outside"},
    {"BottomStrip", 48, 41, "not protected: the bottom 1 row (outside"},
    {"BothStrips", 50, 47, "not protected: the rightmost 2 columns and the bottom 7 rows"},
    {"NoFullBlock", 40, 7, "not protected: the image has no full 8x8 block"},
};

class CliNoteTest : public testing::TestWithParam<NoteCase> {};

TEST_P(CliNoteTest, EmbedSaysWhatIsNotProtected) {
    const NoteCase& c = GetParam();
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 1, c.width, c.height);
    const CliRun run = RunCli({"embed", in, dir.file("out.bmp"), "--text", "A"});
    EXPECT_EQ(run.status, 0) << run.err;
    if (*c.note == '\0') {
        EXPECT_EQ(run.err.find("not protected"), std::string::npos) << run.err;
        return;
    }
    EXPECT_TRUE(HasText(run.err, c.note));
    // One line, whatever it covers.
    const std::size_t at = run.err.find("not protected");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(run.err.find("not protected", at + 1), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliNoteTest, testing::ValuesIn(kNotes),
                         [](const testing::TestParamInfo<NoteCase>& info) {
                             return std::string(info.param.name);
                         });

// "A" is 01000001: the echo is that bit string on a line of its own.
TEST(CliEchoTest, BitsReachTheTerminalOnlyWithVerbose) {
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 3, 32, 32);
    const std::string marked = dir.file("marked.bmp");
    ASSERT_EQ(RunCli({"embed", in, marked, "--text", "A"}).status, 0);

    const CliRun quiet = RunCli({"detect", marked});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "A\naltered blocks: 0\n");
    EXPECT_EQ(quiet.err.find("01000001"), std::string::npos) << quiet.err;

    const CliRun verbose = RunCli({"detect", marked, "--verbose"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out, "A\naltered blocks: 0\n");
    EXPECT_TRUE(HasText(verbose.err, "01000001\n"));

    const CliRun json = RunCli({"detect", marked, "--verbose", "--json"});
    EXPECT_EQ(ParseReport(json.out)["message"].text, "A");
}

}  // namespace
}  // namespace lumisign::test
