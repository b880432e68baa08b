// The batch forms of lumisign-cli: one JSON line per image, exit status over
// the whole batch, no image stopping the others, and kills that leave no
// half-written output.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/bounded_run.h"
#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "request/detect_verdict.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

namespace fs = std::filesystem;

// Each line of stdout as a JSON object, by its "path".
std::map<std::string, Json> ReportsByPath(const std::string& out) {
    std::map<std::string, Json> reports;
    for (const std::string& line : Lines(out)) {
        Json report;
        EXPECT_TRUE(JsonReader::Parse(line, &report)) << line;
        EXPECT_EQ(report.kind, Json::Kind::Object) << line;
        if (report.kind != Json::Kind::Object || !report.has("path")) {
            ADD_FAILURE() << "no path: " << line;
            continue;
        }
        EXPECT_TRUE(reports.emplace(report["path"].text, report).second)
            << "two lines for " << line;
    }
    return reports;
}

std::string Verdict(const Json& report) {
    return report.has("verdict") && report["verdict"].kind == Json::Kind::String
               ? report["verdict"].text
               : "";
}

class CliBatchTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir_.file("in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("in/sub").c_str(), 0755), 0);
        good_ = Embedded("in/good.bmp", 3);
        grey_ = Embedded("in/grey.BMP", 1);
        deep_ = Embedded("in/sub/deep.bmp", 3);
        // Altered: the top bits of one block of a marked image flipped.
        altered_ = Embedded("in/altered.bmp", 3);
        cv::Mat image = cv::imread(altered_, cv::IMREAD_UNCHANGED);
        cv::Mat block = image(cv::Rect(16, 8, 8, 8));
        cv::bitwise_xor(block, cv::Scalar::all(0x80), block);
        ASSERT_TRUE(cv::imwrite(altered_, image));
        plain_ = MakeTexturedImage(dir_.file("in/plain.bmp"), 3);  // no watermark
        broken_ = dir_.file("in/broken.bmp");
        ASSERT_TRUE(WriteFileBytes(broken_, "BM not really an image"));
        // Not images of the folder: another extension, a hidden name.
        ASSERT_TRUE(WriteFileBytes(dir_.file("in/notes.txt"), "notes"));
        ASSERT_TRUE(WriteFileBytes(dir_.file("in/.lumisign-abc123.bmp"), "BM half"));
    }

    std::string Embedded(const std::string& name, int channels) {
        const std::string source = MakeTexturedImage(dir_.file("source.bmp"), channels);
        const CliRun run = RunCli({"embed", source, dir_.file(name), "--text", "批次 ok"});
        EXPECT_EQ(run.status, 0) << run.err;
        return dir_.file(name);
    }

    TempDir dir_;
    std::string good_, grey_, deep_, altered_, plain_, broken_;
};

// A folder of mixed images: one line each, none stopping the others, and the
// status of the worst; sub-folders only with --recursive.
TEST_F(CliBatchTest, DetectFolderOfMixedImages) {
    // What one image's line must say: its verdict, or the code of its failure.
    struct Line {
        const char* verdict;    // nullptr: not checked
        const char* errorCode;  // nullptr: no error
    };
    const Line authentic{"authentic", nullptr};
    const Line altered{"altered", nullptr};
    const Line noWatermark{"no_watermark", nullptr};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::map<std::string, Line> lines;  // by path
        std::string summary;                // the last line on standard error
    };
    const std::string in = dir_.file("in");
    const std::string missing = dir_.file("in/missing.bmp");
    const Case cases[] = {
        {"Folder",
         {"detect", in},
         2,
         {{good_, authentic},
          {grey_, authentic},
          {altered_, altered},
          {plain_, noWatermark},
          {broken_, {nullptr, "not_an_image"}}},
         "5 images: 2 authentic, 2 with findings, 1 failed"},
        {"Recursive",
         {"detect", "--recursive", in},
         2,
         {{good_, authentic},
          {grey_, authentic},
          {deep_, authentic},
          {altered_, altered},
          {plain_, noWatermark},
          {broken_, {nullptr, "not_an_image"}}},
         "6 images: 3 authentic, 2 with findings, 1 failed"},
        {"AllAuthentic",
         {"detect", good_, grey_, deep_},
         0,
         {{good_, authentic}, {grey_, authentic}, {deep_, authentic}},
         "3 images: 3 authentic, 0 with findings, 0 failed"},
        {"AlteredNoFailure",
         {"detect", good_, altered_},
         1,
         {{good_, authentic}, {altered_, altered}},
         "2 images: 1 authentic, 1 with findings, 0 failed"},
        {"NeverWatermarked",
         {"detect", "--jobs", "1", plain_},
         1,
         {{plain_, noWatermark}},
         "1 image: 0 authentic, 1 with findings, 0 failed"},
        {"MissingFile",
         {"detect", good_, missing},
         2,
         {{good_, authentic}, {missing, {nullptr, "cannot_open"}}},
         "2 images: 1 authentic, 0 with findings, 1 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::map<std::string, Json> reports = ReportsByPath(run.out);
        EXPECT_EQ(reports.size(), Lines(run.out).size());
        ASSERT_EQ(reports.size(), c.lines.size()) << run.out;
        for (const auto& [path, line] : c.lines) {
            SCOPED_TRACE(path);
            ASSERT_EQ(reports.count(path), 1U) << run.out;
            const Json& report = reports.at(path);
            EXPECT_EQ(Verdict(report), line.verdict != nullptr ? line.verdict : "");
            // Both members are always there: null unless the image failed.
            ASSERT_TRUE(report.has("error") && report.has("error_code")) << run.out;
            if (line.errorCode != nullptr) {
                EXPECT_EQ(report["error_code"].text, line.errorCode);
                EXPECT_EQ(report["error"].kind, Json::Kind::String);
                // A failure keeps its line naming the file on standard error.
                EXPECT_TRUE(HasText(run.err, "lumisign-cli: cannot "));
                EXPECT_TRUE(HasText(run.err, "'" + path + "'"));
            } else {
                EXPECT_EQ(report["error"].kind, Json::Kind::Null);
                EXPECT_EQ(report["error_code"].kind, Json::Kind::Null);
            }
            // An altered image still gives its message; one never watermarked has none.
            if (Verdict(report) == "authentic" || path == altered_) {
                EXPECT_EQ(report["message"].text, "批次 ok");
            } else {
                EXPECT_EQ(report["message"].kind, Json::Kind::Null);
            }
        }
        if (reports.count(altered_) != 0) {
            const Json& blocks = reports.at(altered_)["altered_blocks"];
            ASSERT_EQ(blocks.items.size(), 1U);
            EXPECT_EQ(blocks.items[0].items[0].number, 1);
            EXPECT_EQ(blocks.items[0].items[1].number, 2);
        }
        // The summary closes standard error; no progress bar, which is for terminals only.
        const std::string summary = "lumisign-cli: " + c.summary + "\n";
        ASSERT_GE(run.err.size(), summary.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - summary.size()), summary) << run.err;
        // What the default scheme cannot see, said once for the batch when it
        // found an image authentic, just before the counts.
        const std::string blindSpot =
            std::string("lumisign-cli: ") + kDefaultSchemeBlindSpot + "\n";
        bool anyAuthentic = false;
        for (const auto& [path, line] : c.lines) {
            anyAuthentic |= line.verdict != nullptr && std::string(line.verdict) == "authentic";
        }
        const std::size_t said = run.err.find(blindSpot);
        EXPECT_EQ(said != std::string::npos, anyAuthentic) << run.err;
        if (said != std::string::npos) {
            EXPECT_EQ(run.err.find(blindSpot, said + 1), std::string::npos) << run.err;
            EXPECT_EQ(said + blindSpot.size(), run.err.size() - summary.size()) << run.err;
        }
        if (c.status == 0) {
            EXPECT_EQ(run.err, blindSpot + summary);
        }
        EXPECT_EQ(run.err.find('\r'), std::string::npos);
    }
}

// The keyed scheme sees what the default one cannot: its authentic images
// leave the blind-spot line out, and a single check says it as before.
TEST_F(CliBatchTest, OnlyTheDefaultSchemesAuthenticImagesBringTheBlindSpotLine) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3);
    const std::string first = dir_.file("first.bmp");
    const std::string second = dir_.file("second.bmp");
    for (const std::string& out : {first, second}) {
        ASSERT_EQ(RunCli({"embed", source, out, "--text", "k", "--key", key}).status, 0);
    }
    const CliRun keyed = RunCli({"detect", "--key", key, first, second});
    EXPECT_EQ(keyed.status, 0) << keyed.err;
    EXPECT_EQ(keyed.err, "lumisign-cli: 2 images: 2 authentic, 0 with findings, 0 failed\n");

    const CliRun single = RunCli({"detect", good_});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_TRUE(HasText(single.err, std::string("lumisign-cli: ") + kDefaultSchemeBlindSpot))
        << single.err;
}

// The summary names the findings that the lines leave to be read one by one:
// keyed images checked without their key, and pixels no block covers.
TEST_F(CliBatchTest, SummaryCountsKeyedImagesAndUncheckedPixels) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3);
    const std::string keyed = dir_.file("keyed.bmp");
    ASSERT_EQ(RunCli({"embed", source, keyed, "--text", "k", "--key", key}).status, 0);
    // 8 x 6 blocks and strips of 3 columns and 5 rows: 67 x 53 - 64 x 48 pixels.
    const std::string wide = MakeTexturedImage(dir_.file("wide-in.bmp"), 1, 67, 53);
    const std::string strips = dir_.file("strips.bmp");
    ASSERT_EQ(RunCli({"embed", wide, strips, "--text", "s"}).status, 0);

    const CliRun run = RunCli({"detect", good_, keyed, strips});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::map<std::string, Json> reports = ReportsByPath(run.out);
    ASSERT_EQ(reports.size(), 3U) << run.out;
    EXPECT_EQ(Verdict(reports.at(keyed)), "needs_key");
    EXPECT_EQ(Verdict(reports.at(strips)), "authentic");
    EXPECT_EQ(reports.at(strips)["unprotected_pixels"].number, 67 * 53 - 64 * 48);
    EXPECT_EQ(run.err,
              std::string("lumisign-cli: ") + kDefaultSchemeBlindSpot +
                  "\n"
                  "lumisign-cli: 3 images: 2 authentic, 1 with findings, 0 failed\n"
                  "lumisign-cli: 1 image carries a keyed watermark; check with --key KEYFILE\n"
                  "lumisign-cli: 1 image has pixels outside every checked block (" +
                  std::to_string(67 * 53 - 64 * 48) +
                  " pixels in all); changes there cannot be found\n");
}

// The lines come out whole and in the order of the PATHs, whatever the
// number of workers.
TEST_F(CliBatchTest, JobsGiveTheSameLines) {
    std::vector<std::string> args = {"detect", "--recursive", dir_.file("in"), good_};
    std::vector<std::string> outputs;
    for (const char* jobs : {"1", "2", "7"}) {
        std::vector<std::string> withJobs = args;
        withJobs.insert(withJobs.begin() + 1, {"--jobs", jobs});
        const CliRun run = RunCli(withJobs);
        EXPECT_EQ(run.status, 2) << run.err;
        outputs.push_back(run.out);
    }
    EXPECT_EQ(Lines(outputs[0]).size(), 7U);
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
    std::vector<std::string> paths;
    for (const std::string& line : Lines(outputs[0])) {
        Json report;
        ASSERT_TRUE(JsonReader::Parse(line, &report)) << line;
        paths.push_back(report["path"].text);
    }
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end() - 1));
    EXPECT_EQ(paths.back(), good_);
}

// Workers that load OpenCV's codec module (for a file only it might read)
// while others convert messages from GB18030 and look up translated texts
// must not deadlock inside the C library; each run has a watchdog.
TEST_F(CliBatchTest, LoadingTheCodecsWhileOthersConvertMessagesNeverHangs) {
    // The broken file goes to the whole-image loader, which loads the codecs
    // while the small images around it are read, converted and reported.
    Limits limits;
    limits.watchdogSeconds = 60;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        const BoundedRun batch =
            RunCliBounded({"detect", "--jobs", "8", "--recursive", dir_.file("in")}, limits);
        ASSERT_FALSE(batch.hung) << "the batch hung";
        EXPECT_EQ(batch.status, 2) << batch.err;
        EXPECT_EQ(Lines(batch.out).size(), 6U);
    }
}

// embed --out-dir: every readable input is written and verifies; a failing
// input is reported and does not stop the rest.
TEST_F(CliBatchTest, EmbedOutDir) {
    const std::string out = dir_.file("out");
    const CliRun run = RunCli({"embed", "--out-dir", out, "--recursive", "--jobs", "2",
                               dir_.file("in"), "--text", "second"});
    EXPECT_EQ(run.status, 2) << run.err;
    const std::map<std::string, Json> reports = ReportsByPath(run.out);
    ASSERT_EQ(reports.size(), 6U) << run.out;
    EXPECT_TRUE(HasText(run.err, "6 images: 5 watermarked, 1 failed"));
    EXPECT_TRUE(HasText(run.err, "'" + broken_ + "'"));
    for (const auto& [path, report] : reports) {
        SCOPED_TRACE(path);
        const std::string relative = fs::relative(path, dir_.file("in")).string();
        EXPECT_EQ(report["output"].text, out + "/" + relative);
        if (path == broken_) {
            EXPECT_EQ(report["error_code"].text, "not_an_image");
            EXPECT_FALSE(fs::exists(report["output"].text));
            continue;
        }
        EXPECT_EQ(report["result"].number, 1);
        EXPECT_EQ(report["error"].kind, Json::Kind::Null);
        EXPECT_EQ(report["error_code"].kind, Json::Kind::Null);
        const CliRun check = RunCli({"detect", report["output"].text, "--json"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(ParseReport(check.out)["message"].text, "second");
    }
    // Only the outputs are in the folder: no temporary file is left behind.
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (entry.is_regular_file()) {
            written.insert(fs::relative(entry.path(), out).string());
        }
    }
    EXPECT_EQ(written, (std::set<std::string>{"altered.bmp", "good.bmp", "grey.BMP", "plain.bmp",
                                              "sub/deep.bmp"}));
}

// Errors that stop a batch before any image: options a batch cannot take, an
// output folder that is a file, two inputs with one output name, no image at all.
TEST_F(CliBatchTest, Refusals) {
    ASSERT_TRUE(WriteFileBytes(dir_.file("file"), "x"));
    ASSERT_EQ(mkdir(dir_.file("empty").c_str(), 0755), 0);
    {
        const CliRun run =
            RunCli({"detect", dir_.file("in"), "--message-file", dir_.file("m.txt")});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(HasText(run.err, "--message-file takes a single IMAGE"));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(dir_.file("m.txt")));
    }
    {
        // A batch's maps go into a folder, one an image; a file is no folder.
        const CliRun run = RunCli({"detect", dir_.file("in"), "--map", dir_.file("file")});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(
            HasText(run.err, "cannot use '" + dir_.file("file") + "' as the output folder"));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadFileBytes(dir_.file("file")), "x");
    }
    {
        const CliRun run = RunCli({"embed", "--out-dir", dir_.file("file"), good_, "--text", "x"});
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(HasText(run.err, "as the output folder"));
        EXPECT_EQ(run.out, "");
    }
    {
        // Same name from two folders: the first is written, the second refused.
        const CliRun run = RunCli({"embed", "--out-dir", dir_.file("o"), good_,
                                   dir_.file("in/sub/../good.bmp"), "--text", "x"});
        EXPECT_EQ(run.status, 2) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 2U) << run.out;
        const Json first = ParseReport(lines[0]);
        const Json second = ParseReport(lines[1]);
        EXPECT_EQ(first["error_code"].kind, Json::Kind::Null) << lines[0];
        EXPECT_EQ(first["result"].number, 1);
        EXPECT_EQ(second["error_code"].text, "refused") << lines[1];
        EXPECT_EQ(second["result"].kind, Json::Kind::Null);
        EXPECT_TRUE(HasText(run.err, "lumisign-cli: refusing to write '" + dir_.file("o/good.bmp") +
                                         "': it is the output of '" + good_ + "' as well\n"));
    }
    {
        const CliRun run = RunCli({"detect", dir_.file("empty")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(HasText(run.err, "no images found"));
    }
}

// Every image of a batch needs the same bands of memory: later images reuse
// what earlier ones freed instead of taking it from the kernel again, a page
// fault per 4 KB page (each 512 x 512 colour image needs about 250 pages).
TEST_F(CliBatchTest, LaterImagesReuseTheMemoryOfEarlierOnes) {
    if (kAddressSanitized) {
        GTEST_SKIP() << "the sanitizer's allocator decides where freed memory goes";
    }
    const std::string source = MakeTexturedImage(dir_.file("big.bmp"), 3, 512, 512);
    const std::string marked = dir_.file("marked.bmp");
    ASSERT_EQ(RunCli({"embed", source, marked, "--text", "reuse"}).status, 0);
    const std::string image = ReadFileBytes(marked);
    long faults[2] = {0, 0};
    const int counts[2] = {2, 22};
    for (int run = 0; run < 2; ++run) {
        const std::string folder = dir_.file("reuse" + std::to_string(counts[run]));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        for (int i = 0; i < counts[run]; ++i) {
            ASSERT_TRUE(WriteFileBytes(folder + "/" + std::to_string(100 + i) + ".bmp", image));
        }
        const CliRun detect = RunCli({"detect", "--jobs", "1", folder});
        ASSERT_EQ(detect.status, 0) << detect.err;
        ASSERT_EQ(Lines(detect.out).size(), static_cast<std::size_t>(counts[run]));
        faults[run] = detect.minorFaults;
    }
    const long perImage = (faults[1] - faults[0]) / (counts[1] - counts[0]);
    EXPECT_LT(perImage, 25) << faults[0] << " page faults for " << counts[0] << " images, "
                            << faults[1] << " for " << counts[1];
}

// SIGKILL at any moment of a batch embed: every file under an output's final
// name is a whole watermarked image; at most the hidden temporary files of
// the writes in flight are left.
TEST_F(CliBatchTest, KilledBatchLeavesNoPartialOutput) {
    const std::string many = dir_.file("many");
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    constexpr int kImages = 32;
    for (int i = 0; i < kImages; ++i) {
        MakeTexturedImage(many + "/" + std::to_string(100 + i) + ".bmp", 3, 512, 512);
    }
    for (const int killAfter : {1, 5, 12}) {
        SCOPED_TRACE(killAfter);
        const std::string out = dir_.file("killed" + std::to_string(killAfter));
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(LUMISIGN_CLI, LUMISIGN_CLI, "embed", "--out-dir", out.c_str(), "--jobs", "2",
                  many.c_str(), "--text", "kill", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Kill once killAfter outputs are in place, while others are being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            std::size_t done = 0;
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(out, ec)) {
                done += entry.path().extension() == ".bmp" &&
                        entry.path().filename().string()[0] != '.';
            }
            if (static_cast<int>(done) >= killAfter ||
                std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the batch ended before the kill";

        int whole = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            if (name[0] == '.') {
                continue;  // a write in flight, never under a final name
            }
            SCOPED_TRACE(name);
            const cv::Mat image = cv::imread(entry.path().string(), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(image.size(), cv::Size(512, 512));
            const CliRun check = RunCli({"detect", entry.path().string()});
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_EQ(check.out, "kill\naltered blocks: 0\n");
            ++whole;
        }
        EXPECT_GE(whole, killAfter);
        EXPECT_LT(whole, kImages);
    }
}

}  // namespace
}  // namespace lumisign::test
