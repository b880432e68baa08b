// lumisign-cli --preview on a real X server (started by run-on-xvfb). The
// tool loads OpenCV's windows through its module on first need, so these runs
// are the only ones that show that module's windows: they are found by the
// tool's process id, ended with real keys and close requests, and the process
// that shows them is seen to hold the window libraries.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include "display/x_requests.h"
#include "support/temp_dir.h"

extern char** environ;

namespace lumisign::test {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: the machine that runs the tests may be slow and busy.
constexpr std::chrono::seconds kStepTimeout(60);
constexpr long kPollNs = 50L * 1000 * 1000;

const char kOriginal[] = "original image";
const char kWatermarked[] = "watermarked image";

// The flat colour of the test image, as B, G, R for OpenCV and as 0xRRGGBB.
const cv::Scalar kColourBgr(40, 160, 220);
constexpr long kColourRgb = 0xdca028;

void Pause() {
    const timespec step = {0, kPollNs};
    nanosleep(&step, nullptr);
}

// A program run with its standard output and error in files.
class Child {
  public:
    Child(const TempDir& dir, const std::string& name, const std::vector<std::string>& args,
          const std::vector<std::string>& extraEnv = {})
        : out_(dir.file(name + ".out")), err_(dir.file(name + ".err")) {
        std::vector<std::string> argv = {LUMISIGN_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& arg : argv) {
            argp.push_back(arg.data());
        }
        argp.push_back(nullptr);
        std::vector<std::string> env(extraEnv);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int error = posix_spawn(&pid_, argp[0], &files, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << argp[0] << ": error " << error;
            pid_ = -1;
        }
    }

    // A child still running at the end of a failed test is stopped.
    ~Child() {
        if (Running()) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    long pid() const { return pid_; }

    bool Running() {
        if (pid_ <= 0 || ended_) {
            return false;
        }
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return !ended_;
    }

    // The exit status once the program has ended by itself; -1 after a
    // signal or when it is still running after the step's time.
    int Finish() {
        const Clock::time_point end = Clock::now() + kStepTimeout;
        while (Running() && Clock::now() < end) {
            Pause();
        }
        if (!ended_) {
            return -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    std::string Out() const { return ReadFileBytes(out_); }
    std::string Err() const { return ReadFileBytes(err_); }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Runs xdotool to its end. A failure is not final: the window it was sent to
// may have been replaced meanwhile, and the caller sends once more.
bool Xdotool(const std::vector<std::string>& args) {
    std::string command = "xdotool";
    for (const std::string& arg : args) {
        command += " '" + arg + "'";
    }
    command += " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

bool TypeKey(unsigned long window, const std::string& key) {
    return Xdotool({"windowfocus", "--sync", std::to_string(window), "key", key});
}

std::vector<TopLevelWindow> Titled(long pid, const std::string& title) {
    std::vector<TopLevelWindow> windows;
    for (const TopLevelWindow& window : WindowsOfProcess(pid)) {
        if (window.title == title) {
            windows.push_back(window);
        }
    }
    return windows;
}

std::string Describe(const std::vector<TopLevelWindow>& windows) {
    std::ostringstream text;
    for (const TopLevelWindow& window : windows) {
        text << "\n  " << window.id << " \"" << window.title << "\" " << window.width << "x"
             << window.height;
    }
    return windows.empty() ? std::string(" none") : text.str();
}

// Near the flat colour: what a preview of the image (or of its tamper map,
// with the marks in the two lowest bit planes) shows.
bool NearColour(long pixel) {
    if (pixel < 0) {
        return false;
    }
    for (int shift : {0, 8, 16}) {
        const long got = (pixel >> shift) & 0xff;
        const long want = (kColourRgb >> shift) & 0xff;
        if (got < want - 8 || got > want + 8) {
            return false;
        }
    }
    return true;
}

// The image stretched over the whole client area: its middle and corners.
bool ShowsTheImage(const TopLevelWindow& window) {
    const int right = window.width - 2;
    const int bottom = window.height - 2;
    for (int y : {1, window.height / 2, bottom}) {
        for (int x : {1, window.width / 2, right}) {
            if (!NearColour(WindowPixel(window.id, x, y))) {
                return false;
            }
        }
    }
    return true;
}

// Waits for the child's preview with this title, checks it, ends it with end
// and waits until it is gone. Just after showing a preview the image library
// may give it a new X window; input sent to the old one is lost, so it goes
// once more to the new one. check runs once, on the first sight of the window.
void EndPreview(
    Child& child, const std::string& title, const std::function<bool(unsigned long)>& end,
    const std::function<void()>& check = [] {}) {
    SCOPED_TRACE("the preview \"" + title + "\"");
    Clock::time_point deadline = Clock::now() + kStepTimeout;
    std::vector<TopLevelWindow> shown;
    while ((shown = Titled(child.pid(), title)).empty() || !ShowsTheImage(shown.front())) {
        if (!child.Running()) {
            FAIL() << "lumisign-cli ended without showing it (status " << child.Finish()
                   << "); its errors:\n"
                   << child.Err();
        }
        if (Clock::now() > deadline) {
            FAIL() << "not shown with the image in time; the program's windows:"
                   << Describe(WindowsOfProcess(child.pid()));
        }
        Pause();
    }
    check();

    deadline = Clock::now() + kStepTimeout;
    unsigned long sentTo = 0;
    while (!(shown = Titled(child.pid(), title)).empty()) {
        const TopLevelWindow& window = shown.front();
        if (window.id != sentTo) {
            // A real window that a user can see and hit: not a sliver, and
            // on the screen (run-on-xvfb's is 1280x1024).
            EXPECT_GE(window.width, 100);
            EXPECT_GE(window.height, 100);
            EXPECT_LE(window.width, 1280);
            EXPECT_LE(window.height, 1024);
            sentTo = end(window.id) ? window.id : 0;
        }
        if (!child.Running()) {
            // Its windows go with its connection; the caller checks how it ended.
            return;
        }
        if (Clock::now() > deadline) {
            FAIL() << "still shown after it was ended:" << Describe(shown);
        }
        Pause();
    }
}

// The process that shows the preview holds the tool's window module and
// OpenCV's window library, which the tool itself does not link.
void ExpectWindowLibrariesIn(const Child& child) {
    const std::string maps = ReadFileBytes("/proc/" + std::to_string(child.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_NE(maps.find("/lumisign-opencv-windows.so"), std::string::npos);
    EXPECT_NE(maps.find("libopencv_highgui"), std::string::npos);
}

bool HasLine(const std::string& printed, const std::string& line) {
    std::istringstream lines(printed);
    for (std::string each; std::getline(lines, each);) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

class CliPreviewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/display/run-on-xvfb";
        // A flat colour, so the previews can be told from an empty window.
        ASSERT_TRUE(cv::imwrite(input, cv::Mat(48, 64, CV_8UC3, kColourBgr)));
    }

    // The message read back by a plain detection, which shows nothing.
    void ExpectMessageIn(const std::string& image, const std::string& message) {
        Child detect(dir, "check", {"detect", image});
        EXPECT_EQ(detect.Finish(), 0) << detect.Err();
        EXPECT_TRUE(HasLine(detect.Out(), message)) << detect.Out();
    }

    TempDir dir;
    const std::string input = dir.file("in.bmp");
    const std::string output = dir.file("out.bmp");
};

TEST_F(CliPreviewTest, EmbedShowsBothImagesEndedByAKeyAndACloseRequest) {
    Child embed(dir, "embed", {"embed", input, output, "--text", "T", "--preview"});
    ASSERT_NO_FATAL_FAILURE(EndPreview(
        embed, kOriginal, [](unsigned long window) { return TypeKey(window, "a"); },
        [&embed] { ExpectWindowLibrariesIn(embed); }));
    // The image is saved once its preview has been seen.
    ASSERT_NO_FATAL_FAILURE(EndPreview(
        embed, kWatermarked, [](unsigned long window) { return SendCloseRequest(window); },
        [this] { EXPECT_FALSE(FileExists(output)); }));
    ASSERT_EQ(embed.Finish(), 0) << embed.Err();
    ExpectMessageIn(output, "T");
}

// The tamper map is the detection's preview, of a colour image too.
TEST_F(CliPreviewTest, DetectShowsTheTamperMapEndedByReturn) {
    Child embed(dir, "embed", {"embed", input, output, "--text", "T"});
    ASSERT_EQ(embed.Finish(), 0) << embed.Err();

    Child detect(dir, "detect", {"detect", output, "--preview"});
    ASSERT_NO_FATAL_FAILURE(EndPreview(
        detect, kWatermarked, [](unsigned long window) { return TypeKey(window, "Return"); },
        [&detect] { ExpectWindowLibrariesIn(detect); }));
    ASSERT_EQ(detect.Finish(), 0) << detect.Err();
    EXPECT_TRUE(HasLine(detect.Out(), "T")) << detect.Out();
}

// An image larger than the screen, under a whole-image cap far below its
// size: its previews are drawn band by band, shown shrunk, and still wait.
TEST_F(CliPreviewTest, ALargeImagesPreviewsOpenWithoutLoadingItWhole) {
    const std::string large = dir.file("large.bmp");
    ASSERT_TRUE(cv::imwrite(large, cv::Mat(1200, 2000, CV_8UC3, kColourBgr)));
    const std::vector<std::string> cap = {"LUMISIGN_MAX_PIXELS=1000"};
    Child embed(dir, "embed-large", {"embed", large, output, "--text", "T", "--preview"}, cap);
    ASSERT_NO_FATAL_FAILURE(
        EndPreview(embed, kOriginal, [](unsigned long window) { return TypeKey(window, "a"); }));
    ASSERT_NO_FATAL_FAILURE(EndPreview(
        embed, kWatermarked, [](unsigned long window) { return TypeKey(window, "b"); },
        [this] { EXPECT_FALSE(FileExists(output)); }));
    ASSERT_EQ(embed.Finish(), 0) << embed.Err();

    Child detect(dir, "detect-large", {"detect", output, "--preview"}, cap);
    ASSERT_NO_FATAL_FAILURE(EndPreview(
        detect, kWatermarked, [](unsigned long window) { return TypeKey(window, "Return"); }));
    ASSERT_EQ(detect.Finish(), 0) << detect.Err();
    EXPECT_TRUE(HasLine(detect.Out(), "T")) << detect.Out();
}

}  // namespace
}  // namespace lumisign::test
