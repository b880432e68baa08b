// The signed scheme from the command line: embed --sign and detect --verify
// or --trusted, their JSON and exit statuses, and the refusals of options
// that do not go together, each with its line and nothing written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

BoundedRun RunWithoutTerminal(const std::vector<std::string>& args) {
    Limits limits;
    limits.stdinPath = "/dev/null";
    return RunCliBounded(args, limits);
}

// The key ID keygen --signing printed: the 16 digits after "new signing key ".
std::string KeyIdOf(const std::string& err) {
    const std::string lead = "new signing key ";
    const std::size_t at = err.find(lead);
    return at == std::string::npos ? "" : err.substr(at + lead.size(), 16);
}

class CliSignedTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFileBytes(dir_.file("pw"), "correct horse\n"));
        newsroom_ = MakeKey("news", {"--name", "Newsroom", "--no-passphrase"});
        other_ = MakeKey("other", {"--no-passphrase"});
        sealed_ = MakeKey("sealed", {"--passphrase-file", dir_.file("pw")});
        // A secret key file with one base64 digit of its key changed.
        std::string damaged = ReadFileBytes(dir_.file("news.key"));
        const std::size_t digit = damaged.find('\n') + 60;
        damaged[digit] = damaged[digit] == 'A' ? 'B' : 'A';
        ASSERT_TRUE(WriteFileBytes(dir_.file("damaged.key"), damaged));
        ASSERT_EQ(::chmod(dir_.file("damaged.key").c_str(), 0600), 0);
        ASSERT_TRUE(WriteFileBytes(dir_.file("wrong"), "wrong horse\n"));
        MakeTexturedImage(input_, 3, 300, 70);
        MakeTexturedImage(dir_.file("narrow.png"), 3, 190, 70);
        const CliRun embed = RunCli({"embed", input_, signed_, "--text", "signed text", "--sign",
                                     dir_.file("news.key"), "--json"});
        ASSERT_EQ(embed.status, 0) << embed.err;
        const Json report = ParseReport(embed.out);
        EXPECT_EQ(report["scheme"].text, "signed");
        EXPECT_EQ(report["signer_key_id"].text, newsroom_);
        EXPECT_TRUE(HasText(embed.err, "signed with key " + newsroom_));
    }

    std::string MakeKey(const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {"keygen", "--signing", dir_.file(name + ".key")};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliRun made = RunCli(args);
        EXPECT_EQ(made.status, 0) << made.err;
        return KeyIdOf(made.err);
    }

    Json Detect(const std::string& image, std::vector<std::string> keys, int status) {
        std::vector<std::string> args = {"detect", image, "--json"};
        args.insert(args.end(), keys.begin(), keys.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, status) << run.err;
        return ParseReport(run.out);
    }

    TempDir dir_;
    std::string newsroom_;
    std::string other_;
    std::string sealed_;
    const std::string input_ = dir_.file("in.png");
    const std::string signed_ = dir_.file("signed.png");
};

TEST_F(CliSignedTest, VerifiesAuthenticWithTheSignerAndTheMessage) {
    const Json report = Detect(signed_, {"--verify", dir_.file("news.pub")}, 0);
    EXPECT_EQ(report["scheme"].text, "signed");
    EXPECT_EQ(report["verdict"].text, "authentic");
    EXPECT_EQ(report["signer_key_id"].text, newsroom_);
    EXPECT_EQ(report["signer_name"].text, "Newsroom");
    EXPECT_EQ(report["signed_at"].text.size(), 20u);  // 2027-01-04T16:07:21Z
    EXPECT_EQ(report["signed_at"].text.back(), 'Z');
    EXPECT_TRUE(report["altered_blocks"].items.empty());
    EXPECT_EQ(report["altered_blocks"].kind, Json::Kind::Array);
    EXPECT_TRUE(report["altered_tiles"].items.empty());
    EXPECT_EQ(report["unverified_pixels"].number, 0);
    EXPECT_EQ(report["message"].text, "signed text");
    EXPECT_TRUE(report["message_authentic"].boolean);
    EXPECT_EQ(report["error"].kind, Json::Kind::Null);

    const CliRun text = RunCli(
        {"detect", signed_, "--verify", dir_.file("other.pub"), "--verify", dir_.file("news.pub")});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "signed text\nverdict: authentic\nsigner key: " + newsroom_ + " (Newsroom)\n");
}

TEST_F(CliSignedTest, APaintedBlockIsAlteredAndLocated) {
    cv::Mat image = cv::imread(signed_, cv::IMREAD_UNCHANGED);
    image(cv::Rect(8 * 30, 8 * 2, 8, 8)).setTo(cv::Scalar::all(0));
    ASSERT_TRUE(cv::imwrite(signed_, image));
    const Json report = Detect(signed_, {"--verify", dir_.file("news.pub")}, 1);
    EXPECT_EQ(report["verdict"].text, "altered");
    EXPECT_EQ(report["verdict_reason"].text, "blocks_fail");
    ASSERT_EQ(report["altered_blocks"].items.size(), 1u);
    EXPECT_EQ(report["altered_blocks"].items[0].items[0].number, 2);
    EXPECT_EQ(report["altered_blocks"].items[0].items[1].number, 30);
    ASSERT_EQ(report["altered_tiles"].items.size(), 1u);
    EXPECT_EQ(report["altered_tiles"].items[0]["row"].number, 2);
    EXPECT_EQ(report["altered_tiles"].items[0]["first_col"].number, 0);
    EXPECT_EQ(report["altered_tiles"].items[0]["cols"].number, 37);
    // The tile's other blocks are not vouched for: 35 of 8 x 8 pixels, and
    // the last with the right strip, 8 x 12.
    EXPECT_EQ(report["unverified_pixels"].number, 35 * 64 + 8 * 12);
}

TEST_F(CliSignedTest, TrustedKeysDecideWhoSignedIt) {
    const std::string trusted = dir_.file("trusted");
    ASSERT_EQ(::mkdir(trusted.c_str(), 0700), 0);
    ASSERT_EQ(::rename(dir_.file("other.pub").c_str(), (trusted + "/other.pub").c_str()), 0);
    const Json other = Detect(signed_, {"--trusted", trusted}, 1);
    EXPECT_EQ(other["verdict"].text, "signed_by_other_key");
    EXPECT_EQ(other["signer_key_id"].text, newsroom_);
    EXPECT_EQ(other["signer_name"].kind, Json::Kind::Null);
    EXPECT_EQ(other["altered_blocks"].kind, Json::Kind::Null);
    EXPECT_EQ(other["unverified_pixels"].number, 300 * 70);
    EXPECT_FALSE(other["message_authentic"].boolean);

    ASSERT_EQ(::rename(dir_.file("news.pub").c_str(), (trusted + "/news.pub").c_str()), 0);
    EXPECT_EQ(Detect(signed_, {"--trusted", trusted}, 0)["verdict"].text, "authentic");
}

TEST_F(CliSignedTest, ASecretKeyOthersMayReadSignsWithAWarning) {
    ASSERT_EQ(::chmod(dir_.file("news.key").c_str(), 0644), 0);
    const CliRun sign = RunCli(
        {"embed", input_, dir_.file("shared.png"), "--text", "x", "--sign", dir_.file("news.key")});
    EXPECT_EQ(sign.status, 0) << sign.err;
    EXPECT_TRUE(HasText(sign.err, "warning: the secret key file '" + dir_.file("news.key") +
                                      "' can be read by other users; make it private with "
                                      "chmod 600"));
}

TEST_F(CliSignedTest, AFolderOfNoKeysNamesTheKeyNeeded) {
    const std::string empty = dir_.file("none");
    ASSERT_EQ(::mkdir(empty.c_str(), 0700), 0);
    const Json report = Detect(signed_, {"--trusted", empty}, 1);
    EXPECT_EQ(report["verdict"].text, "needs_public_key");
    EXPECT_EQ(report["signer_key_id"].text, newsroom_);
    EXPECT_EQ(report["altered_blocks"].kind, Json::Kind::Null);
    EXPECT_FALSE(report["message_authentic"].boolean);
    const CliRun text = RunCli({"detect", signed_, "--trusted", empty});
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(HasText(
        text.err, "check '" + signed_ + "' with --verify KEY.pub, the public key " + newsroom_));
}

TEST_F(CliSignedTest, ASealedKeySignsWithItsPassphraseFile) {
    const std::string out = dir_.file("sealed.png");
    const CliRun sign = RunCli({"embed", input_, out, "--text", "x", "--sign",
                                dir_.file("sealed.key"), "--passphrase-file", dir_.file("pw")});
    ASSERT_EQ(sign.status, 0) << sign.err;
    const Json report = Detect(out, {"--verify", dir_.file("sealed.pub")}, 0);
    EXPECT_EQ(report["signer_key_id"].text, sealed_);
}

TEST_F(CliSignedTest, UnsignedAndKeyedImagesHaveNoSignature) {
    const Json plain = Detect(input_, {"--verify", dir_.file("news.pub")}, 1);
    EXPECT_EQ(plain["verdict"].text, "no_signature");
    EXPECT_EQ(plain["verdict_detail"].text, "no signature in the image");
    ASSERT_TRUE(
        WriteFileBytes(dir_.file("k.key"), "lumisign-key v1\n" + std::string(64, 'a') + "\n"));
    ASSERT_EQ(::chmod(dir_.file("k.key").c_str(), 0600), 0);
    const CliRun keyed = RunCli(
        {"embed", input_, dir_.file("keyed.png"), "--text", "k", "--key", dir_.file("k.key")});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    const Json keyedReport = Detect(dir_.file("keyed.png"), {"--verify", dir_.file("news.pub")}, 1);
    EXPECT_EQ(keyedReport["verdict"].text, "no_signature");
    EXPECT_EQ(keyedReport["verdict_detail"].text,
              "no signature: the image carries a keyed watermark; check it with --key KEYFILE");
}

TEST_F(CliSignedTest, EveryLosslessFormatSignsGreyAndColour) {
    MakeTexturedImage(dir_.file("grey.png"), 1, 300, 70);
    for (const char* in : {"in.png", "grey.png"}) {
        for (const char* ext : {".bmp", ".png", ".tif"}) {
            const std::string out = dir_.file(std::string("out-") + in + ext);
            const CliRun sign = RunCli({"embed", dir_.file(in), out, "--text", "formats", "--sign",
                                        dir_.file("news.key")});
            ASSERT_EQ(sign.status, 0) << in << ext << ": " << sign.err;
            const Json report = Detect(out, {"--verify", dir_.file("news.pub")}, 0);
            EXPECT_EQ(report["verdict"].text, "authentic") << in << ext;
            EXPECT_EQ(report["message"].text, "formats") << in << ext;
        }
    }
    // A lossy output is refused before anything is written.
    const CliRun jpeg = RunCli(
        {"embed", input_, dir_.file("out.jpg"), "--text", "x", "--sign", dir_.file("news.key")});
    EXPECT_EQ(jpeg.status, 2);
    EXPECT_FALSE(Exists(dir_.file("out.jpg")));
}

// Every form of a batch refuses the signed scheme's options before any image
// is looked at or written; a folder PATH is a batch as much as several files.
TEST_F(CliSignedTest, BatchesRefuseTheSignedOptions) {
    ASSERT_EQ(::mkdir(dir_.file("shelf").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(dir_.file("shelf/signed.png"), ReadFileBytes(signed_)));
    const std::string pub = dir_.file("news.pub");
    const std::string shelf = dir_.file("shelf");
    const std::string verifyLine = "--verify and --trusted take a single image in this version";
    const std::string signLine = "embed: --sign takes a single image in this version";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"detect", signed_, signed_, "--verify", pub}, verifyLine},
        {{"detect", shelf, "--verify", pub}, verifyLine},
        {{"detect", shelf, "--verify", pub, "--json"}, verifyLine},
        {{"detect", shelf, "--trusted", dir_.path()}, verifyLine},
        {{"detect", signed_, "--verify", pub, "--jobs", "2"}, verifyLine},
        {{"embed", "--out-dir", dir_.file("outs"), shelf, "--text", "x", "--sign",
          dir_.file("news.key")},
         signLine},
    };
    for (const Case& c : cases) {
        const BoundedRun run = RunWithoutTerminal(c.args);
        EXPECT_EQ(run.status, 2) << c.args[1] << ": " << run.err;
        EXPECT_TRUE(HasText(run.err, c.line)) << c.args[1] << ": " << run.err;
        // No image was checked: no verdict line, no JSON line, no summary.
        EXPECT_EQ(run.out, "") << c.args[1];
        EXPECT_FALSE(HasText(run.err, " images:")) << run.err;
    }
    EXPECT_FALSE(Exists(dir_.file("outs")));
}

struct Refusal {
    const char* name;
    std::vector<std::string> args;  // "@/x" is file x of the test's folder
    std::string line;               // on standard error
};

class CliSignedRefusals : public CliSignedTest, public testing::WithParamInterface<Refusal> {};

TEST_P(CliSignedRefusals, SayWhyAndWriteNothing) {
    const BoundedRun run = RunWithoutTerminal(ResolvePaths(dir_, GetParam().args));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(HasText(run.err, GetParam().line));
    EXPECT_FALSE(Exists(dir_.file("out.png")));
    EXPECT_TRUE(run.out.empty() || run.out.find("\"error_code\"") != std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliSignedRefusals,
    testing::Values(
        Refusal{"SignWithKey",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/news.key", "--key",
                 "@/k.key"},
                "embed: give --sign (a signing key) or --key (a keyed scheme's key), not both"},
        Refusal{"VerifyWithKey",
                {"detect", "@/signed.png", "--verify", "@/news.pub", "--key", "@/k.key"},
                "detect: give --verify or --trusted (public keys) or --key (a keyed scheme's "
                "key), not both"},
        Refusal{
            "RecoverWithSign",
            {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/news.key", "--recover"},
            "embed: --recover with --sign is not supported yet"},
        Refusal{"SignOnDetect",
                {"detect", "@/signed.png", "--sign", "@/news.key"},
                "detect: --sign belongs to embed"},
        Refusal{"VerifyOnEmbed",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--verify", "@/news.pub"},
                "embed: --verify and --trusted belong to detect"},
        Refusal{"SignABatch",
                {"embed", "--out-dir", "@/outs", "@/in.png", "--text", "x", "--sign", "@/news.key"},
                "embed: --sign takes a single image in this version"},
        Refusal{"SealedKeyWithoutTerminal",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/sealed.key"},
                "no passphrase for '"},
        Refusal{"WrongPassphrase",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/sealed.key",
                 "--passphrase-file", "@/wrong", "--json"},
                "cannot use the secret key file '"},
        Refusal{"NoSecretKeyFile",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/wrong"},
                "cannot use the secret key file '"},
        Refusal{"DamagedSecretKey",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/damaged.key"},
                "cannot use the secret key file '"},
        Refusal{"PublicKeyToSign",
                {"embed", "@/in.png", "@/out.png", "--text", "x", "--sign", "@/news.pub"},
                "cannot use the secret key file '"},
        Refusal{"SecretKeyToVerify",
                {"detect", "@/signed.png", "--verify", "@/news.key", "--json"},
                "cannot use the public key file '"},
        Refusal{"TooNarrow",
                {"embed", "@/narrow.png", "@/out.png", "--text", "x", "--sign", "@/news.key"},
                "the image is too small for a signature"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumisign::test
