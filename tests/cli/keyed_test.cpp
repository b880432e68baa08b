// The keyed scheme from the command line: key files, the verdicts and their
// exit statuses, the one-line answer for a wrong key, and the JSON fields.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

constexpr char kMessage[] = "keyed";
constexpr char kHexKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string KeyText(const std::string& digits) {
    return "lumisign-key v1\n" + digits + "\n";
}

void Put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
}

// Rewrites an image after an edit of its pixels.
void Edit(const std::string& path, const std::function<cv::Mat(cv::Mat)>& edit) {
    const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(image.empty()) << path;
    ASSERT_TRUE(cv::imwrite(path, edit(image.clone()))) << path;
}

class CliKeyedTest : public testing::Test {
  protected:
    void SetUp() override {
        MakeTexturedImage(dir_.file("in.bmp"), 3);
        Put(key_, KeyText(kHexKey));
        const CliRun embed =
            RunCli({"embed", dir_.file("in.bmp"), marked_, "--text", kMessage, "--key", key_});
        ASSERT_EQ(embed.status, 0) << embed.err;
        // The key never shows, whatever the command prints.
        ASSERT_EQ((embed.out + embed.err).find(kHexKey), std::string::npos);
        ASSERT_EQ(embed.err.find("not protected"), std::string::npos) << embed.err;
    }

    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
    const std::string marked_ = dir_.file("marked.bmp");
};

TEST_F(CliKeyedTest, KeygenWritesAPrivateKeyAndNeverOverwrites) {
    const std::string first = dir_.file("new.key");
    const CliRun made = RunCli({"keygen", first});
    ASSERT_EQ(made.status, 0) << made.err;
    struct stat info;
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string key = ReadFileBytes(first);
    ASSERT_EQ(key.size(), 16u + 64u + 1u) << key;
    EXPECT_EQ(key.rfind("lumisign-key v1\n", 0), 0u);
    EXPECT_EQ((made.out + made.err).find(key.substr(16, 64)), std::string::npos);

    ASSERT_EQ(RunCli({"keygen", dir_.file("second.key")}).status, 0);
    EXPECT_NE(ReadFileBytes(dir_.file("second.key")), key);

    const CliRun again = RunCli({"keygen", first});
    EXPECT_EQ(again.status, 2);
    EXPECT_TRUE(HasText(again.err, "new.key"));
    EXPECT_TRUE(HasText(again.err, "exists already"));
    EXPECT_EQ(ReadFileBytes(first), key);
    const CliRun nowhere = RunCli({"keygen", dir_.file("none/k.key")});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_TRUE(HasText(nowhere.err, "cannot create the key file '" + dir_.file("none/k.key") +
                                         "': the folder '" + dir_.file("none") +
                                         "' does not exist\n"))
        << nowhere.err;
    EXPECT_EQ(RunCli({"keygen"}).status, 2);
    EXPECT_EQ(RunCli({"keygen", first, "--key", key_}).status, 2);
}

TEST_F(CliKeyedTest, BadKeyFilesStopBeforeAnythingIsWritten) {
    struct BadKey {
        const char* name;
        const char* content;  // nullptr: no file
        const char* reason;
    };
    const std::string shortKey = KeyText(std::string(kHexKey, 60));
    const std::string longKey = KeyText(std::string(kHexKey) + "0011");
    const std::string garbled = KeyText(std::string(kHexKey, 62) + "xy");
    const BadKey cases[] = {
        {"missing", nullptr, "missing"},
        {"short", shortKey.c_str(), "too short"},
        {"long", longKey.c_str(), "too long"},
        {"garbled", garbled.c_str(), "not a lumisign key file"},
    };
    for (const BadKey& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = dir_.file(std::string(c.name) + ".key");
        if (c.content != nullptr) {
            Put(key, c.content);
        }
        const std::string out = dir_.file("out.bmp");
        const CliRun embed =
            RunCli({"embed", dir_.file("in.bmp"), out, "--text", kMessage, "--key", key, "--json"});
        const CliRun detect = RunCli({"detect", marked_, "--key", key, "--message-file",
                                      dir_.file("m.txt"), "--map", dir_.file("map.png")});
        for (const CliRun* run : {&embed, &detect}) {
            EXPECT_EQ(run->status, 2) << run->err;
            EXPECT_TRUE(HasText(run->err, key));
            EXPECT_TRUE(HasText(run->err, c.reason));
            EXPECT_EQ((run->out + run->err).find(std::string(kHexKey, 20)), std::string::npos)
                << run->err;
        }
        EXPECT_EQ(ParseReport(embed.out)["result"].kind, Json::Kind::Null);
        EXPECT_FALSE(FileExists(out));
        EXPECT_FALSE(FileExists(dir_.file("m.txt")));
        EXPECT_FALSE(FileExists(dir_.file("map.png")));
    }
}

TEST_F(CliKeyedTest, SharedKeyFileGetsOneWarningLine) {
    ASSERT_EQ(chmod(key_.c_str(), 0644), 0);
    const CliRun run = RunCli({"detect", marked_, "--key", key_});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t at = run.err.find("warning");
    ASSERT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("warning", at + 1), std::string::npos) << run.err;
    EXPECT_TRUE(HasText(run.err, "k.key"));
}

TEST_F(CliKeyedTest, RoundTripPrintsTheMessageAndTheVerdict) {
    const CliRun plain = RunCli({"detect", marked_, "--key", key_});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, std::string(kMessage) + "\naltered blocks: 0\nverdict: authentic\n");
    EXPECT_EQ(plain.err.find("warning"), std::string::npos) << plain.err;
}

TEST_F(CliKeyedTest, WrongKeyOrUnkeyedImageSaysSoInOneLine) {
    const std::string other = dir_.file("other.key");
    ASSERT_EQ(RunCli({"keygen", other}).status, 0);
    const std::string unkeyed = dir_.file("plain.bmp");
    ASSERT_EQ(RunCli({"embed", dir_.file("in.bmp"), unkeyed, "--text", kMessage}).status, 0);
    for (const auto& [image, key] : {std::pair{marked_, other}, std::pair{unkeyed, key_}}) {
        SCOPED_TRACE(image + " " + key);
        const CliRun run = RunCli({"detect", image, "--key", key});
        EXPECT_EQ(run.status, 1) << run.err;
        // No message and no count of blocks: only the verdict, and one line
        // naming the image instead of the dialog's "no message found".
        EXPECT_EQ(run.out, "verdict: no_watermark_for_key (no keyed watermark for this key)\n");
        EXPECT_EQ(run.err, "lumisign-cli: '" + image + "': no keyed watermark for this key\n");
    }
}

// Each edit of the signed image, and what keyed detection must say of it.
struct Verdict {
    const char* name;
    std::function<cv::Mat(cv::Mat)> edit;
    int status;
    const char* verdict;
    const char* detail;  // nullptr: none
    bool messageAuthentic;
    std::vector<std::pair<int, int>> altered;
    int gridTop = 0;  // where the checked grid starts, when the top or left was cut off
    int gridLeft = 0;
};

const Verdict kVerdicts[] = {
    {"Untouched", [](cv::Mat m) { return m; }, 0, "authentic", nullptr, true, {}},
    // Two blocks swapped: each is whole and carries a tag, but not for its place.
    {"SwappedBlocks",
     [](cv::Mat m) {
         const cv::Mat a = m(cv::Rect(8, 24, 8, 8)).clone();
         m(cv::Rect(40, 32, 8, 8)).copyTo(m(cv::Rect(8, 24, 8, 8)));
         a.copyTo(m(cv::Rect(40, 32, 8, 8)));
         return m;
     },
     1,
     "altered",
     "2 blocks fail their tags",
     true,
     {{3, 1}, {4, 5}}},
    // One pixel's blue, a bit the default code never looks at.
    {"RecolouredPixel",
     [](cv::Mat m) {
         cv::Vec3b& p = m.at<cv::Vec3b>(20, 50);
         p[0] = static_cast<unsigned char>(p[0] ^ 0x40);
         return m;
     },
     1,
     "altered",
     "1 block fails its tag",
     true,
     {{2, 6}}},
    // Saved again as a 32-bit BMP with a hole in its fourth byte, which some
    // viewers show as alpha: the colours verify, the file is not the signed one.
    {"FourthByteOfA32BitBmp",
     [](cv::Mat m) {
         cv::Mat alpha(m.size(), CV_8UC1, cv::Scalar(255));
         alpha(cv::Rect(8, 8, 16, 16)).setTo(cv::Scalar(0));
         std::vector<cv::Mat> planes;
         cv::split(m, planes);
         planes.push_back(alpha);
         cv::Mat withAlpha;
         cv::merge(planes, withAlpha);
         return withAlpha;
     },
     1,
     "altered",
     "a 32-bit BMP's fourth byte was never signed",
     true,
     {}},
    // The message's blocks, in the first block rows, are kept: it still holds.
    {"CroppedBottom",
     [](cv::Mat m) { return cv::Mat(m(cv::Rect(0, 0, m.cols, m.rows - 8)).clone()); },
     1,
     "resized_or_cropped",
     "size differs from the signed size",
     true,
     {}},
    // The grid is found again from the end of the stream, so blocks still count.
    {"CroppedTopLeft",
     [](cv::Mat m) { return cv::Mat(m(cv::Rect(5, 3, m.cols - 5, m.rows - 3)).clone()); },
     1,
     "resized_or_cropped",
     "size differs from the signed size",
     false,
     {},
     5,
     3},
};

class CliKeyedVerdictTest : public CliKeyedTest, public testing::WithParamInterface<Verdict> {};

TEST_P(CliKeyedVerdictTest, JsonReportsTheVerdictAndTheFailingBlocks) {
    const Verdict& c = GetParam();
    Edit(marked_, c.edit);
    const CliRun run =
        RunCli({"detect", marked_, "--key", key_, "--json", "--map", dir_.file("map.png")});
    EXPECT_EQ(run.status, c.status) << run.err;
    const Json report = ParseReport(run.out);
    EXPECT_EQ(report["scheme"].text, "keyed");
    EXPECT_EQ(report["verdict"].text, c.verdict);
    if (c.detail != nullptr) {
        EXPECT_EQ(report["verdict_detail"].text, c.detail);
    } else {
        EXPECT_EQ(report["verdict_detail"].kind, Json::Kind::Null);
    }
    ASSERT_EQ(report["message_authentic"].kind, Json::Kind::Bool);
    EXPECT_EQ(report["message_authentic"].boolean, c.messageAuthentic);
    std::vector<std::pair<int, int>> altered;
    for (const Json& block : report["altered_blocks"].items) {
        altered.emplace_back(static_cast<int>(block.items[0].number),
                             static_cast<int>(block.items[1].number));
    }
    EXPECT_EQ(altered, c.altered) << run.out;
    EXPECT_EQ(report["grid_top"].number, c.gridTop) << run.out;
    EXPECT_EQ(report["grid_left"].number, c.gridLeft) << run.out;
    // The keyed tags cover the strips at the bottom and right; only what a
    // cut-off grid lost above and left of it is not checked.
    const cv::Mat edited = cv::imread(marked_, cv::IMREAD_UNCHANGED);
    const long long above = static_cast<long long>(c.gridTop) * edited.cols;
    const long long left = static_cast<long long>(c.gridLeft) * (edited.rows - c.gridTop);
    EXPECT_EQ(report["unprotected_pixels"].number, above + left) << run.out;
    // The same pixels get the line a default strip gets, from the same rule.
    const std::string line = "pixels lie outside every checked block";
    EXPECT_EQ(run.err.find(line) != std::string::npos, above + left > 0) << run.err;
    EXPECT_EQ(report["error"].kind, Json::Kind::Null);
    EXPECT_EQ(report["error_code"].kind, Json::Kind::Null);
    EXPECT_TRUE(FileExists(dir_.file("map.png")));
}

INSTANTIATE_TEST_SUITE_P(Edits, CliKeyedVerdictTest, testing::ValuesIn(kVerdicts),
                         [](const testing::TestParamInfo<Verdict>& info) {
                             return std::string(info.param.name);
                         });

// Without a key the same fields say what the default code can tell; it never
// vouches for the message.
TEST(CliDefaultVerdictTest, JsonReportsWhatTheDefaultSchemeCanTell) {
    TempDir dir;
    const std::string in = MakeTexturedImage(dir.file("in.bmp"), 1);
    const std::string out = dir.file("out.bmp");
    const CliRun embed = RunCli({"embed", in, out, "--text", kMessage, "--json"});
    ASSERT_EQ(embed.status, 0) << embed.err;
    EXPECT_EQ(ParseReport(embed.out)["scheme"].text, "default");

    Json report = ParseReport(RunCli({"detect", out, "--json"}).out);
    EXPECT_EQ(report["scheme"].text, "default");
    EXPECT_EQ(report["verdict"].text, "authentic");
    ASSERT_EQ(report["message_authentic"].kind, Json::Kind::Bool);
    EXPECT_FALSE(report["message_authentic"].boolean);
    EXPECT_EQ(report["verdict_detail"].kind, Json::Kind::Null);
    EXPECT_EQ(report["error"].kind, Json::Kind::Null);

    Edit(out, [](cv::Mat m) {
        m(cv::Rect(16, 16, 8, 8)).setTo(cv::Scalar::all(0));
        m(cv::Rect(17, 16, 6, 1)).setTo(cv::Scalar::all(255));
        return m;
    });
    report = ParseReport(RunCli({"detect", out, "--json"}).out);
    EXPECT_EQ(report["verdict"].text, "altered");
    EXPECT_EQ(report["verdict_detail"].text, "1 block altered");
    EXPECT_FALSE(report["message_authentic"].boolean);

    // An image that was never checked has no verdict, and says why.
    const CliRun none = RunCli({"detect", dir.file("none.bmp"), "--json"});
    EXPECT_EQ(none.status, 2);
    report = ParseReport(none.out);
    EXPECT_EQ(report["verdict"].kind, Json::Kind::Null);
    EXPECT_EQ(report["verdict_detail"].kind, Json::Kind::Null);
    EXPECT_EQ(report["unprotected_pixels"].kind, Json::Kind::Null);
    EXPECT_EQ(report["error_code"].text, "cannot_open");
    EXPECT_EQ(report["error"].text, "the image file cannot be opened");
}

// A keyed photo checked without its key: its flat areas pass the default
// code, and still the verdict is needs_key, with no block listed.
TEST(CliDefaultVerdictTest, KeyedPhotoWithoutItsKeyNeedsTheKey) {
    TempDir dir;
    const std::string photo = CorpusPath("photos/HappyFish.png");
    ASSERT_FALSE(photo.empty()) << "test image missing below tests/data";
    const std::string key = dir.file("k.key");
    Put(key, KeyText(kHexKey));
    const std::string out = dir.file("keyed.png");
    const CliRun embed = RunCli({"embed", photo, out, "--text", "hi", "--key", key});
    ASSERT_EQ(embed.status, 0) << embed.err;

    const CliRun run = RunCli({"detect", out, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json report = ParseReport(run.out);
    EXPECT_EQ(report["scheme"].text, "default");
    EXPECT_EQ(report["verdict"].text, "needs_key") << run.out;
    EXPECT_EQ(report["verdict_detail"].text,
              "the image carries a keyed watermark; check it with its key");
    EXPECT_EQ(report["altered_blocks"].kind, Json::Kind::Null) << run.out;
    EXPECT_EQ(report["error"].kind, Json::Kind::Null);
}

}  // namespace
}  // namespace lumisign::test
