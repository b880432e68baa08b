// Ctrl-C (SIGINT) or SIGTERM in the middle of a batch: the images in flight
// are abandoned without a trace, every finished image keeps its whole JSON
// line, a summary says the batch was stopped, and the status is 128 + signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

namespace fs = std::filesystem;

constexpr int kImages = 12;
constexpr int kSide = 1536;  // large enough that every image takes a while to write

// The tool running with its standard output on a pipe that the test reads.
class RunningCli {
  public:
    RunningCli(const std::vector<std::string>& args, const std::string& errPath) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> copies = {LUMISIGN_CLI};
        copies.insert(copies.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || dup2(fds[1], 1) < 0 || dup2(err, 2) < 0) {
                _exit(126);
            }
            // A test run as a background job would pass on an ignored SIGINT.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            setenv("LC_ALL", "C.UTF-8", 1);  // the summary in English
            unsetenv("LANGUAGE");
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~RunningCli() {
        if (!ended_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }
    RunningCli(const RunningCli&) = delete;
    RunningCli& operator=(const RunningCli&) = delete;

    bool started() const { return pid_ > 0 && out_ >= 0; }
    // Takes what standard output holds now, waiting at most a moment.
    void Drain() {
        pollfd ready{out_, POLLIN, 0};
        char buffer[4096];
        while (poll(&ready, 1, 1) == 1) {
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // True once the tool has ended (reaped here).
    bool Ended() {
        if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }
    void Signal(int number) { kill(pid_, number); }
    // Reads standard output to its end and waits for the tool.
    int Wait() {
        char buffer[4096];
        for (ssize_t n; (n = read(out_, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno != EINTR) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        }
        if (!ended_) {
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
        }
        return status_;
    }

    std::string out;

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

bool HoldsATemporaryFile(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(".lumisign-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// Waits until the tool has finished an image (a line out) and, with a
// folder, is writing another (a temporary file in it); false when it ended first.
bool WaitUntilMidRun(RunningCli* cli, const std::string& writing) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline && !cli->Ended()) {
        cli->Drain();
        if (cli->out.find('\n') != std::string::npos &&
            (writing.empty() || HoldsATemporaryFile(writing))) {
            return true;
        }
    }
    return false;
}

struct Stop {
    const char* name;
    const char* command;  // "embed" or "detect"
    int signal;
    int status;
    const char* said;
};

class InterruptTest : public testing::TestWithParam<Stop> {
  protected:
    static void SetUpTestSuite() {
        images_ = new TempDir;
        for (int i = 0; i < kImages; ++i) {
            MakeTexturedImage(images_->file(std::to_string(100 + i) + ".bmp"), 3, kSide, kSide);
        }
    }
    static void TearDownTestSuite() {
        delete images_;
        images_ = nullptr;
    }

    static TempDir* images_;
    TempDir dir_;
};

TempDir* InterruptTest::images_ = nullptr;

TEST_P(InterruptTest, StopsCleanlyAndReportsWhatWasDone) {
    const Stop& c = GetParam();
    const bool embed = std::string(c.command) == "embed";
    const std::string out = dir_.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = {c.command, "--jobs", "2", images_->path()};
    if (embed) {
        args.insert(args.end(), {"--out-dir", out, "--text", "stopped"});
    }
    RunningCli cli(args, dir_.file("stderr"));
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(WaitUntilMidRun(&cli, embed ? out : "")) << "the batch ended before the signal";
    cli.Signal(c.signal);
    const int status = cli.Wait();
    const std::string err = ReadFileBytes(dir_.file("stderr"));

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << err;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << err;
    ASSERT_FALSE(cli.out.empty());
    EXPECT_EQ(cli.out.back(), '\n') << "a cut line: " << cli.out;
    const std::vector<std::string> lines = Lines(cli.out);
    EXPECT_LT(lines.size(), static_cast<std::size_t>(kImages)) << "nothing was stopped";
    std::set<std::string> outputs;
    for (const std::string& line : lines) {
        Json report;
        ASSERT_TRUE(JsonReader::Parse(line, &report)) << line;
        ASSERT_TRUE(report.has("path")) << line;
        if (embed) {
            ASSERT_TRUE(report.has("output")) << line;
            outputs.insert(fs::path(report["output"].text).filename().string());
        }
    }
    EXPECT_TRUE(HasText(err, std::string("lumisign-cli: interrupted by ") + c.said + ": " +
                                 std::to_string(lines.size()) + " of " + std::to_string(kImages) +
                                 " images done\n"));
    EXPECT_TRUE(HasText(err, "lumisign-cli: " + std::to_string(lines.size()) +
                                 (lines.size() == 1 ? " image: " : " images: ")));
    if (!embed) {
        return;
    }

    // No temporary file, and exactly the reported images, each whole and marked.
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(out)) {
        present.insert(entry.path().filename().string());
    }
    EXPECT_EQ(present, outputs);
    const CliRun check = RunCli({"detect", "--jobs", "2", out});
    EXPECT_EQ(check.status, 0) << check.err;
    for (const std::string& line : Lines(check.out)) {
        Json report;
        ASSERT_TRUE(JsonReader::Parse(line, &report)) << line;
        EXPECT_EQ(report["verdict"].text, "authentic") << line;
        EXPECT_EQ(report["message"].text, "stopped") << line;
    }
    EXPECT_EQ(Lines(check.out).size(), outputs.size());
}

INSTANTIATE_TEST_SUITE_P(Batch, InterruptTest,
                         testing::Values(Stop{"EmbedCtrlC", "embed", SIGINT, 130, "SIGINT"},
                                         Stop{"EmbedTerm", "embed", SIGTERM, 143, "SIGTERM"},
                                         Stop{"DetectTerm", "detect", SIGTERM, 143, "SIGTERM"}),
                         [](const testing::TestParamInfo<Stop>& info) {
                             return std::string(info.param.name);
                         });

// A single image keeps the signal's usual end, but not its temporary file,
// whichever writer made it: the PNG and TIFF ones live in a loaded module.
class SingleImageInterruptTest : public testing::TestWithParam<const char*> {};

TEST_P(SingleImageInterruptTest, EndsByTheSignalWithoutItsTemporaryFile) {
    TempDir dir;
    const std::string input = MakeTexturedImage(dir.file("big.bmp"), 3, 2 * kSide, 2 * kSide);
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    RunningCli cli({"embed", input, out + "/marked" + GetParam(), "--text", "stopped"},
                   dir.file("stderr"));
    ASSERT_TRUE(cli.started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!HoldsATemporaryFile(out) && !cli.Ended() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(HoldsATemporaryFile(out)) << "the image was written before the signal";
    cli.Signal(SIGINT);
    const int status = cli.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(fs::is_empty(out)) << "left behind: " << fs::directory_iterator(out)->path();
}

INSTANTIATE_TEST_SUITE_P(Formats, SingleImageInterruptTest, testing::Values(".bmp", ".png", ".tif"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

}  // namespace
}  // namespace lumisign::test
