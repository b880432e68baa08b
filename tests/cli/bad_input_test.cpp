// Damaged, hostile and odd inputs through lumisign-cli: every failure is one
// clear line on standard error with exit status 2, never a crash, and an
// existing output file survives a failed save byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "request/result_texts.h"
#include "support/bmp_builder.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Builds damaged or awkward files in a temporary folder, runs the tool on them and compares exit
// status, standard error and the files left on disk. Most situations are rows of one table, which
// a single parameterized test plays: set up the folder, remember the file to be kept, run the tool
// under limits, then check the result. The separate tests after it cover what a row cannot
// express, such as memory limits, full or read-only disks, round trips and a whole image corpus.
// The texts below are matched as exact bytes, punctuation included, so a changed message in the
// tool must be changed here too.
const char kOpenError[] = "图像文件打开错误!";
const char kFormatError[] = "图像文件格式错误,无法读取图像!";
const char kTooLargeError[] = "图像尺寸过大,无法处理!";
const char kSaveError[] = "水印图像保存错误,请确认输出文件名是否输入正确!";
const char kTooLongError[] = "嵌入的水印信息过多或图像尺寸太小!";
// The success text is looked for on standard error as well, so rows that expect status 0 list it
// in their err parts.
const char kEmbedded[] = "水印信息嵌入成功!";

// The extension picks the codec and the file name plays no part, which lets a row store PNG or
// JPEG bytes under a .bmp name. The check is EXPECT because a fatal gtest assertion cannot be used
// in a function that returns a value.
std::string Encoded(const char* extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// The fixed seed gives the same pixels on each call with the same arguments, so a failing row can
// be repeated. The upper bound of fill is exclusive for integers: 256 yields values 0 to 255.
cv::Mat Noise(int rows, int cols, int channels) {
    cv::Mat image(rows, cols, channels == 1 ? CV_8UC1 : CV_8UC3);
    cv::RNG rng(77);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// Starts from a valid 16 x 16 colour BMP and overwrites only the width (offset 18) and height
// (offset 22) of its header. The pixel data stays at 16 x 16 x 3 = 768 bytes, so a larger claim is
// more than the file holds.
std::string ClaimingBmp(std::uint32_t width, std::uint32_t height) {
    std::string bytes = Encoded(".bmp", Noise(16, 16, 3));
    Put32(bytes, 18, width);
    Put32(bytes, 22, height);
    return bytes;
}

// One row of the table. Rows are filled by position, so a new or moved field means editing each of
// them.
struct Case {
    const char* name;
    // Runs inside the test's fresh folder before the tool starts, and before the bytes of the kept
    // file are read.
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;  // "@/" stands for the test's folder
    // Variables handed to the tool's run through Limits, as name and value; an empty value is a
    // case of its own, different from leaving the variable out.
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    // Each part is searched for after the end of the one before it, so the order in the row
    // matters and text between the parts is ignored.
    std::vector<std::string> err;  // parts of standard error, in this order
    const char* kept;              // a file under "@/" that must keep its bytes, or null
};

// A failed ASSERT leaves only this helper. The setup that called it goes on, though the test is
// already marked as failed.
void Put(const TempDir& dir, const char* name, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(dir.file(name), bytes)) << name;
}

// One channel, so a row's capacity follows from rows x cols alone.
void Image(const TempDir& dir, const char* name, int rows, int cols) {
    Put(dir, name, Encoded(".bmp", Noise(rows, cols, 1)));
}

const Case kCases[] = {
    // Inputs.
    {"EmptyFile",
     [](const TempDir& d) { Put(d, "in.bmp", ""); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     2,
     {kFormatError},
     nullptr},
    {"FolderAsImage",
     [](const TempDir& d) { mkdir(d.file("in.bmp").c_str(), 0755); },
     {"detect", "@/in.bmp"},
     {},
     2,
     {kOpenError},
     nullptr},
    {"TextNamedBmp",
     [](const TempDir& d) { Put(d, "in.bmp", "plain text\n"); },
     {"detect", "@/in.bmp", "--json"},
     {},
     2,
     {kFormatError},
     nullptr},
    {"TruncatedBmp",
     [](const TempDir& d) { Put(d, "in.bmp", Encoded(".bmp", Noise(16, 16, 3)).substr(0, 300)); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     2,
     {kFormatError},
     nullptr},
    {"ClaimsTenGigapixels",
     [](const TempDir& d) { Put(d, "in.bmp", ClaimingBmp(100000, 100000)); },
     {"detect", "@/in.bmp"},
     {},
     2,
     {kTooLargeError, "lumisign-cli: ", "100000x100000", "more than the file holds"},
     nullptr},
    {"BytesOverflowThirtyTwoBits",
     [](const TempDir& d) { Put(d, "in.bmp", ClaimingBmp(70000, 70000)); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {{"LUMISIGN_MAX_PIXELS", "9000000000000000"}},
     2,
     {kFormatError, "lumisign-cli: ", "70000x70000", "more than the file holds"},
     nullptr},
    // Rows of 6.4 GB times 2^31 rows is past 64 bits: the size check must not
    // overflow into a header that seems to fit.
    {"BytesOverflowSixtyFourBits",
     [](const TempDir& d) { Put(d, "in.bmp", ClaimingBmp(2147483647, 2147483647)); },
     {"detect", "@/in.bmp"},
     {},
     2,
     {kTooLargeError, "lumisign-cli: ", "2147483647x2147483647", "more than the file holds"},
     nullptr},
    // The cap binds where the image is loaded whole (here a PPM, which no
    // band reader reads); read band by band, memory does not grow with the
    // image, previews included.
    {"CapLoweredByEnvironment",
     [](const TempDir& d) { Put(d, "in.ppm", Encoded(".ppm", Noise(16, 16, 3))); },
     {"embed", "@/in.ppm", "@/out.bmp", "--text", "A", "--preview"},
     {{"LUMISIGN_MAX_PIXELS", "255"}},
     2,
     {kTooLargeError, "lumisign-cli: ", "LUMISIGN_MAX_PIXELS"},
     nullptr},
    {"CapDoesNotBindBandByBand",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {{"LUMISIGN_MAX_PIXELS", "255"}},
     0,
     {kEmbedded},
     nullptr},
    // The previews of an image read band by band are drawn band by band.
    {"CapDoesNotBindAnEmbedsPreviews",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A", "--preview"},
     {{"LUMISIGN_MAX_PIXELS", "255"}, {"QT_QPA_PLATFORM", "offscreen"}},
     0,
     {"preview \"original image\" skipped", "preview \"watermarked image\" skipped", kEmbedded},
     nullptr},
    {"CapDoesNotBindADetectionsPreview",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"detect", "@/in.bmp", "--preview"},
     {{"LUMISIGN_MAX_PIXELS", "255"}, {"QT_QPA_PLATFORM", "offscreen"}},
     1,
     {"preview \"watermarked image\" skipped"},
     nullptr},
    // A cap that is not a positive number is refused, not quietly replaced by the default.
    {"CapNotANumber",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"detect", "@/in.bmp"},
     {{"LUMISIGN_MAX_PIXELS", "lots"}},
     2,
     {"LUMISIGN_MAX_PIXELS", "'lots'", "positive"},
     nullptr},
    {"CapZero",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {{"LUMISIGN_MAX_PIXELS", "0"}},
     2,
     {"LUMISIGN_MAX_PIXELS", "positive"},
     nullptr},
    {"CapNegative",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {{"LUMISIGN_MAX_PIXELS", "-5"}},
     2,
     {"LUMISIGN_MAX_PIXELS", "positive"},
     nullptr},
    {"CapEmpty",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"detect", "@/in.bmp"},
     {{"LUMISIGN_MAX_PIXELS", ""}},
     2,
     {"LUMISIGN_MAX_PIXELS", "positive"},
     nullptr},
    {"CapWithUnit",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"detect", "@/in.bmp"},
     {{"LUMISIGN_MAX_PIXELS", "1000000px"}},
     2,
     {"LUMISIGN_MAX_PIXELS", "positive"},
     nullptr},
    {"PngNamedBmp",
     [](const TempDir& d) { Put(d, "in.bmp", Encoded(".png", Noise(16, 16, 3))); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     0,
     {kEmbedded},
     nullptr},
    {"JpegNamedBmp",
     [](const TempDir& d) { Put(d, "in.bmp", Encoded(".jpg", Noise(16, 16, 3))); },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     0,
     {kEmbedded},
     nullptr},

    // Message files.
    {"MessageFileInMissingFolder",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/no/such/m.txt"},
     {},
     2,
     {"水印信息文件打开错误!", "lumisign-cli: ", "no/such/m.txt"},
     nullptr},
    {"MessageFileIsAFolder",
     [](const TempDir& d) {
         Image(d, "in.bmp", 16, 16);
         // A folder under the message file's name: the path exists, but it cannot be read as a
         // file.
         mkdir(d.file("m.txt").c_str(), 0755);
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/m.txt"},
     {},
     2,
     {"水印信息文件打开错误!"},
     nullptr},
    {"SavedMessageInMissingFolder",
     [](const TempDir& d) {
         Image(d, "in.bmp", 16, 16);
         ASSERT_EQ(RunCli({"embed", d.file("in.bmp"), d.file("wm.bmp"), "--text", "A"}).status, 0);
     },
     {"detect", "@/wm.bmp", "--message-file", "@/no/such/m.txt"},
     {},
     2,
     {"创建水印信息文件错误，请确认文件名是否输入正确!"},
     nullptr},

    // Capacity: 9 x 9 pixels carry 48 message bits, 8 x 10 pixels 47.
    {"MessageOfExactlyTheCapacity",
     [](const TempDir& d) {
         Image(d, "in.bmp", 9, 9);
         // Six bytes are 6 x 8 = 48 bits, just what the 9 x 9 image carries.
         Put(d, "m.txt", "ABCDEF");
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/m.txt"},
     {},
     0,
     {kEmbedded},
     nullptr},
    {"MessageOneBitOverTheCapacity",
     [](const TempDir& d) {
         // 8 rows of 10 columns carry 47 bits, so the same 48-bit message is now one bit too long.
         Image(d, "in.bmp", 8, 10);
         Put(d, "m.txt", "ABCDEF");
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--message-file", "@/m.txt"},
     {},
     2,
     {kTooLongError},
     nullptr},

    // Outputs.
    {"OutputInMissingFolder",
     [](const TempDir& d) { Image(d, "in.bmp", 16, 16); },
     {"embed", "@/in.bmp", "@/no/such/out.bmp", "--text", "A"},
     {},
     2,
     {kSaveError, "lumisign-cli: cannot write '", "no/such/out.bmp': the folder '",
      "no/such' does not exist\n"},
     nullptr},
    {"OutputIsAFolder",
     [](const TempDir& d) {
         Image(d, "in.bmp", 16, 16);
         // The folder takes the output's own name, so the path exists after the run too; the test
         // body exempts folders from its check for a written output.
         mkdir(d.file("out.bmp").c_str(), 0755);
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     2,
     {kSaveError, "lumisign-cli: cannot write '", "out.bmp': it is a folder\n"},
     nullptr},
    {"OutputLinksToAPipe",
     [](const TempDir& d) {
         Image(d, "in.bmp", 16, 16);
         ASSERT_EQ(mkfifo(d.file("pipe").c_str(), 0600), 0);
         // The output name is a link, so the tool has to look at what the link leads to. Opening a
         // pipe for writing normally blocks until there is a reader, which would show up here as a
         // run that does not end by itself.
         ASSERT_EQ(symlink(d.file("pipe").c_str(), d.file("out.bmp").c_str()), 0);
     },
     {"embed", "@/in.bmp", "@/out.bmp", "--text", "A"},
     {},
     2,
     {kSaveError, "lumisign-cli: ", "out.bmp", "not a regular file"},
     nullptr},
    {"MapInMissingFolderKeepsOldMessage",
     [](const TempDir& d) {
         Image(d, "in.bmp", 16, 16);
         ASSERT_EQ(RunCli({"embed", d.file("in.bmp"), d.file("wm.bmp"), "--text", "A"}).status, 0);
     },
     {"detect", "@/wm.bmp", "--map", "@/no/such/map.bmp"},
     {},
     2,
     {kMapSaveErrorText, "lumisign-cli: ", "no/such/map.bmp"},
     "wm.bmp"},
};

// gtest builds a new fixture object for each row, so every row starts with its own TempDir and no
// row sees another's files.
class CliBadInputTest : public testing::TestWithParam<Case> {
  protected:
    std::vector<std::string> Resolve(const std::vector<std::string>& args) const {
        return ResolvePaths(dir_, args);
    }
    TempDir dir_;
};

TEST_P(CliBadInputTest, ClearLineAndExitStatus) {
    const Case& c = GetParam();
    c.setup(dir_);
    // Read after setup, which creates the file, and before the run, which might change it.
    const std::string kept = c.kept != nullptr ? ReadFileBytes(dir_.file(c.kept)) : "";
    Limits limits;
    limits.env = c.env;
    const BoundedRun run = RunCliBounded(Resolve(c.args), limits);
    // Checked apart from the status, so that a crash is reported as a crash and not just as a
    // wrong exit code.
    EXPECT_EQ(run.signal, 0) << "killed by a signal; stderr: " << run.err;
    EXPECT_EQ(run.status, c.status) << "stderr: " << run.err;
    // Position from which the next part is searched. A part that is not found leaves it where it
    // was, so the remaining parts are still checked and reported in the same run.
    std::size_t from = 0;
    for (const std::string& part : c.err) {
        const std::size_t at = run.err.find(part, from);
        EXPECT_NE(at, std::string::npos) << "\"" << part << "\" not in order in: " << run.err;
        from = at == std::string::npos ? from : at + part.size();
    }
    // The image library's own texts (with its version and source files) are not for the user.
    EXPECT_EQ(run.err.find("OpenCV"), std::string::npos) << run.err;
    // Folders and links are left out because the rows OutputIsAFolder and OutputLinksToAPipe put
    // one at out.bmp themselves. A regular file there can only come from the tool.
    if (c.status != 0) {
        EXPECT_FALSE(FileExists(dir_.file("out.bmp")) &&
                     !std::filesystem::is_directory(dir_.file("out.bmp")) &&
                     !std::filesystem::is_symlink(dir_.file("out.bmp")))
            << "a failed embed wrote its output";
    }
    if (c.kept != nullptr) {
        EXPECT_EQ(ReadFileBytes(dir_.file(c.kept)), kept);
    }
}

// The generator turns the row's name into the test's suffix, such as
// Table/CliBadInputTest.ClearLineAndExitStatus/EmptyFile, so a single row can be run with a
// filter.
INSTANTIATE_TEST_SUITE_P(Table, CliBadInputTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: detect sized its buffer by the header's claim (up to the cap of
// 2^28 pixels) before the engine had refused the file, so a forged header cost
// 256 MB and, under a memory limit, an abort instead of an answer.
TEST(CliHugeClaimTest, DetectOfAHugeClaimAllocatesNothingLarge) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("huge.bmp"), ClaimingBmp(100000, 100000)));
    Limits limits;
    // 256 x 2^20 = 2^28 bytes for the whole address space. A buffer of one byte for each of 2^28
    // pixels would use all of it, leaving no room for the program itself.
    limits.addressBytes = 256LL << 20;
    const BoundedRun run = RunCliBounded({"detect", dir.file("huge.bmp")}, limits);
    EXPECT_EQ(run.signal, 0) << run.err;
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(HasText(run.err, kTooLargeError));
}

// Failed saves through the tool keep an existing output byte for byte.
TEST(CliFailedSaveTest, FullDiskAndReadOnlyFolderKeepTheOldOutput) {
    TempDir dir;
    // The input lives outside the small disk, so filling that disk or making it read-only affects
    // only the output.
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 3, 64, 64);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only folder" : "full disk");
        // A new mount for each round, so the full disk of the first does not carry over into the
        // read-only one. At 64 KB it has room for the 64 x 64 output until it is filled.
        ScratchMount disk(64 * 1024);
        if (!disk.available()) {
            // GTEST_SKIP returns from the whole test, so the second round is not tried either.
            GTEST_SKIP() << disk.reason();
        }
        const std::string out = disk.file("out.bmp");
        const std::string old = Encoded(".bmp", Noise(8, 8, 1));
        // The old output must be in place before the folder is made read-only or the disk filled;
        // afterwards this write could fail itself.
        ASSERT_TRUE(WriteFileBytes(out, old));
        if (readOnly && !disk.MakeReadOnly()) {
            GTEST_SKIP() << disk.reason();
        }
        if (!readOnly) {
            disk.Fill();
        }
        // With --json the result code goes to standard output while the message stays on standard
        // error, so one run lets both be checked.
        const CliRun run = RunCli({"embed", in, out, "--text", "A", "--json"});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(HasText(run.err, kSaveError));
        EXPECT_TRUE(HasText(run.out, "\"result\": -3"));
        EXPECT_EQ(ReadFileBytes(out), old);
    }
}

// Writing the watermarked image over its own input is allowed and safe: the
// input is read in full before the new file replaces it.
TEST(CliOutputTest, OutputEqualToTheInputIsReplacedByTheWatermarkedImage) {
    TempDir dir;
    const std::string path = MakeTexturedImage(dir.file("same.bmp"), 3);
    ASSERT_EQ(RunCli({"embed", path, path, "--text", "same"}).status, 0);
    const CliRun detect = RunCli({"detect", path});
    EXPECT_EQ(detect.status, 0) << detect.err;
    // Comparing the whole output shows that the message is readable and that no block of the
    // replaced file counts as altered.
    EXPECT_EQ(detect.out, "same\naltered blocks: 0\n");
}

TEST(CliPathTest, BlanksAndChineseInEveryPath) {
    TempDir dir;
    const std::string folder = dir.file("图像 文件夹");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // 96 x 96 gives 9216 pixels, enough for the 1000-byte message of 8000 bits below.
    const std::string in = MakeTexturedImage(folder + "/原图 1.bmp", 1, 96, 96);
    const std::string out = folder + "/带水印 图.bmp";
    const std::string message = folder + "/消息 文件.txt";
    const std::string back = folder + "/提取 结果.txt";
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Counts down from 255 to 0 and starts again, so every byte value occurs. Zeros fall at
        // positions 255, 511 and 767, where code that treats the message as a C string would cut
        // it short.
        bytes[i] = static_cast<char>(255 - i % 256);
    }
    ASSERT_TRUE(WriteFileBytes(message, bytes));

    const CliRun embed = RunCli({"embed", in, out, "--message-file", message});
    ASSERT_EQ(embed.status, 0) << embed.err;
    const CliRun detect = RunCli({"detect", out, "--message-file", back});
    EXPECT_EQ(detect.status, 0) << detect.err;
    EXPECT_EQ(ReadFileBytes(back), bytes) << "1000 bytes with zeros must come back exactly";

    // Writes over the output of the first round, so this also covers replacing an existing file
    // under such a path.
    const CliRun typed = RunCli({"embed", in, out, "--text", "中文 消息"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(RunCli({"detect", out}).out, "中文 消息\naltered blocks: 0\n");
}

// Every file of the BMP suite, in a child process with at most 2 CPU seconds
// and 256 MB of address space: an answer, never a crash or a hang.
TEST(CliBmpSuiteTest, EveryFileIsAnsweredWithinItsBounds) {
    const std::string root = CorpusPath("bmpsuite");
    if (root.empty()) {
        // Missing test data is a failure and not a skip, so the suite cannot drop out unnoticed.
        FAIL() << "test image missing below tests/data";
    }
    TempDir dir;
    Limits limits;
    limits.cpuSeconds = 2;
    limits.addressBytes = 256LL << 20;
    limits.watchdogSeconds = 60;  // only against hangs that use no CPU
    int files = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            ++files;
            const std::string out = dir.file("out.bmp");
            // All files share one output name. Without the removal, an output left by the previous
            // file would spoil the check that ties its existence to this run's status.
            std::remove(out.c_str());
            const BoundedRun embed = RunCliBounded({"embed", path, out, "--text", "AB"}, limits);
            // Detection loads the same way; the damaged files get it as well.
            const BoundedRun detect = std::string(folder) == "b"
                                          ? RunCliBounded({"detect", path, "--json"}, limits)
                                          : embed;
            for (const BoundedRun* run : {&embed, &detect}) {
                EXPECT_FALSE(run->hung);
                EXPECT_EQ(run->signal, 0) << run->err;
                // Any of the tool's three exit statuses will do here; only files from "g" must
                // also embed successfully.
                EXPECT_TRUE(run->status == 0 || run->status == 1 || run->status == 2)
                    << run->status;
                if (run->status == 2) {
                    EXPECT_NE(run->err.find('\n'), std::string::npos) << "no clear line";
                }
                EXPECT_EQ(run->err.find("OpenCV"), std::string::npos) << run->err;
            }
            // Works in both directions: success without an output fails, and so does an output
            // left behind by a failed run.
            EXPECT_EQ(FileExists(out), embed.status == 0);
            if (std::string(folder) == "g") {
                EXPECT_EQ(embed.status, 0) << embed.err;
            }
        }
    }
    // Guards against an incomplete corpus, with which the loops would pass while checking little
    // or nothing.
    EXPECT_GT(files, 80);
}

}  // namespace
}  // namespace lumisign::test
