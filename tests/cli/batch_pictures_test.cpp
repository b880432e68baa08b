// A batch's pictures: --map, --overlay and --restore name folders that get
// one file an image, named after the image; --report writes a page with a
// row per image and the overlays beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

namespace fs = std::filesystem;

// Every regular file below folder, by its path below it.
std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return files;
}

class CliBatchPicturesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(dir_.file("in").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(dir_.file("in/sub").c_str(), 0755), 0);
        good_ = Embedded("in/good.bmp", "<script>alert(1)</script>");
        deep_ = Embedded("in/sub/deep.png", "deep");
        altered_ = Embedded("in/altered.bmp", "altered");
        cv::Mat image = cv::imread(altered_, cv::IMREAD_UNCHANGED);
        cv::Mat block = image(cv::Rect(16, 8, 8, 8));  // block row 1, column 2
        cv::bitwise_xor(block, cv::Scalar::all(0x80), block);
        ASSERT_TRUE(cv::imwrite(altered_, image));
        ASSERT_TRUE(WriteFileBytes(dir_.file("in/broken.bmp"), "BM not really an image"));
    }

    std::string Embedded(const std::string& name, const std::string& text) {
        const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3);
        const CliRun run = RunCli({"embed", source, dir_.file(name), "--text", text});
        EXPECT_EQ(run.status, 0) << run.err;
        return dir_.file(name);
    }

    TempDir dir_;
    std::string good_, deep_, altered_;
};

TEST_F(CliBatchPicturesTest, MapsAndOverlaysGoIntoTheirFoldersOneAnImage) {
    const std::string maps = dir_.file("maps");
    const std::string overlays = dir_.file("out/overlays");  // made with its parents
    const CliRun run =
        RunCli({"detect", "--recursive", dir_.file("in"), "--map", maps, "--overlay", overlays});
    EXPECT_EQ(run.status, 2) << run.err;  // the broken file
    EXPECT_TRUE(HasText(run.err, "4 images: 2 authentic, 1 with findings, 1 failed"));
    EXPECT_EQ(FilesBelow(maps), (std::set<std::string>{"altered.bmp.map.png", "good.bmp.map.png",
                                                       "sub/deep.png.map.png"}));
    EXPECT_EQ(FilesBelow(overlays),
              (std::set<std::string>{"altered.bmp.overlay.png", "good.bmp.overlay.png",
                                     "sub/deep.png.overlay.png"}));
    // Each picture is its own image's: the altered block is marked in the
    // altered image's map and overlay alone.
    const cv::Mat map = cv::imread(maps + "/altered.bmp.map.png", cv::IMREAD_COLOR);
    EXPECT_EQ(map.at<cv::Vec3b>(12, 20), cv::Vec3b(0, 0, 255));
    const cv::Mat goodMap = cv::imread(maps + "/good.bmp.map.png", cv::IMREAD_COLOR);
    EXPECT_NE(goodMap.at<cv::Vec3b>(12, 20), cv::Vec3b(0, 0, 255));
    const cv::Mat overlay = cv::imread(overlays + "/altered.bmp.overlay.png", cv::IMREAD_COLOR);
    EXPECT_EQ(overlay.at<cv::Vec3b>(8, 16), cv::Vec3b(0, 255, 255));
    const cv::Mat picture = cv::imread(altered_, cv::IMREAD_COLOR);
    EXPECT_EQ(overlay.at<cv::Vec3b>(30, 40), picture.at<cv::Vec3b>(30, 40));
}

TEST_F(CliBatchPicturesTest, PicturesThatWouldCollideOrReplaceAnImageAreRefused) {
    // The same name from two folders: the second image is refused, the first's written.
    ASSERT_EQ(mkdir(dir_.file("other").c_str(), 0755), 0);
    const std::string twin = dir_.file("other/good.bmp");
    fs::copy_file(good_, twin);
    const CliRun twins = RunCli({"detect", good_, twin, "--overlay", dir_.file("o")});
    EXPECT_EQ(twins.status, 2);
    EXPECT_TRUE(HasText(twins.err, "it is a picture of '" + good_ + "' as well"));
    EXPECT_EQ(FilesBelow(dir_.file("o")), (std::set<std::string>{"good.bmp.overlay.png"}));
    const std::vector<std::string> lines = Lines(twins.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(ParseReport(lines[1])["error_code"].text, "refused");

    // Restored copies written into the images' own folder would replace them.
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const std::string before = ReadFileBytes(good_);
    const CliRun over =
        RunCli({"detect", dir_.file("in"), "--key", key, "--restore", dir_.file("in")});
    EXPECT_EQ(over.status, 2);
    EXPECT_TRUE(HasText(over.err, "refusing to write '" + good_ + "': it is the image"));
    EXPECT_EQ(ReadFileBytes(good_), before);
}

TEST_F(CliBatchPicturesTest, RestoredCopiesKeepTheirNames) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    ASSERT_EQ(mkdir(dir_.file("keyed").c_str(), 0755), 0);
    const cv::Mat photo =
        cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/smarties.png", cv::IMREAD_COLOR);
    ASSERT_TRUE(cv::imwrite(dir_.file("photo.png"), photo));
    for (const char* name : {"a.png", "b.tif"}) {
        ASSERT_EQ(RunCli({"embed", dir_.file("photo.png"), dir_.file("keyed/") + name, "--text",
                          "r", "--key", key, "--recover"})
                      .status,
                  0);
    }
    cv::Mat altered = cv::imread(dir_.file("keyed/b.tif"), cv::IMREAD_COLOR);
    altered(cv::Rect(80, 64, 16, 16)).setTo(cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(dir_.file("keyed/b.tif"), altered));
    const std::string out = dir_.file("restored");
    const CliRun run = RunCli({"detect", dir_.file("keyed"), "--key", key, "--restore", out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(FilesBelow(out), (std::set<std::string>{"a.png", "b.tif"}));
    // Rebuilt where it was altered, the other as it was.
    const cv::Mat restored = cv::imread(out + "/b.tif", cv::IMREAD_COLOR);
    EXPECT_NE(restored.at<cv::Vec3b>(72, 88), cv::Vec3b(10, 200, 30));
    const cv::Mat untouched = cv::imread(out + "/a.png", cv::IMREAD_COLOR);
    const cv::Mat signedA = cv::imread(dir_.file("keyed/a.png"), cv::IMREAD_COLOR);
    const cv::Mat differs = untouched != signedA;
    EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
}

TEST_F(CliBatchPicturesTest, TheReportHasARowAnImageAndItsOverlaysBesideIt) {
    const std::string report = dir_.file("report");
    const CliRun run = RunCli({"detect", "--recursive", dir_.file("in"), "--report", report});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(FilesBelow(report),
              (std::set<std::string>{"index.html", "altered.bmp.overlay.png",
                                     "good.bmp.overlay.png", "sub/deep.png.overlay.png"}));
    const std::string page = ReadFileBytes(report + "/index.html");
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr class="); at != std::string::npos;
         at = page.find("<tr class=", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 4u);
    EXPECT_TRUE(HasText(page, "<tr class=\"findings\""));
    EXPECT_TRUE(HasText(page, "<tr class=\"failed\""));
    EXPECT_TRUE(HasText(page, "src=\"sub/deep.png.overlay.png\""));
    EXPECT_TRUE(HasText(page, "&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    // A report of one image is a batch of one.
    const CliRun one = RunCli({"detect", good_, "--report", dir_.file("one")});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(FilesBelow(dir_.file("one")),
              (std::set<std::string>{"index.html", "good.bmp.overlay.png"}));
    // An image refused before its check has a failed row with the reason:
    // here its overlay's name is the key file's.
    ASSERT_EQ(mkdir(dir_.file("keyed").c_str(), 0755), 0);
    const std::string key = dir_.file("keyed/good.bmp.overlay.png");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const CliRun refused = RunCli({"detect", good_, "--key", key, "--report", dir_.file("keyed")});
    EXPECT_EQ(refused.status, 2);
    const std::string refusedPage = ReadFileBytes(dir_.file("keyed/index.html"));
    EXPECT_TRUE(HasText(refusedPage, "<tr class=\"failed\""));
    EXPECT_TRUE(HasText(
        refusedPage, "refusing to write the overlay to &#39;" + key + "&#39;: it is the key file"));
    // A report folder that is a file is refused before any image.
    ASSERT_TRUE(WriteFileBytes(dir_.file("file"), "x"));
    const CliRun file = RunCli({"detect", good_, "--report", dir_.file("file")});
    EXPECT_EQ(file.status, 2);
    EXPECT_EQ(file.out, "");
    EXPECT_EQ(ReadFileBytes(dir_.file("file")), "x");
}

}  // namespace
}  // namespace lumisign::test
