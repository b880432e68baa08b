// Detection after an alteration: the altered block, the tamper map, and the
// exit statuses of findings and of failed writes.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "request/result_texts.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

constexpr int kBlockRow = 3;
constexpr int kBlockCol = 5;

class CliTamperTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::string in = MakeTexturedImage(dir_.file("in.bmp"), 1);
        const CliRun embed = RunCli({"embed", in, marked_, "--text", "tamper"});
        ASSERT_EQ(embed.status, 0) << embed.err;
        tampered_ = cv::imread(marked_, cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(tampered_.empty());
        ASSERT_EQ(tampered_.type(), CV_8UC1);
        // Flip bit 7 of one pixel in each of three columns of one block: three
        // column parities change (flipping a whole column would keep its parity).
        for (const cv::Point at : {cv::Point(1, 2), cv::Point(3, 5), cv::Point(6, 7)}) {
            tampered_.at<unsigned char>(8 * kBlockRow + at.y, 8 * kBlockCol + at.x) ^= 0x80;
        }
        ASSERT_TRUE(cv::imwrite(marked_, tampered_));
    }

    TempDir dir_;
    const std::string marked_ = dir_.file("marked.bmp");
    cv::Mat tampered_;
};

TEST_F(CliTamperTest, ReportsExactlyTheAlteredBlock) {
    const CliRun run = RunCli({"detect", marked_, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    const Json found = ParseReport(run.out);
    EXPECT_EQ(found["result"].number, 2);
    EXPECT_EQ(found["message"].text, "tamper");  // the message lies outside the block
    ASSERT_EQ(found["altered_blocks"].items.size(), 1u) << run.out;
    const Json& block = found["altered_blocks"].items[0];
    ASSERT_EQ(block.items.size(), 2u);
    EXPECT_EQ(block.items[0].number, kBlockRow);
    EXPECT_EQ(block.items[1].number, kBlockCol);

    const CliRun plain = RunCli({"detect", marked_});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "tamper\naltered blocks: 1\n");
}

// The map file is read by a person: every pixel of the altered block is marked
// in a colour that no pixel of an unaltered block can have.
TEST_F(CliTamperTest, MapMarksTheAlteredBlockApartFromTheRest) {
    for (const char* name : {"map.png", "map.bmp"}) {
        SCOPED_TRACE(name);
        const CliRun run = RunCli({"detect", marked_, "--map", dir_.file(name)});
        EXPECT_EQ(run.status, 1) << run.err;
        const cv::Mat map = cv::imread(dir_.file(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(map.type(), CV_8UC3);
        ASSERT_EQ(map.size(), tampered_.size());
        const cv::Rect block(8 * kBlockCol, 8 * kBlockRow, 8, 8);
        for (int y = 0; y < map.rows; ++y) {
            for (int x = 0; x < map.cols; ++x) {
                const cv::Vec3b p = map.at<cv::Vec3b>(y, x);
                const bool grey = p[0] == p[1] && p[1] == p[2];
                if (block.contains(cv::Point(x, y))) {
                    EXPECT_TRUE(p == cv::Vec3b(0, 0, 255) || p == cv::Vec3b(255, 255, 255))
                        << x << "," << y << ": " << p;
                } else {
                    // Dimmed grey: never red, never as bright as the marking.
                    ASSERT_TRUE(grey && p[0] < 200) << x << "," << y << ": " << p;
                }
            }
        }
        EXPECT_EQ(map.at<cv::Vec3b>(block.y + 3, block.x + 4), cv::Vec3b(0, 0, 255));
        // The picture is still there: brighter pixels stay brighter.
        cv::Mat grey;
        cv::extractChannel(map, grey, 0);
        grey(block).setTo(0);
        cv::Mat original = tampered_.clone();
        original(block).setTo(0);
        double lo = 0;
        double hi = 0;
        cv::minMaxLoc(grey, &lo, &hi);
        EXPECT_GT(hi - lo, 64) << "the picture is flattened";
        cv::Mat order;
        cv::compare(original, 128, order, cv::CMP_GE);
        EXPECT_GT(cv::mean(grey, order)[0], cv::mean(grey, ~order)[0] + 32);
    }
}

TEST_F(CliTamperTest, FailedWritesExitWithTwo) {
    const std::string nowhere = dir_.file("no-such-folder/file");
    // The dialog's words in the order of events (the message was read, then
    // the map failed), then the line that names the file.
    const CliRun map = RunCli({"detect", marked_, "--map", nowhere + ".png", "--json"});
    EXPECT_EQ(map.status, 2);
    EXPECT_EQ(map.err.rfind(
                  std::string(DetectResultText(kDetectOk)) + "\n" + kMapSaveErrorText + "\n", 0),
              0U)
        << map.err;
    const std::size_t named = map.err.find("lumisign-cli: cannot write ");
    EXPECT_NE(named, std::string::npos) << map.err;
    EXPECT_NE(map.err.find(nowhere + ".png", named), std::string::npos) << map.err;
    Json report = ParseReport(map.out);
    EXPECT_EQ(report["error_code"].text, "map_save");
    EXPECT_EQ(report["error"].text, "the tamper map cannot be written");
    // The blocks were checked all the same.
    EXPECT_EQ(report["altered_blocks"].items.size(), 1U);
    EXPECT_EQ(report["verdict"].text, "altered");

    const CliRun message =
        RunCli({"detect", marked_, "--message-file", nowhere + ".txt", "--json"});
    EXPECT_EQ(message.status, 2);
    EXPECT_EQ(message.err.rfind("创建水印信息文件错误，请确认文件名是否输入正确!\n", 0), 0U)
        << message.err;
    EXPECT_TRUE(HasText(message.err, "lumisign-cli: cannot write "));
    EXPECT_TRUE(HasText(message.err, nowhere + ".txt"));
    report = ParseReport(message.out);
    EXPECT_EQ(report["error_code"].text, "message_file_create");
    EXPECT_EQ(report["error"].text, "the message file cannot be written");
    EXPECT_FALSE(FileExists(nowhere + ".txt"));
}

TEST(CliNoMessageTest, BlackImageHasNoEndMarker) {
    TempDir dir;
    const std::string path = dir.file("black.bmp");
    ASSERT_TRUE(cv::imwrite(path, cv::Mat(32, 40, CV_8UC1, cv::Scalar(0))));

    const CliRun run = RunCli({"detect", path, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(HasText(run.err, "提取水印信息失败!(图片未嵌入水印或水印受到严重破坏)"));
    const Json found = ParseReport(run.out);
    EXPECT_EQ(found["result"].number, -8);
    EXPECT_EQ(found["message_hex"].kind, Json::Kind::Null);
    EXPECT_EQ(found["block_rows"].number, 4);
    EXPECT_EQ(found["block_cols"].number, 5);
    EXPECT_TRUE(found["altered_blocks"].items.empty());
}

}  // namespace
}  // namespace lumisign::test
