// Each outcome says what happened in one line of the dialog's words and, for
// a failure, one line with the true reason: the reason a file is refused for,
// not another that it also meets, and no line that a second one contradicts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "message/message_bits.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

struct WordsCase {
    const char* name;
    std::function<void(const TempDir&)> setup;  // beyond in.bmp, a marked 64 x 48 colour image
    std::vector<std::string> args;              // "@/" stands for the test's folder
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string err;  // all of standard error; "@/" as above
    std::string out;  // all of standard output
};

std::string Resolved(const TempDir& dir, std::string text) {
    for (std::size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at)) {
        text.replace(at, 2, dir.file(""));
    }
    return text;
}

std::string Line(const char* dialogText) {
    return std::string(dialogText) + "\n";
}

void Key(const TempDir& d) {
    ASSERT_TRUE(WriteFileBytes(d.file("k.key"), "lumisign-key v1\n" + std::string(64, 'a') + "\n"));
    ASSERT_EQ(chmod(d.file("k.key").c_str(), 0600), 0);
}

void MustRun(const std::vector<std::string>& args) {
    Limits limits;
    const BoundedRun run = RunCliBounded(args, limits);
    ASSERT_EQ(run.status, 0) << run.err;
}

const WordsCase kCases[] = {
    // Past 32 bits of bytes but under the cap: the file is the reason, and
    // a file shorter than its header says is one that cannot be read (the
    // map is drawn band by band, so the check reads the file as any other).
    {"HeaderBeyondItsFileUnderAHugeCap",
     [](const TempDir& d) {
         std::string bytes = ReadFileBytes(d.file("in.bmp"));
         for (int at : {18, 22}) {
             for (int i = 0; i < 4; ++i) {
                 bytes[at + i] = static_cast<char>((70000u >> (8 * i)) & 0xFF);
             }
         }
         ASSERT_TRUE(WriteFileBytes(d.file("huge.bmp"), bytes));
     },
     {"detect", "@/huge.bmp", "--map", "@/map.png"},
     {{"LUMISIGN_MAX_PIXELS", "9000000000"}},
     2,
     Line(DetectResultText(kNotAnImage)) +
         "lumisign-cli: '@/huge.bmp': the header claims 70000x70000 pixels, more than the file "
         "holds\n",
     ""},
    {"AlphaIntoBmp",
     [](const TempDir& d) {
         ASSERT_TRUE(
             cv::imwrite(d.file("alpha.png"), cv::Mat(16, 16, CV_8UC4, cv::Scalar::all(9))));
     },
     {"embed", "@/alpha.png", "@/out.bmp", "--text", "A"},
     {},
     2,
     Line(kAlphaOutputText) +
         "lumisign-cli: '@/alpha.png' has an alpha channel, which the BMP output '@/out.bmp' "
         "cannot hold; write .png or .tif to keep it\n",
     ""},
    {"TextThatIsNotUtf8",
     [](const TempDir&) {},
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "\xff\xfe"},
     {},
     2,
     Line(kMessageNotUtf8Text),
     ""},
    {"KeyedIntoTenByTen",
     [](const TempDir& d) {
         Key(d);
         MakeTexturedImage(d.file("ten.bmp"), 3, 10, 10);
     },
     {"embed", "@/ten.bmp", "@/out.bmp", "--text", "A", "--key", "@/k.key"},
     {},
     2,
     Line(EmbedResultText(kMessageTooLong)) +
         "lumisign-cli: '@/ten.bmp' (10x10 pixels) is too small for a keyed watermark: 64 rows of "
         "32 pixels always suffice\n",
     ""},
    {"MessageFileOf1001Bytes",
     [](const TempDir& d) {
         ASSERT_TRUE(WriteFileBytes(d.file("big.txt"), std::string(1001, 'a')));
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/big.txt"},
     {},
     2,
     Line(MessageFileReadText(kMessageFileTooLarge)) +
         "lumisign-cli: the message file '@/big.txt' holds more than 1000 bytes\n",
     ""},
    {"MissingMessageFile",
     [](const TempDir&) {},
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/none.txt"},
     {},
     2,
     Line(MessageFileReadText(kMessageFileCannotOpen)) +
         "lumisign-cli: cannot open the message file '@/none.txt': no such file or directory\n",
     ""},
    {"KeyIsAFolder",
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("keys").c_str(), 0700), 0); },
     {"detect", "@/in.bmp", "--key", "@/keys"},
     {},
     2,
     Line(kKeyFileErrorText) + "lumisign-cli: cannot use the key file '@/keys': it is a folder\n",
     ""},
    // The low bits that carry the keyed watermark are what JPEG drops.
    {"KeyedImageSavedAsJpeg",
     [](const TempDir& d) {
         Key(d);
         MustRun({"embed", d.file("in.bmp"), d.file("keyed.bmp"), "--text", "A", "--key",
                  d.file("k.key")});
         ASSERT_TRUE(cv::imwrite(d.file("keyed.jpg"), cv::imread(d.file("keyed.bmp")),
                                 {cv::IMWRITE_JPEG_QUALITY, 98}));
     },
     {"detect", "@/keyed.jpg", "--key", "@/k.key"},
     {},
     1,
     "lumisign-cli: '@/keyed.jpg': a lossy re-encode (JPEG) keeps no keyed watermark\n",
     "verdict: no_watermark_for_key (a lossy re-encode (JPEG) keeps no keyed watermark)\n"},
};

class CliWordsTest : public testing::TestWithParam<WordsCase> {
  protected:
    void SetUp() override {
        MakeTexturedImage(dir_.file("source.bmp"), 3);
        MustRun({"embed", dir_.file("source.bmp"), dir_.file("in.bmp"), "--text", "ok"});
    }
    TempDir dir_;
};

TEST_P(CliWordsTest, OneOutcomeLineAndTheTrueReason) {
    const WordsCase& c = GetParam();
    c.setup(dir_);
    Limits limits;
    limits.env = c.env;
    const BoundedRun run = RunCliBounded(ResolvePaths(dir_, c.args), limits);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, Resolved(dir_, c.err));
    EXPECT_EQ(run.out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Table, CliWordsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WordsCase>& info) {
                             return std::string(info.param.name);
                         });

// A message written to a pipe or a device ends with a newline, as on standard
// output, so that what comes next there starts a line of its own.
TEST(CliMessageOnAStream, EndsWithANewline) {
    TempDir dir;
    MakeTexturedImage(dir.file("source.bmp"), 3);
    MustRun({"embed", dir.file("source.bmp"), dir.file("in.bmp"), "--text", "ok"});
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] {
        const int fd = open(pipe.c_str(), O_RDONLY);
        char buffer[64];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            read.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    });
    Limits limits;
    const BoundedRun run =
        RunCliBounded({"detect", dir.file("in.bmp"), "--message-file", pipe}, limits);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read, "ok\n");
    EXPECT_EQ(run.out, "altered blocks: 0\n");
}

}  // namespace
}  // namespace lumisign::test
