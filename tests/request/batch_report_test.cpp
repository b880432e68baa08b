// The rules of a batch's pictures and report page: the names each image's
// pictures get, the colour class of every verdict, and user data in HTML.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "request/batch_items.h"
#include "request/batch_report.h"
#include "request/detect_marks.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

TEST(BatchPictureName, AddsItsKindToTheWholeNameAndRefusesNamesThatLeaveTheFolder) {
    const struct {
        const char* relative;
        const char* map;
        const char* overlay;
        const char* restore;
    } kCases[] = {
        {"photo.bmp", "photo.bmp.map.png", "photo.bmp.overlay.png", "photo.bmp"},
        // The extension stays in the name: a.bmp and a.png keep apart.
        {"a.png", "a.png.map.png", "a.png.overlay.png", "a.png"},
        {"sub/deep.TIF", "sub/deep.TIF.map.png", "sub/deep.TIF.overlay.png", "sub/deep.TIF"},
        {"with space #1.bmp", "with space #1.bmp.map.png", "with space #1.bmp.overlay.png",
         "with space #1.bmp"},
        {"", "", "", ""},
        {".", "", "", ""},
        {"..", "", "", ""},
        {"../x.bmp", "", "", ""},
        {"sub/../x.bmp", "", "", ""},
        {"/etc/x.bmp", "", "", ""},
        {"x.bmp/", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.relative);
        EXPECT_EQ(BatchPictureName(c.relative, BatchPicture::Map), c.map);
        EXPECT_EQ(BatchPictureName(c.relative, BatchPicture::Overlay), c.overlay);
        EXPECT_EQ(BatchPictureName(c.relative, BatchPicture::Restore), c.restore);
    }
}

TEST(VerdictClass, AuthenticAloneIsAuthenticAndEveryOtherCheckedVerdictAFinding) {
    const struct {
        Verdict verdict;
        VerdictClass expected;
    } kCases[] = {
        {Verdict::Authentic, VerdictClass::Authentic},
        {Verdict::Altered, VerdictClass::Findings},
        {Verdict::NoWatermark, VerdictClass::Findings},
        {Verdict::NeedsKey, VerdictClass::Findings},
        {Verdict::Unprotected, VerdictClass::Findings},
        {Verdict::ResizedOrCropped, VerdictClass::Findings},
        {Verdict::NoWatermarkForKey, VerdictClass::Findings},
        {Verdict::NotChecked, VerdictClass::Failed},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(ClassOf(c.verdict), c.expected) << static_cast<int>(c.verdict);
    }
    EXPECT_STREQ(VerdictClassName(VerdictClass::Authentic), "authentic");
    EXPECT_STREQ(VerdictClassName(VerdictClass::Findings), "findings");
    EXPECT_STREQ(VerdictClassName(VerdictClass::Failed), "failed");
}

TEST(HtmlText, NoByteOfUserDataOpensMarkupOrLeavesThePageInvalid) {
    const struct {
        std::string in;
        std::string out;
    } kCases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"\" onload='x'", "&quot; onload=&#39;x&#39;"},
        {"水印 ok", "水印 ok"},
        {"line\nnext\ttab", "line\nnext\ttab"},
        {std::string("nul\0bel\a", 8), "nul\\x00bel\\x07"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"c1\xc2\x85", "c1\\xC2\\x85"},
        {"gb \xb0\xa1", "gb \\xB0\\xA1"},     // GB18030 bytes that are not UTF-8
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate's bytes
        {"&amp;", "&amp;amp;"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(HtmlText(c.in), c.out) << c.in;
    }
}

TEST(UrlPath, EncodesEveryByteButTheUnreservedAndTheSlashes) {
    EXPECT_EQ(UrlPath("sub/a-b_c.~1.png"), "sub/a-b_c.~1.png");
    EXPECT_EQ(UrlPath("with space #1?.bmp"), "with%20space%20%231%3F.bmp");
    EXPECT_EQ(UrlPath("100%.png"), "100%25.png");
    EXPECT_EQ(UrlPath("\"><x"), "%22%3E%3Cx");
    EXPECT_EQ(UrlPath("\xff水"), "%FF%E6%B0%B4");
    EXPECT_EQ(UrlPath("c:x"), "c%3Ax");  // never a scheme
}

DetectOutcome Checked(Verdict verdict, SchemeKind scheme = SchemeKind::Default) {
    DetectOutcome outcome;
    outcome.result = 2;
    outcome.verdict = verdict;
    outcome.exit = ExitClassOf(verdict);
    outcome.scheme = scheme;
    outcome.messageText = "msg";
    return outcome;
}

TEST(ReportRow, AKeyedMessageIsShownOnlyWhenItsTagHoldsAndAFailureSaysWhy) {
    const ReportRow plain = ReportRowOf("a.bmp", "a.bmp.overlay.png", Checked(Verdict::Authentic));
    EXPECT_EQ(plain.verdict, "authentic");
    EXPECT_EQ(plain.verdictClass, VerdictClass::Authentic);
    EXPECT_EQ(plain.message, "msg");
    EXPECT_EQ(plain.scheme, "default");

    DetectOutcome keyed = Checked(Verdict::Altered, SchemeKind::Keyed);
    keyed.verdictDetail = "message is not authentic";
    EXPECT_EQ(ReportRowOf("k.png", "", keyed).message, "");
    keyed.messageAuthentic = true;
    EXPECT_EQ(ReportRowOf("k.png", "", keyed).message, "msg");
    EXPECT_EQ(ReportRowOf("k.png", "", keyed).detail, "message is not authentic");

    // A failure after the check (an overlay that could not be written) is
    // a failure, whatever the verdict was.
    DetectOutcome failed = Checked(Verdict::Authentic);
    failed.exit = ExitClass::Error;
    failed.error = ErrorCode::OverlaySave;
    failed.fault.Record("cannot write 'o.png': no space left on device");
    failed.fault.Record("second line");
    const ReportRow row = ReportRowOf("a.bmp", "", failed);
    EXPECT_EQ(row.verdictClass, VerdictClass::Failed);
    EXPECT_EQ(row.verdict, "failed");
    EXPECT_EQ(row.detail, "cannot write 'o.png': no space left on device");
    failed.fault = Fault();
    EXPECT_EQ(ReportRowOf("a.bmp", "", failed).detail, "the overlay cannot be written");
}

TEST(ReportPage, ARowAnImageInOrderWithItsClassAndEveryTextEscaped) {
    std::vector<ReportRow> rows;
    rows.push_back(ReportRowOf("in/a b.bmp", "a b.bmp.overlay.png", Checked(Verdict::Authentic)));
    DetectOutcome altered = Checked(Verdict::Altered);
    altered.messageText = "</td><script>alert(1)</script>";
    altered.verdictDetail = "4 blocks altered";
    rows.push_back(ReportRowOf("in/<b>.bmp", "<b>.bmp.overlay.png", altered));
    rows.push_back(FailedReportRow("in/broken.bmp", SchemeKind::Keyed, "cannot read 'x' & y"));
    const std::string page = ReportPage(rows);

    const std::size_t first = page.find("<tr class=\"authentic\" data-rank=\"2\" data-order=\"0\"");
    const std::size_t second = page.find("<tr class=\"findings\" data-rank=\"1\" data-order=\"1\"");
    const std::size_t third = page.find("<tr class=\"failed\" data-rank=\"0\" data-order=\"2\"");
    ASSERT_NE(first, std::string::npos) << page;
    ASSERT_NE(second, std::string::npos) << page;
    ASSERT_NE(third, std::string::npos) << page;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(page.find("3 images: 1 authentic, 1 with findings, 1 failed"), std::string::npos);

    EXPECT_NE(page.find("src=\"a%20b.bmp.overlay.png\""), std::string::npos);
    EXPECT_NE(page.find("src=\"%3Cb%3E.bmp.overlay.png\""), std::string::npos);
    EXPECT_NE(page.find("&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("in/&lt;b&gt;.bmp"), std::string::npos);
    EXPECT_NE(page.find("cannot read &#39;x&#39; &amp; y"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
    // One script, the page's own; nothing from elsewhere.
    EXPECT_EQ(page.find("<script"), page.rfind("<script"));
    EXPECT_EQ(page.find("<script src"), std::string::npos);
    EXPECT_EQ(page.find("://"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    // The failed row has no picture to show.
    EXPECT_NE(page.find("no overlay", third), std::string::npos);
}

BatchItem Item(const std::string& path, const std::string& relative) {
    BatchItem item;
    item.path = path;
    item.relative = relative;
    return item;
}

TEST(AssignPictures, EachImageGetsItsFilesAndNoneLandsOnAnImageOrAnotherImagesFile) {
    std::vector<BatchItem> items = {
        Item("in/a.bmp", "a.bmp"),    Item("in/sub/b.png", "sub/b.png"),
        Item("other/a.bmp", "a.bmp"),  // the same name from a second folder
        Item("x.bmp/", ""),            // no name a file can have
        Item("out/c.bmp", "c.bmp"),    // an image in the restore folder
        Item("in/c.bmp", "c.bmp"),     // whose restored copy would replace it
    };
    items[1].error = "refused before";
    BatchPictureFolders folders;
    folders.map = "maps";
    folders.overlay = "maps";
    folders.restore = "out";
    AssignPictures(&items, folders);

    EXPECT_EQ(items[0].mapFile, "maps/a.bmp.map.png");
    EXPECT_EQ(items[0].overlayFile, "maps/a.bmp.overlay.png");
    EXPECT_EQ(items[0].restoreFile, "out/a.bmp");
    EXPECT_EQ(items[1].error, "refused before");
    EXPECT_EQ(items[1].mapFile, "");
    EXPECT_EQ(items[2].errorCode, ErrorCode::Refused);
    EXPECT_NE(items[2].error.find("it is a picture of 'in/a.bmp' as well"), std::string::npos)
        << items[2].error;
    EXPECT_EQ(items[2].mapFile, "");
    EXPECT_NE(items[3].error.find("cannot name the pictures of 'x.bmp/'"), std::string::npos);
    EXPECT_NE(items[4].error.find("refusing to write 'out/c.bmp': it is the image 'out/c.bmp'"),
              std::string::npos)
        << items[4].error;
    EXPECT_NE(items[5].error.find("it is the image 'out/c.bmp' of this batch"), std::string::npos)
        << items[5].error;

    // No folder asked for: no picture, no refusal for shared names.
    std::vector<BatchItem> plain = {Item("in/a.bmp", "a.bmp"), Item("other/a.bmp", "a.bmp")};
    AssignPictures(&plain, BatchPictureFolders());
    EXPECT_EQ(plain[1].error, "");
    EXPECT_EQ(plain[1].mapFile + plain[1].overlayFile + plain[1].restoreFile, "");
}

TEST(CollectBatch, NamesEveryItemBelowItsFolderOrByItsFileName) {
    test::TempDir dir;
    ASSERT_EQ(system(("mkdir -p '" + dir.file("f/sub") + "'").c_str()), 0);
    std::ofstream(dir.file("f/sub/x.png")) << "x";
    std::ofstream(dir.file("y.bmp")) << "x";
    const std::vector<BatchItem> items = CollectBatch({dir.file("f"), dir.file("y.bmp")}, true, "");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].relative, "sub/x.png");
    EXPECT_EQ(items[1].relative, "y.bmp");
}

DetectOutcome Grid(int width, int height, int blockRows, int blockCols) {
    DetectOutcome outcome = Checked(Verdict::Altered);
    outcome.verified = true;
    outcome.blocksListed = true;
    outcome.imageWidth = width;
    outcome.imageHeight = height;
    outcome.blockRows = blockRows;
    outcome.blockCols = blockCols;
    return outcome;
}

TEST(DetectMarks, RestoredBlocksAreNamedInTheSignedGridAndOnlyAlteredOnesCount) {
    DetectOutcome outcome = Grid(40, 24, 3, 5);
    outcome.altered = {{0, 1}, {2, 4}};
    outcome.firstBlockRow = 10;
    outcome.firstBlockCol = 20;
    outcome.restored = {{12, 24}, {10, 20}, {99, 99}};  // (2,4); (0,0) passes; off the grid
    const std::vector<BlockMark> marks = BlockMarks(outcome);
    ASSERT_EQ(marks.size(), 15U);
    for (std::size_t n = 0; n < marks.size(); ++n) {
        const BlockMark expected = n == 1    ? BlockMark::kAltered
                                   : n == 14 ? BlockMark::kRestored
                                             : BlockMark::kPasses;
        EXPECT_EQ(marks[n], expected) << n;
    }
    outcome.blocksListed = false;
    EXPECT_TRUE(BlockMarks(outcome).empty());
}

TEST(DetectMarks, TheDefaultSchemeVouchesForItsFullBlocksAloneAndNothingWhenNoneIsListed) {
    DetectOutcome outcome = Grid(21, 19, 2, 2);  // 5 columns and 3 rows outside the blocks
    for (const int top : {0, 8, 15, 18}) {
        const int rows = 19 - top;
        const cv::Mat band = UnverifiedRows(outcome, top, rows);
        ASSERT_EQ(band.size(), cv::Size(21, rows));
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < 21; ++x) {
                const bool outside = x >= 16 || top + y >= 16;
                EXPECT_EQ(band.at<unsigned char>(y, x), outside ? 255 : 0) << x << "," << top + y;
            }
        }
    }
    EXPECT_EQ(cv::countNonZero(UnverifiedRows(Grid(7, 7, 0, 0), 0, 7)), 49);
    outcome.blocksListed = false;  // never watermarked: nothing vouches for any pixel
    EXPECT_EQ(cv::countNonZero(UnverifiedRows(outcome, 4, 10)), 210);
}

}  // namespace
}  // namespace lumisign
