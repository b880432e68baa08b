// Damaged, hostile and odd inputs through both pipelines: each gets its own
// result code, nothing is written on failure, and an existing output survives
// every failed save byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "engine/pipeline.h"
#include "message/message_bits.h"
#include "support/bmp_builder.h"
#include "support/capture_stdout.h"
#include "support/pipeline_fixture.h"
#include "support/scratch_mount.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::PreviewRecorder;
using test::TempDir;

// Sixteen bits, the bytes 0x41 and 0x42. They need 49 pixels, since the end marker takes 33 more,
// so the smallest picture in the table that embeds, 20 x 24 with 480 pixels, has ample room.
const char kBits[] = "0100000101000010";

// A failed encode is recorded with EXPECT rather than ASSERT because gtest's fatal checks need a
// function that returns void; the caller then goes on with whatever bytes there are.
std::string Encoded(const char* extension, const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// A row of 16 pixels takes 48 bytes, already a multiple of four, so no padding is added: 54 header
// bytes and 768 pixel bytes. The cut-off cases below count on this layout.
std::string ValidBmp() {
    return Encoded(".bmp", test::TexturedImage(16, 16, 3, 21));
}

// A 24-bit header that claims the given size, with a few pixel bytes after it.
std::string ClaimingBmp(std::uint32_t width, std::uint32_t height) {
    // Bytes 18 and 22 of a BMP file hold the width and height as little-endian 32-bit numbers. The
    // rest of the header and the 768 pixel bytes still belong to the 16 x 16 picture, so the claim
    // and the content disagree.
    std::string bytes = ValidBmp();
    test::Put32(bytes, 18, width);
    test::Put32(bytes, 22, height);
    return bytes;
}

// One row of the table. The input is made by a function rather than given as bytes, so that a case
// can also put a folder at the path.
struct InputCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* maxPixels;  // LUMISIGN_MAX_PIXELS for the case, or null
    int embed;              // EmbedWatermark's result
    // DetectWatermark's result: of the embedded output when embedding
    // succeeds, of the input itself otherwise.
    int detect;
};

// A failed ASSERT leaves this helper, not the test that called it; the test is marked as failed
// but runs on without the file.
void Write(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(test::WriteFileBytes(path, bytes)) << path;
}

// The numbers behind the cases: 40 bytes end inside the 54-byte header; 200 pixel bytes are four
// whole rows of 48 and a piece of the fifth; 100000 x 100000 is 10^10 pixels; 70000 x 70000 x 3 is
// 14.7 billion, above 2^32; 0xFFFFFFF0 read as a signed width is -16. The last three rows hold PNG
// and JPEG data under a .bmp name and must work, because the content counts and not the extension.
const InputCase kInputs[] = {
    {"EmptyFile", [](const std::string& p) { Write(p, ""); }, nullptr, kNotAnImage, kNotAnImage},
    {"Folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, nullptr,
     kCannotOpen, kCannotOpen},
    {"TextNamedBmp", [](const std::string& p) { Write(p, "no bitmap here\n"); }, nullptr,
     kNotAnImage, kNotAnImage},
    {"HeaderOnly", [](const std::string& p) { Write(p, ValidBmp().substr(0, 40)); }, nullptr,
     kNotAnImage, kNotAnImage},
    {"TruncatedPixels", [](const std::string& p) { Write(p, ValidBmp().substr(0, 54 + 200)); },
     nullptr, kNotAnImage, kNotAnImage},
    {"ClaimsTenGigapixels", [](const std::string& p) { Write(p, ClaimingBmp(100000, 100000)); },
     nullptr, kImageTooLarge, kImageTooLarge},
    // 70000 x 70000 x 3 bytes overflow 32 bits even with the cap lifted.
    {"BytesOverflowThirtyTwoBits",
     [](const std::string& p) { Write(p, ClaimingBmp(70000, 70000)); }, "9000000000000000",
     kImageTooLarge, kImageTooLarge},
    {"NegativeWidth", [](const std::string& p) { Write(p, ClaimingBmp(0xFFFFFFF0u, 16)); }, nullptr,
     kNotAnImage, kNotAnImage},
    {"PngNamedBmp",
     [](const std::string& p) { Write(p, Encoded(".png", test::TexturedImage(20, 24, 3, 4))); },
     nullptr, kEmbedOk, kDetectOk},
    {"JpegNamedBmp",
     [](const std::string& p) { Write(p, Encoded(".jpg", test::TexturedImage(20, 24, 3, 5))); },
     nullptr, kEmbedOk, kDetectOk},
    {"GreyJpegNamedBmp",
     [](const std::string& p) { Write(p, Encoded(".jpg", test::TexturedImage(20, 24, 1, 6))); },
     nullptr, kEmbedOk, kDetectOk},
};

// The pixel cap is an environment variable and so shared by the whole test process. The fixture
// saves it before a case changes it and puts it back afterwards, so that one case can't set the
// limit for the next.
class BadInputTest : public testing::TestWithParam<InputCase> {
  protected:
    void SetUp() override {
        // The value is copied into a string before setenv runs, since setenv may invalidate the
        // pointer that getenv returned.
        if (const char* old = std::getenv("LUMISIGN_MAX_PIXELS")) {
            savedCap_ = old;
        }
        // A case with null runs under the cap that the process already has.
        if (GetParam().maxPixels != nullptr) {
            setenv("LUMISIGN_MAX_PIXELS", GetParam().maxPixels, 1);
        }
    }
    void TearDown() override {
        if (savedCap_.empty()) {
            unsetenv("LUMISIGN_MAX_PIXELS");
        } else {
            setenv("LUMISIGN_MAX_PIXELS", savedCap_.c_str(), 1);
        }
    }
    // Empty when there was no value to put back; TearDown then removes the variable.
    std::string savedCap_;
};

TEST_P(BadInputTest, EachInputGetsItsOwnResult) {
    const InputCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    c.make(in);

    test::CaptureStream err(stderr);
    PreviewRecorder previews;
    const int embedded = EmbedWatermark(in.c_str(), out.c_str(), kBits);
    std::vector<char> bits(4096, 'x');
    const std::string examined = embedded == kEmbedOk ? out : in;
    const int detected = DetectWatermark(examined.c_str(), bits.data(), bits.size());
    const std::string report = err.Finish();

    EXPECT_EQ(embedded, c.embed) << report;
    EXPECT_EQ(detected, c.detect) << report;
    EXPECT_EQ(test::FileExists(out), embedded == kEmbedOk);
    if (detected == kDetectOk) {
        EXPECT_STREQ(bits.data(), kBits);
    } else {
        EXPECT_EQ(bits[0], 'x') << "the buffer is written on success only";
    }
    if (embedded != kEmbedOk) {
        EXPECT_TRUE(previews.titles().empty()) << "a file that does not load shows nothing";
    }
    // Over the cap the line names it; with the cap lifted past the claim, the
    // file that cannot hold it is the reason.
    if (embedded == kImageTooLarge) {
        EXPECT_NE(report.find(c.maxPixels == nullptr ? "LUMISIGN_MAX_PIXELS"
                                                     : "more than the file holds"),
                  std::string::npos)
            << report;
    }
}

// gtest builds the test names from this function; they must be unique and made of letters, digits
// and underscores, hence the style of the case names.
INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// Every file of the BMP test suite: watermarked and read back, or refused with
// a load error; never another result.
TEST(BmpSuitePipelines, EveryFileIsWatermarkedOrRefused) {
    // An empty path means that the corpus was not found. That is a failure and not a skip, so a
    // checkout without its test data can't pass unnoticed.
    const std::string root = test::CorpusPath("bmpsuite");
    if (root.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    TempDir dir;
    const std::string out = dir.file("out.bmp");
    PreviewRecorder previews;
    // Counts the files visited; the check at the end catches a corpus that is there but
    // incomplete, where the loop alone would pass with nothing tested.
    int files = 0;
    for (const char* folder : {"g", "q", "b"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root + "/" + folder)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            ++files;
            // Removes the output of the previous file, so that a watermark read back below must
            // come from this round.
            std::remove(out.c_str());
            test::CaptureStream err(stderr);
            const int embedded = EmbedWatermark(path.c_str(), out.c_str(), kBits);
            std::vector<char> bits(1 << 16, '\0');
            // Has to run before the output is examined: both calls share the buffer, and the
            // comparison with kBits needs the text from the later one.
            const int original = DetectWatermark(path.c_str(), bits.data(), bits.size());
            // Without an output there is nothing to read back; kDetectOk stands in so that the
            // check below holds for refused files too.
            const int detected = embedded == kEmbedOk
                                     ? DetectWatermark(out.c_str(), bits.data(), bits.size())
                                     : kDetectOk;
            const std::string report = err.Finish();

            // Files in folder g have to be embedded. Those in q and b may also be refused, but
            // just with the two load errors accepted below.
            if (std::string(folder) == "g") {
                EXPECT_EQ(embedded, kEmbedOk) << report;
            }
            EXPECT_TRUE(embedded == kEmbedOk || embedded == kNotAnImage ||
                        embedded == kImageTooLarge)
                << embedded << " " << report;
            // A picture that was not watermarked normally has no end marker. kDetectOk is accepted
            // as well, since its pixels may happen to contain one.
            EXPECT_TRUE(original == kDetectOk || original == kNoEndMarker ||
                        original == kNotAnImage || original == kImageTooLarge)
                << original << " " << report;
            EXPECT_EQ(detected, kDetectOk) << report;
            if (embedded == kEmbedOk) {
                EXPECT_STREQ(bits.data(), kBits);
            }
        }
    }
    EXPECT_GT(files, 80);
}

// Message files with every byte value, zero bytes included, of exactly the
// largest size, under a path with blanks and Chinese characters: the bytes
// come back from the image exactly.
TEST(MessageFileRoundTrip, ThousandBinaryBytesUnderChinesePathsComeBackExactly) {
    TempDir dir;
    const std::string folder = dir.file("水印 测试");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string in = folder + "/原图 一.bmp";
    const std::string out = folder + "/带水印 图.bmp";
    const std::string message = folder + "/消息 文件.txt";
    const std::string saved = folder + "/提取 结果.txt";
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Seven and 256 share no factor, so any 256 neighbouring positions cover all byte values
        // once: 0, 7, 14, up to 252 at position 36, then 3 at position 37. Zero bytes come back at
        // 256, 512 and 768, well inside the message.
        bytes[i] = static_cast<char>((i * 7) % 256);
    }
    ASSERT_TRUE(test::WriteFileBytes(message, bytes));
    // 96 x 90 gives 8640 pixels, enough for 8000 message bits and the 33 of the end marker.
    test::WriteBmp(in, test::TexturedImage(96, 90, 3, 8));

    std::string bits;
    ASSERT_EQ(LoadMessageBits(message.c_str(), &bits), 0);
    ASSERT_EQ(bits.size(), 8000U);
    PreviewRecorder previews;
    ASSERT_EQ(EmbedWatermark(in.c_str(), out.c_str(), bits.c_str()), kEmbedOk);
    // One character for each pixel and one for the terminating zero, the longest text the image
    // could yield.
    std::vector<char> found(96 * 90 + 1, '\0');
    test::CaptureStream echo;
    ASSERT_EQ(DetectWatermark(out.c_str(), found.data(), found.size()), kDetectOk);
    echo.Finish();
    // The length is passed on its own as a count of bits, 8000 for 1000 bytes.
    ASSERT_EQ(SaveMessageBits(saved.c_str(), found.data(), static_cast<int>(bits.size())), 0);
    EXPECT_EQ(test::ReadFileBytes(saved), bytes);
}

// Regression: a message file that could not take its bytes (full disk: the
// error shows only when the stream is flushed) was reported as saved.
TEST(MessageFileRoundTrip, SavingToAFullDeviceIsAFailure) {
    // 64 times the bits of 0x41, so 64 bytes. On Linux, writes to /dev/full fail with "no space
    // left", which gives a full disk without any setup.
    std::string bits;
    for (int i = 0; i < 64; ++i) {
        bits += "01000001";
    }
    EXPECT_EQ(SaveMessageBits("/dev/full", bits.c_str(), static_cast<int>(bits.size())), -5);
}

// Failed saves: the existing file at the output path is kept byte for byte
// and no temporary file is left beside it.
class FailedSaveTest : public testing::Test {
  protected:
    void SetUp() override { test::WriteBmp(input_, test::TexturedImage(64, 64, 3, 17)); }

    // Runs one embedding that must fail at the save, then checks the result code, the error text,
    // the old bytes and the folder. The caller passes the bytes it stored at the target before it
    // made the save impossible.
    void ExpectRefusedAndKept(const std::string& target, const std::string& old) {
        test::CaptureStream err(stderr);
        PreviewRecorder previews;
        EXPECT_EQ(EmbedWatermark(input_.c_str(), target.c_str(), kBits), kCannotWrite);
        const std::string report = err.Finish();
        EXPECT_NE(report.find("cannot write"), std::string::npos) << report;
        EXPECT_EQ(test::ReadFileBytes(target), old);
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(target).parent_path())) {
            // rfind with position 0 can match at the start of the name alone, so this tests for
            // the prefix .lumisign- and not for the text anywhere in the name.
            EXPECT_EQ(entry.path().filename().string().rfind(".lumisign-", 0), std::string::npos)
                << "temporary file left: " << entry.path();
        }
    }

    // Must stay declared before input_, whose initializer calls it; members are initialized in the
    // order of declaration.
    TempDir dir_;
    // Not const, because a test may point it at another picture after SetUp has written the usual
    // one.
    std::string input_ = dir_.file("in.bmp");
};

TEST_F(FailedSaveTest, FullDiskKeepsTheOldOutput) {
    test::ScratchMount disk(64 * 1024);
    // Where the scratch mount can't be set up, the test is skipped with the reason, not failed.
    if (!disk.available()) {
        GTEST_SKIP() << disk.reason();
    }
    const std::string old(3000, 'o');
    ASSERT_TRUE(test::WriteFileBytes(disk.file("out.bmp"), old));
    // The old output must be written before this call, as there is no room for it afterwards.
    disk.Fill();
    ExpectRefusedAndKept(disk.file("out.bmp"), old);
}

TEST_F(FailedSaveTest, OutputEqualToTheInputOnAFullDiskKeepsTheInput) {
    test::ScratchMount disk(64 * 1024);
    if (!disk.available()) {
        GTEST_SKIP() << disk.reason();
    }
    const std::string same = disk.file("same.bmp");
    const std::string original = Encoded(".bmp", test::TexturedImage(40, 40, 3, 3));
    ASSERT_TRUE(test::WriteFileBytes(same, original));
    disk.Fill();
    // Input and output are now one file, so the old bytes at stake are the user's own picture. Its
    // 40 x 40 pixels make 4854 bytes, which fit the 64 KB mount before it is filled.
    input_ = same;
    ExpectRefusedAndKept(same, original);
}

TEST_F(FailedSaveTest, ReadOnlyFolderKeepsTheOldOutput) {
    test::ScratchMount folder(256 * 1024);
    if (!folder.available()) {
        GTEST_SKIP() << folder.reason();
    }
    const std::string old = Encoded(".bmp", test::TexturedImage(8, 8, 1, 1));
    ASSERT_TRUE(test::WriteFileBytes(folder.file("out.bmp"), old));
    // Comes after the old output is in place. Making the mount read-only can fail even where
    // mounting worked, hence a second skip.
    if (!folder.MakeReadOnly()) {
        GTEST_SKIP() << folder.reason();
    }
    ExpectRefusedAndKept(folder.file("out.bmp"), old);
}

// Regression: a .bmp name linked to a device or a pipe made the save rename a
// plain file over it (as root, /dev/full itself would have been replaced).
TEST_F(FailedSaveTest, SpecialFilesBehindTheOutputAreNotReplaced) {
    const std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> specials = {fifo};
    // A private twin of /dev/full (character device 1:7) where mknod is allowed.
    const std::string device = dir_.file("full");
    // Creating a device node needs a privilege that test runs often lack. If it is refused, the
    // pipe alone is tested.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        specials.push_back(device);
    }
    for (const std::string& special : specials) {
        SCOPED_TRACE(special);
        const std::string link = dir_.file("out.bmp");
        // Deletes the link and not the file it leads to. In the first round there is nothing to
        // delete, so the result is ignored.
        std::remove(link.c_str());
        ASSERT_EQ(symlink(special.c_str(), link.c_str()), 0);
        test::CaptureStream err(stderr);
        PreviewRecorder previews;
        // A plain blocking open for writing on a pipe without a reader waits for one, so a save
        // that tried it would hang here instead of failing.
        EXPECT_EQ(EmbedWatermark(input_.c_str(), link.c_str(), kBits), kCannotWrite);
        err.Finish();
        struct stat info;
        // Looks at the special file itself by its own name, not through the link, and lstat would
        // not follow a link left in its place.
        ASSERT_EQ(lstat(special.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode)) << "replaced by a plain file";
    }
}

TEST_F(FailedSaveTest, FolderAtTheOutputPathIsKept) {
    const std::string folder = dir_.file("out.bmp");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    test::CaptureStream err(stderr);
    PreviewRecorder previews;
    EXPECT_EQ(EmbedWatermark(input_.c_str(), folder.c_str(), kBits), kCannotWrite);
    err.Finish();
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

}  // namespace
}  // namespace lumisign
