// The report page as a browser shows it: headless Chromium renders the page
// that detect --report wrote, and the screenshot must show a colour band per
// image in the batch's order (or sorted by verdict), and in each overlay
// thumbnail the red tint on exactly the blocks the check found altered.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// The page's colours (request/batch_report.cpp), BGR.
const cv::Vec3b kAuthentic(60, 143, 26);
const cv::Vec3b kFindings(42, 32, 212);
const cv::Vec3b kFailed(110, 110, 110);
const cv::Vec3b kThumbBorder(255, 0, 255);
constexpr int kThumbBorderWidth = 3;

bool Close(const cv::Vec3b& a, const cv::Vec3b& b) {
    return std::abs(a[0] - b[0]) <= 4 && std::abs(a[1] - b[1]) <= 4 && std::abs(a[2] - b[2]) <= 4;
}

const char* BandName(const cv::Vec3b& pixel) {
    return Close(pixel, kAuthentic)  ? "authentic"
           : Close(pixel, kFindings) ? "findings"
           : Close(pixel, kFailed)   ? "failed"
                                     : nullptr;
}

// Runs the browser, which is not the code under test: the sanitizers'
// settings of the suite are not its own, and it gets a profile of its own.
// False with the reason in *why when it does not exit 0 within two minutes.
bool Screenshot(const std::string& url, const std::string& shot, const TempDir& dir,
                std::string* why) {
    const std::string log = dir.file("chromium.log");
    const std::vector<std::string> args = {LUMISIGN_CHROMIUM,
                                           "--headless",
                                           "--disable-gpu",
                                           "--no-sandbox",
                                           "--no-first-run",
                                           "--hide-scrollbars",
                                           "--force-device-scale-factor=1",
                                           "--force-color-profile=srgb",
                                           "--user-data-dir=" + dir.file("profile"),
                                           "--window-size=1000,900",
                                           "--screenshot=" + shot,
                                           url};
    const pid_t pid = fork();
    if (pid < 0) {
        *why = "fork failed";
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "LD_PRELOAD"}) {
            unsetenv(name);
        }
        setenv("HOME", dir.path().c_str(), 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            *why = "chromium did not finish in two minutes";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid, SIGKILL);  // helpers it may have left behind
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "chromium failed: " + ReadFileBytes(log);
        return false;
    }
    return true;
}

// A row of the page: its band's class and the rows of the screenshot it spans.
struct Row {
    std::string verdict;
    int top = 0;
    int bottom = 0;  // one past
};

// The bands, top to bottom, in the column where the first band pixel is.
std::vector<Row> Bands(const cv::Mat& shot) {
    int column = -1;
    for (int x = 0; x < shot.cols && column < 0; ++x) {
        for (int y = 0; y < shot.rows; ++y) {
            if (BandName(shot.at<cv::Vec3b>(y, x)) != nullptr) {
                column = x + 8;  // well inside the band
                break;
            }
        }
    }
    std::vector<Row> rows;
    if (column < 0) {
        return rows;
    }
    for (int y = 0; y < shot.rows; ++y) {
        const char* name = BandName(shot.at<cv::Vec3b>(y, column));
        if (name == nullptr) {
            continue;
        }
        if (rows.empty() || rows.back().bottom != y || rows.back().verdict != name) {
            rows.push_back({name, y, y + 1});
        } else {
            rows.back().bottom = y + 1;
        }
    }
    return rows;
}

// The thumbnail inside its border, within a row's rows; empty when none.
cv::Rect Thumbnail(const cv::Mat& shot, const Row& row) {
    int left = shot.cols, top = shot.rows, right = -1, bottom = -1;
    for (int y = row.top; y < row.bottom; ++y) {
        for (int x = 0; x < shot.cols; ++x) {
            if (Close(shot.at<cv::Vec3b>(y, x), kThumbBorder)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) {
        return cv::Rect();
    }
    return cv::Rect(left + kThumbBorderWidth, top + kThumbBorderWidth,
                    right - left + 1 - 2 * kThumbBorderWidth,
                    bottom - top + 1 - 2 * kThumbBorderWidth);
}

// A pixel of the overlay's red tint: red well above green and blue.
bool Tinted(const cv::Vec3b& pixel) {
    return pixel[2] > pixel[1] + 80 && pixel[2] > pixel[0] + 80;
}

class ReportBrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STRNE(LUMISIGN_CHROMIUM, "")
            << "no chromium: install it with scripts/install-deps (Debian package chromium)";
        ASSERT_EQ(mkdir(dir_.file("in").c_str(), 0755), 0);
        // A flat grey picture, so the tint alone is red; a patch of noise
        // over some blocks of the second image alters them.
        const cv::Mat grey(192, 256, CV_8UC3, cv::Scalar(128, 128, 128));
        ASSERT_TRUE(cv::imwrite(dir_.file("grey.bmp"), grey));
        for (const char* name : {"a-good.bmp", "b-altered.bmp"}) {
            ASSERT_EQ(RunCli({"embed", dir_.file("grey.bmp"), dir_.file("in/") + name, "--text",
                              "<i>rendered?</i>"})
                          .status,
                      0);
        }
        cv::Mat altered = cv::imread(dir_.file("in/b-altered.bmp"), cv::IMREAD_COLOR);
        // Grey noise: tinted, each of its pixels is red by half of 255 over the others.
        cv::Mat noise(32, 64, CV_8UC1);
        cv::RNG rng(31);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::Mat patch = altered(cv::Rect(64, 32, 64, 32));
        cv::cvtColor(noise, patch, cv::COLOR_GRAY2BGR);
        ASSERT_TRUE(cv::imwrite(dir_.file("in/b-altered.bmp"), altered));
        ASSERT_TRUE(WriteFileBytes(dir_.file("in/c-broken.bmp"), "BM broken"));

        const CliRun run = RunCli({"detect", dir_.file("in"), "--report", dir_.file("report")});
        ASSERT_EQ(run.status, 2) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 3u);
        const Json report = ParseReport(lines[1]);
        for (const Json& block : report["altered_blocks"].items) {
            altered_.insert(
                {static_cast<int>(block.items[0].number), static_cast<int>(block.items[1].number)});
        }
        ASSERT_GE(altered_.size(), 16u) << lines[1];
        overlay_ = cv::imread(dir_.file("report/b-altered.bmp.overlay.png"), cv::IMREAD_COLOR);
        ASSERT_FALSE(overlay_.empty());
    }

    cv::Mat Shot(const std::string& fragment) {
        const std::string shot = dir_.file("shot.png");
        std::string why;
        EXPECT_TRUE(
            Screenshot("file://" + dir_.file("report/index.html") + fragment, shot, dir_, &why))
            << why;
        return cv::imread(shot, cv::IMREAD_COLOR);
    }

    TempDir dir_;
    std::set<std::pair<int, int>> altered_;
    cv::Mat overlay_;
};

TEST_F(ReportBrowserTest, RowsInOrderAndTheTintOnTheAlteredBlocks) {
    const cv::Mat shot = Shot("");
    ASSERT_FALSE(shot.empty());
    const std::vector<Row> rows = Bands(shot);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].verdict, "authentic");
    EXPECT_EQ(rows[1].verdict, "findings");
    EXPECT_EQ(rows[2].verdict, "failed");
    EXPECT_TRUE(Thumbnail(shot, rows[2]).empty()) << "a failed image has no overlay";

    // The thumbnails: the overlay scaled to the page's width for them.
    const cv::Rect good = Thumbnail(shot, rows[0]);
    const cv::Rect thumb = Thumbnail(shot, rows[1]);
    ASSERT_FALSE(thumb.empty());
    EXPECT_EQ(thumb.width, 240);
    const double scale = static_cast<double>(thumb.width) / overlay_.cols;
    EXPECT_NEAR(thumb.height, overlay_.rows * scale, 1.5);
    int tinted = 0;
    for (int row = 0; row < 192 / 8; ++row) {
        for (int col = 0; col < 256 / 8; ++col) {
            // Each block's centre, where its outline never reaches.
            const cv::Point centre(thumb.x + static_cast<int>((col * 8 + 4) * scale),
                                   thumb.y + static_cast<int>((row * 8 + 4) * scale));
            const bool expected = altered_.count({row, col}) == 1;
            SCOPED_TRACE(testing::Message() << "block " << row << "," << col);
            EXPECT_EQ(Tinted(shot.at<cv::Vec3b>(centre)), expected) << shot.at<cv::Vec3b>(centre);
            tinted += expected ? 1 : 0;
            const cv::Point same(centre.x - thumb.x + good.x, centre.y - thumb.y + good.y);
            EXPECT_FALSE(Tinted(shot.at<cv::Vec3b>(same))) << "the authentic image's thumbnail";
        }
    }
    EXPECT_EQ(tinted, static_cast<int>(altered_.size()));
}

TEST_F(ReportBrowserTest, SortedByVerdictTheFailuresComeFirst) {
    const cv::Mat shot = Shot("#by-verdict");
    ASSERT_FALSE(shot.empty());
    const std::vector<Row> rows = Bands(shot);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].verdict, "failed");
    EXPECT_EQ(rows[1].verdict, "findings");
    EXPECT_EQ(rows[2].verdict, "authentic");
}

}  // namespace
}  // namespace lumisign::test
