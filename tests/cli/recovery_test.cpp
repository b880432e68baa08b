// Self-recovery from the command line: embed --recover, detect --restore,
// the JSON lists, the refusals, and the restored file itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>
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

// Gives each test its own directory, a new key and a photo signed with the recovery payload, so no
// test sees files of another. A fatal failure in SetUp keeps the test's body from running.
class CliRecoveryTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(RunCli({"keygen", key_}).status, 0);
        const cv::Mat photo =
            cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/smarties.png", cv::IMREAD_COLOR);
        // imread reports a missing or unreadable file by an empty image, not by an exception, so
        // the result has to be checked here.
        ASSERT_FALSE(photo.empty());
        ASSERT_TRUE(cv::imwrite(dir_.file("in.png"), photo));
        const CliRun embed = RunCli({"embed", dir_.file("in.png"), marked_, "--text", "whole again",
                                     "--key", key_, "--recover"});
        ASSERT_EQ(embed.status, 0) << embed.err;
    }

    // Must stay the first member: members are initialised in the order of declaration, and the two
    // paths below are made from it.
    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
    const std::string marked_ = dir_.file("marked.png");
};

TEST_F(CliRecoveryTest, AlteredBlocksAreRebuiltAndListed) {
    const cv::Mat signedImage = cv::imread(marked_, cv::IMREAD_UNCHANGED);
    // Copying a cv::Mat shares its pixels. Without clone, painting the patch would change
    // signedImage too and the comparisons with it would mean nothing.
    cv::Mat altered = signedImage.clone();
    // A pasted patch of 6 x 5 blocks.
    const cv::Rect patch(80, 64, 48, 40);
    altered(patch).setTo(cv::Scalar(10, 200, 30));
    const std::string alteredPath = dir_.file("altered.png");
    ASSERT_TRUE(cv::imwrite(alteredPath, altered));
    const std::string restoredPath = dir_.file("restored.png");
    const CliRun run =
        RunCli({"detect", alteredPath, "--key", key_, "--restore", restoredPath, "--json"});
    EXPECT_EQ(run.status, 1) << run.err;  // still altered: restoring reports, it does not bless
    const Json report = ParseReport(run.out);
    EXPECT_EQ(report["verdict"].text, "altered");
    ASSERT_EQ(report["restored_blocks"].kind, Json::Kind::Array);
    EXPECT_EQ(report["restored_blocks"].items.size(), 30u);
    EXPECT_EQ(report["unrestorable_blocks"].items.size(), 0u);
    // Together exactly the altered blocks.
    std::set<std::pair<long long, long long>> altered_blocks;
    // Each entry starts with two numbers that identify the block. Sets make the comparison
    // independent of the order in which the report lists them.
    for (const Json& block : report["altered_blocks"].items) {
        altered_blocks.insert({block.items[0].number, block.items[1].number});
    }
    std::set<std::pair<long long, long long>> restored;
    for (const Json& block : report["restored_blocks"].items) {
        restored.insert({block.items[0].number, block.items[1].number});
    }
    EXPECT_EQ(restored, altered_blocks);
    const cv::Mat back = cv::imread(restoredPath, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.size(), signedImage.size());
    // Outside the patch, the altered file to the bit; inside, near the signed one.
    cv::Mat outside = back.clone();
    altered(patch).copyTo(outside(patch));
    // This norm is the largest difference of any pixel value, so 0 means identical.
    EXPECT_EQ(cv::norm(outside, altered, cv::NORM_INF), 0);
    EXPECT_GT(cv::PSNR(back(patch), signedImage(patch)), 24.0);
    // Shows that the paint did real damage; otherwise the limit of 24 dB above could be met
    // without any restoring.
    EXPECT_LT(cv::PSNR(altered(patch), signedImage(patch)), 15.0);

    const CliRun text = RunCli({"detect", alteredPath, "--key", key_, "--restore", restoredPath});
    EXPECT_TRUE(HasText(text.out, "restored blocks: 30")) << text.out;
}

TEST_F(CliRecoveryTest, AnUntouchedImageIsAuthenticAndRestoredUnchanged) {
    const std::string restoredPath = dir_.file("same.png");
    const CliRun run =
        RunCli({"detect", marked_, "--key", key_, "--restore", restoredPath, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json report = ParseReport(run.out);
    EXPECT_EQ(report["verdict"].text, "authentic");
    EXPECT_EQ(report["restored_blocks"].items.size(), 0u);
    // Compares decoded pixels, not file bytes, so the two PNG files may be compressed differently.
    EXPECT_EQ(cv::norm(cv::imread(restoredPath, cv::IMREAD_UNCHANGED),
                       cv::imread(marked_, cv::IMREAD_UNCHANGED), cv::NORM_INF),
              0);
    // Without --restore the lists are not there at all.
    const Json plain = ParseReport(RunCli({"detect", marked_, "--key", key_, "--json"}).out);
    // Asks with has(), because indexing a missing member would throw instead of failing the check.
    EXPECT_FALSE(plain.has("restored_blocks"));
}

TEST_F(CliRecoveryTest, RestoringWhatCannotBeRestoredIsANamedError) {
    // Signed without the payload.
    const std::string plain = dir_.file("plain.png");
    ASSERT_EQ(RunCli({"embed", dir_.file("in.png"), plain, "--text", "x", "--key", key_}).status,
              0);
    const std::string out = dir_.file("never.png");
    const CliRun run = RunCli({"detect", plain, "--key", key_, "--restore", out, "--json"});
    EXPECT_EQ(run.status, 2);
    const Json report = ParseReport(run.out);
    EXPECT_EQ(report["error_code"].text, "not_recoverable");
    // The signature still verifies, and the report says so beside the error: only the restoring
    // fails, yet the exit status is 2.
    EXPECT_EQ(report["verdict"].text, "authentic");
    EXPECT_TRUE(HasText(run.err, "no recovery payload")) << run.err;
    struct stat info;
    // stat must fail, which shows that no output file was left behind by the refused restore.
    EXPECT_NE(stat(out.c_str(), &info), 0) << "a restore was written";
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // A part of the message expected in the error output, not the whole of it.
    const char* says;
};

TEST(CliRecoveryUsage, MisplacedOptionsAreUsageErrors) {
    const UsageCase cases[] = {
        {"RecoverWithoutKey",
         {"embed", "a.bmp", "b.bmp", "--text", "x", "--recover"},
         "--recover needs --key"},
        {"RestoreWithoutKey", {"detect", "a.bmp", "--restore", "b.bmp"}, "--restore needs --key"},
        {"RecoverOnDetect",
         {"detect", "a.bmp", "--key", "k", "--recover"},
         "--recover belongs to embed"},
        {"RestoreOnEmbed",
         {"embed", "a.bmp", "b.bmp", "--text", "x", "--restore", "c.bmp"},
         "--restore belongs to detect"},
        {"RestoreInABatchWithoutKey",
         {"detect", "a.bmp", "b.bmp", "--restore", "dir"},
         "--restore needs --key"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(HasText(run.err, c.says)) << run.err;
    }
}

}  // namespace
}  // namespace lumisign::test
