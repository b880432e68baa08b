// detect --overlay: the picture as it is, altered blocks tinted and outlined,
// restored ones outlined apart, unverified pixels hatched, a legend below;
// in both schemes, band by band or from a whole load, and its refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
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

const cv::Vec3b kHatch(255, 96, 0);
const cv::Vec3b kAlteredEdge(0, 255, 255);
const cv::Vec3b kRestoredEdge(255, 255, 0);
const cv::Vec3b kBackground(48, 48, 48);
constexpr int kLegendWidth = 480;
constexpr int kLegendRows = 84;

// Where the hatching's lines run: every sixth diagonal, two pixels wide.
bool OnHatchLine(int x, int y) {
    return (x + y % 6) % 6 < 2;
}

cv::Vec3b Tinted(const cv::Vec3b& pixel) {
    return cv::Vec3b(static_cast<unsigned char>(pixel[0] / 2.0 + 0.5),
                     static_cast<unsigned char>(pixel[1] / 2.0 + 0.5),
                     static_cast<unsigned char>((pixel[2] + 255) / 2.0 + 0.5));
}

bool Near(const cv::Vec3b& a, const cv::Vec3b& b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > 1) {
            return false;
        }
    }
    return true;
}

class CliOverlayTest : public testing::Test {
  protected:
    // A watermarked textured picture with one block's high bits flipped.
    std::string Tampered(int width, int height, const cv::Rect& block) {
        const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3, width, height);
        const std::string marked = dir_.file("marked.bmp");
        EXPECT_EQ(RunCli({"embed", source, marked, "--text", "overlay"}).status, 0);
        cv::Mat image = cv::imread(marked, cv::IMREAD_UNCHANGED);
        cv::Mat area = image(block);
        cv::bitwise_xor(area, cv::Scalar::all(0x80), area);
        EXPECT_TRUE(cv::imwrite(dir_.file("tampered.bmp"), image));
        return dir_.file("tampered.bmp");
    }

    TempDir dir_;
};

// The default scheme: every pixel of a passing block is the picture's own,
// the altered block is tinted inside a yellow edge, the strips outside the
// full blocks are hatched, and the legend sits below a picture padded to
// the legend's width.
TEST_F(CliOverlayTest, DefaultSchemeMarksTheAlteredBlockAndHatchesTheStrips) {
    const cv::Rect altered(24, 16, 8, 8);  // block row 2, column 3
    const std::string image = Tampered(70, 50, altered);
    const std::string overlay = dir_.file("o.png");
    const CliRun run = RunCli({"detect", image, "--overlay", overlay});
    EXPECT_EQ(run.status, 1) << run.err;
    const cv::Mat in = cv::imread(image, cv::IMREAD_COLOR);
    const cv::Mat out = cv::imread(overlay, cv::IMREAD_COLOR);
    ASSERT_EQ(out.size(), cv::Size(kLegendWidth, 50 + kLegendRows));
    int hatched = 0;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < kLegendWidth; ++x) {
            const cv::Vec3b got = out.at<cv::Vec3b>(y, x);
            SCOPED_TRACE(testing::Message() << x << "," << y);
            if (x >= 70) {
                ASSERT_EQ(got, kBackground);
            } else if (x >= 64 || y >= 48) {
                const cv::Vec3b expected = OnHatchLine(x, y) ? kHatch : in.at<cv::Vec3b>(y, x);
                hatched += got == kHatch ? 1 : 0;
                ASSERT_EQ(got, expected);
            } else if (altered.contains(cv::Point(x, y))) {
                const bool edge = x < 26 || x >= 30 || y < 18 || y >= 22;
                if (edge) {
                    ASSERT_EQ(got, kAlteredEdge);
                } else {
                    ASSERT_TRUE(Near(got, Tinted(in.at<cv::Vec3b>(y, x))))
                        << got << " against " << in.at<cv::Vec3b>(y, x);
                }
            } else {
                ASSERT_EQ(got, in.at<cv::Vec3b>(y, x));
            }
        }
    }
    EXPECT_GT(hatched, 100);
    // The legend: text and swatches on its background.
    const cv::Mat legend = out.rowRange(50, out.rows);
    const cv::Mat bright = legend.reshape(1) > 200;
    EXPECT_GT(cv::countNonZero(bright), 300);
}

// An untouched watermarked grey image: the overlay is the picture itself,
// nothing tinted or hatched where every pixel lies in a checked block.
TEST_F(CliOverlayTest, AnAuthenticImageIsShownAsItIs) {
    const std::string source = MakeTexturedImage(dir_.file("grey.bmp"), 1, 64, 48);
    const std::string marked = dir_.file("marked.png");
    ASSERT_EQ(RunCli({"embed", source, marked, "--text", "x"}).status, 0);
    const CliRun run = RunCli({"detect", marked, "--overlay", dir_.file("o.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    const cv::Mat in = cv::imread(marked, cv::IMREAD_COLOR);
    const cv::Mat out = cv::imread(dir_.file("o.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(out.size(), cv::Size(kLegendWidth, 48 + kLegendRows));
    const cv::Mat differs = out(cv::Rect(0, 0, 64, 48)) != in;
    EXPECT_EQ(cv::countNonZero(differs.reshape(1)), 0);
}

// The keyed scheme on a crop: what the check could not vouch for (the band
// cut into the blocks at the top and left) is hatched exactly where the map
// paints it blue, and nothing else is.
TEST_F(CliOverlayTest, KeyedCropIsHatchedWhereTheMapSaysNothingVerified) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const std::string source = MakeTexturedImage(dir_.file("source.bmp"), 3, 96, 80);
    const std::string marked = dir_.file("marked.png");
    ASSERT_EQ(RunCli({"embed", source, marked, "--text", "keyed", "--key", key}).status, 0);
    const cv::Mat whole = cv::imread(marked, cv::IMREAD_COLOR);
    const std::string cropped = dir_.file("cropped.png");
    ASSERT_TRUE(cv::imwrite(cropped, whole(cv::Rect(3, 5, 90, 72)).clone()));
    const CliRun run = RunCli({"detect", cropped, "--key", key, "--overlay", dir_.file("o.png"),
                               "--map", dir_.file("m.png"), "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(ParseReport(run.out)["verdict"].text, "resized_or_cropped");
    const cv::Mat in = cv::imread(cropped, cv::IMREAD_COLOR);
    const cv::Mat out = cv::imread(dir_.file("o.png"), cv::IMREAD_COLOR);
    const cv::Mat map = cv::imread(dir_.file("m.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(out.size(), cv::Size(kLegendWidth, 72 + kLegendRows));
    int unverified = 0;
    for (int y = 0; y < 72; ++y) {
        for (int x = 0; x < 90; ++x) {
            const bool blue = map.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 0, 0);
            unverified += blue ? 1 : 0;
            const cv::Vec3b expected = blue && OnHatchLine(x, y) ? kHatch : in.at<cv::Vec3b>(y, x);
            ASSERT_EQ(out.at<cv::Vec3b>(y, x), expected) << x << "," << y;
        }
    }
    EXPECT_GE(unverified, 5 * 90 + 3 * 67);  // at least the two bands the crop cut
}

// With --restore, the blocks that were rebuilt are outlined cyan on the
// picture as it is (not the restored one), and the legend names them.
TEST_F(CliOverlayTest, RestoredBlocksGetTheirOwnOutline) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const cv::Mat photo =
        cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/smarties.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    ASSERT_TRUE(cv::imwrite(dir_.file("in.png"), photo));
    const std::string marked = dir_.file("marked.png");
    ASSERT_EQ(
        RunCli({"embed", dir_.file("in.png"), marked, "--text", "r", "--key", key, "--recover"})
            .status,
        0);
    cv::Mat altered = cv::imread(marked, cv::IMREAD_COLOR);
    const cv::Rect patch(80, 64, 16, 16);  // blocks (8..9, 10..11)
    altered(patch).setTo(cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(dir_.file("altered.png"), altered));
    const CliRun run =
        RunCli({"detect", dir_.file("altered.png"), "--key", key, "--restore",
                dir_.file("restored.png"), "--overlay", dir_.file("o.png"), "--json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(ParseReport(run.out)["restored_blocks"].items.size(), 4u);
    const cv::Mat out = cv::imread(dir_.file("o.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(out.empty());
    // The region's outer edge is cyan; inside, the patch's colour tinted.
    EXPECT_EQ(out.at<cv::Vec3b>(64, 80), kRestoredEdge);
    EXPECT_EQ(out.at<cv::Vec3b>(79, 95), kRestoredEdge);
    EXPECT_TRUE(Near(out.at<cv::Vec3b>(72, 88), Tinted(cv::Vec3b(10, 200, 30))))
        << out.at<cv::Vec3b>(72, 88);
    EXPECT_EQ(out.at<cv::Vec3b>(60, 80), altered.at<cv::Vec3b>(60, 80));
    // Without --restore the same blocks are merely altered.
    ASSERT_EQ(
        RunCli({"detect", dir_.file("altered.png"), "--key", key, "--overlay", dir_.file("p.png")})
            .status,
        1);
    const cv::Mat plain = cv::imread(dir_.file("p.png"), cv::IMREAD_COLOR);
    EXPECT_EQ(plain.at<cv::Vec3b>(64, 80), kAlteredEdge);
}

// The restore reads the image band by band, so the cap on images loaded
// whole does not bind it.
TEST_F(CliOverlayTest, RestoringReadsTheImageBandByBand) {
    const std::string key = dir_.file("k.key");
    ASSERT_EQ(RunCli({"keygen", key}).status, 0);
    const cv::Mat photo =
        cv::imread(std::string(LUMISIGN_CORPUS_DIR) + "/photos/smarties.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty());
    ASSERT_TRUE(cv::imwrite(dir_.file("in.bmp"), photo));
    const std::string marked = dir_.file("marked.bmp");
    ASSERT_EQ(
        RunCli({"embed", dir_.file("in.bmp"), marked, "--text", "r", "--key", key, "--recover"})
            .status,
        0);
    cv::Mat altered = cv::imread(marked, cv::IMREAD_COLOR);
    altered(cv::Rect(80, 64, 40, 24)).setTo(cv::Scalar(10, 200, 30));
    ASSERT_TRUE(cv::imwrite(dir_.file("altered.bmp"), altered));
    Limits limits;
    limits.env = {{"LUMISIGN_MAX_PIXELS", "4096"}};
    const BoundedRun capped = RunCliBounded({"detect", dir_.file("altered.bmp"), "--key", key,
                                             "--restore", dir_.file("bands.bmp"), "--json"},
                                            limits);
    ASSERT_EQ(capped.status, 1) << capped.err;
    EXPECT_EQ(ParseReport(capped.out)["restored_blocks"].items.size(), 15u);
    // Every rebuilt pixel lies in the blocks changed; the rest is as it was.
    const cv::Mat restored = cv::imread(dir_.file("bands.bmp"), cv::IMREAD_COLOR);
    ASSERT_EQ(restored.size(), altered.size());
    cv::Mat changed;
    cv::compare(restored, altered, changed, cv::CMP_NE);
    cv::Mat outside = changed.reshape(1).clone();
    const cv::Rect patch(80 * 3, 64, 40 * 3, 24);
    outside(patch).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
    EXPECT_GT(cv::countNonZero(changed.reshape(1)(patch)), 40 * 24);
}

// An image loaded whole (a JPEG, which no band reader reads) that carries
// no watermark: the overlay is drawn all the same, and all of it is hatched.
TEST_F(CliOverlayTest, AnImageWithNothingToCheckIsHatchedAllOver) {
    cv::Mat photo(40, 48, CV_8UC3, cv::Scalar(30, 140, 220));
    ASSERT_TRUE(cv::imwrite(dir_.file("photo.jpg"), photo));
    const CliRun run = RunCli({"detect", dir_.file("photo.jpg"), "--overlay", dir_.file("o.png")});
    EXPECT_EQ(run.status, 1) << run.err;
    const cv::Mat in = cv::imread(dir_.file("photo.jpg"), cv::IMREAD_COLOR);
    const cv::Mat out = cv::imread(dir_.file("o.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(out.size(), cv::Size(kLegendWidth, 40 + kLegendRows));
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 48; ++x) {
            ASSERT_EQ(out.at<cv::Vec3b>(y, x), OnHatchLine(x, y) ? kHatch : in.at<cv::Vec3b>(y, x))
                << x << "," << y;
        }
    }
}

// Outputs that cannot be the overlay are refused before anything is read;
// one that fails to be written is an error of its own. Nothing is left.
TEST_F(CliOverlayTest, RefusalsAndFailures) {
    const std::string image = Tampered(64, 48, cv::Rect(0, 0, 8, 8));
    ASSERT_EQ(mkdir(dir_.file("folder").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string overlay;
        std::vector<std::string> more;
        const char* errorCode;
        const char* says;
    } cases[] = {
        {"TheImage", image, {}, "refused", "refusing to write the overlay"},
        {"TheMap",
         dir_.file("m.png"),
         {"--map", dir_.file("m.png")},
         "refused",
         "it is the tamper map"},
        {"AFolder", dir_.file("folder"), {}, "overlay_save", "it is a folder"},
        {"NoWriter", dir_.file("o.xyz"), {}, "overlay_save", "names no image format"},
        {"MissingFolder", dir_.file("none/o.png"), {}, "overlay_save", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"detect", image, "--overlay", c.overlay, "--json"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(ParseReport(run.out)["error_code"].text, c.errorCode);
        EXPECT_TRUE(HasText(run.err, c.says));
    }
    EXPECT_FALSE(FileExists(dir_.file("o.xyz")));
    EXPECT_FALSE(FileExists(dir_.file("m.png")));
    // An image that cannot be read gets no overlay.
    const CliRun missing =
        RunCli({"detect", dir_.file("nothing.bmp"), "--overlay", dir_.file("o.png"), "--json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(ParseReport(missing.out)["error_code"].text, "cannot_open");
    EXPECT_FALSE(FileExists(dir_.file("o.png")));
}

}  // namespace
}  // namespace lumisign::test
