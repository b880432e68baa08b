// Nothing is lost on the way: an image whose content a watermarked copy
// cannot carry whole (more pages or frames, CMYK and other colour models,
// extra samples, alpha where the output or the scheme cannot keep it, 16-bit
// samples) is refused in both schemes and into every output format, with one
// line naming the reason and the folder exactly as it was; alpha that PNG and
// TIFF outputs can hold comes out byte for byte.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "image/lossy_files.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// The whole content of a key file: the header line and 64 hex digits, each ended by a newline.
// SetUp() writes it byte for byte.
constexpr char kKeyText[] =
    "lumisign-key v1\n00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n";

// Every file in the folder with its bytes.
std::map<std::string, std::string> Snapshot(const TempDir& dir) {
    // Keyed by bare file name, so two snapshots of the same folder can be compared with ==: a file
    // added, removed or changed in between makes the maps differ. The iterator's order doesn't
    // matter, as the map sorts.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    return files;
}

// Splits at newlines and drops empty lines, so a blank line or the final newline doesn't add to
// the count that ExpectOneReason() checks.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Standard error holds the outcome in the dialog's words and one line with
// the reason, naming the input; nothing that contradicts it.
void ExpectOneReason(const std::string& err, const std::string& input, const std::string& reason) {
    // The total is checked as well as the match, so a third line fails the test even if it has
    // nothing to do with the reason.
    const std::vector<std::string> lines = Lines(err);
    EXPECT_EQ(lines.size(), 2u) << err;
    int naming = 0;
    for (const std::string& line : lines) {
        // The reason is only a part of the line. It must be long enough not to occur in the
        // outcome line too, or the count comes to 2.
        if (line.find(reason) != std::string::npos) {
            ++naming;
            EXPECT_NE(line.find("'" + input + "'"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(naming, 1) << "\"" << reason << "\" not on exactly one line of: " << err;
}

// Turns a file name into a name GoogleTest accepts, which may hold no dots or dashes: other
// characters are dropped and the next letter is raised, so "two-pages.tif" becomes "TwoPagesTif".
// Names that differ only in punctuation come out equal, and GoogleTest rejects duplicate names
// within a suite.
std::string TestName(std::string text) {
    std::string name;
    bool upper = true;
    for (char c : text) {
        // The cast matters for bytes above 0x7f: where char is signed they would be negative,
        // which isalnum() and toupper() do not accept.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

// Shared by the tests below: dir_ holds the images and is what Snapshot() compares, while the key
// lives in a folder of its own and never appears in a snapshot.
class LosslessTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFileBytes(key_, kKeyText));
        // A key file that others can read draws a warning on standard error, which would be a
        // third line for ExpectOneReason().
        ASSERT_EQ(chmod(key_.c_str(), 0600), 0);
    }

    // Builds the arguments without running them. Both names are taken inside dir_, and they may be
    // the same, which writes the image over itself.
    std::vector<std::string> Embed(const std::string& input, const std::string& output,
                                   bool keyed) const {
        std::vector<std::string> args = {"embed", dir_.file(input), dir_.file(output), "--text",
                                         "nothing lost"};
        if (keyed) {
            args.insert(args.end(), {"--key", key_});
        }
        return args;
    }

    TempDir dir_;
    // Must stay above key_: members are initialised in the order of declaration, and key_ asks
    // this folder for its path.
    TempDir keys_;
    const std::string key_ = keys_.file("k.key");
};

// One embed that must fail. Both specs go to WriteFixture() together with the file name.
struct Refusal {
    std::string input;  // a fixture of image/lossy_files.h
    TiffSpec tiff;
    PngSpec png;
    std::string output;  // the output's extension
    bool keyed;
    std::string reason;
};

// Each lossy file gives six rows, three outputs times two schemes. Each alpha file gives two, for
// BMP only, because CarriedCases() expects PNG and TIFF outputs to succeed.
std::vector<Refusal> Refusals() {
    std::vector<Refusal> rows;
    for (const LossyFile& f : LossyFiles()) {
        for (const char* output : {"bmp", "png", "tif"}) {
            for (bool keyed : {false, true}) {
                rows.push_back({f.name, f.tiff, f.png, output, keyed, f.reason});
            }
        }
    }
    // The keyed scheme signs alpha and carries it like the default one.
    for (const AlphaFile& f : AlphaFiles()) {
        for (bool keyed : {false, true}) {
            rows.push_back({f.name, f.tiff, f.png, "bmp", keyed,
                            "has an alpha channel, which the BMP output"});
        }
    }
    return rows;
}

class LosslessRefusalTest : public LosslessTest, public testing::WithParamInterface<Refusal> {};

TEST_P(LosslessRefusalTest, IsRefusedWithOneReasonAndTheFolderAsItWas) {
    const Refusal& c = GetParam();
    WriteFixture(dir_.file(c.input), c.input, c.tiff, c.png);
    const std::string output = "out." + c.output;
    // The order counts: the first pass needs the output to be absent, and the second puts a file
    // there itself.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing output" : "to a new output");
        if (existing) {
            ASSERT_TRUE(WriteFileBytes(dir_.file(output), "an earlier output, kept as it was"));
        }
        // Taken after the input and any earlier output are in place, so it catches a new output, a
        // damaged old one and a leftover temporary file in the folder alike.
        const std::map<std::string, std::string> before = Snapshot(dir_);
        const CliRun run = RunCli(Embed(c.input, output, c.keyed));
        EXPECT_EQ(run.status, 2) << run.err;
        ExpectOneReason(run.err, dir_.file(c.input), c.reason);
        // Comparing inside EXPECT_TRUE keeps the bytes of whole images out of the failure text.
        EXPECT_TRUE(Snapshot(dir_) == before) << "the folder changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessRefusalTest, testing::ValuesIn(Refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             const Refusal& r = info.param;
                             return TestName(r.input) + "To" + TestName(r.output) +
                                    (r.keyed ? "Keyed" : "Default");
                         });

// The fault users met: the two-page scan written over itself kept one page.
TEST_F(LosslessTest, AMultiPageTiffWrittenOverItselfKeepsEveryPage) {
    TiffSpec twoPages;
    twoPages.pages = 2;
    const std::string scan = dir_.file("scan.tif");
    WriteFixtureTiff(scan, twoPages);
    // Read once before the loop, so the second pass is also compared with the scan as first
    // written, not with what the first pass left.
    const std::string bytes = ReadFileBytes(scan);
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "default");
        const CliRun run = RunCli(Embed("scan.tif", "scan.tif", keyed));
        EXPECT_EQ(run.status, 2) << run.err;
        ExpectOneReason(run.err, scan, "has 2 pages");
        EXPECT_EQ(ReadFileBytes(scan), bytes);
        EXPECT_EQ(TiffPages(scan), 2);
    }
}

// Detection reports on the whole image or on nothing: never "authentic" for
// pages or colours it did not check.
struct DetectRefusal {
    LossyFile file;
    // "KEY" stands for the key file's path, which isn't known until the fixture exists; the test
    // body puts it in.
    std::vector<std::string> options;  // "@/" stands for the test's folder
    const char* name;
};

std::vector<DetectRefusal> DetectRefusals() {
    std::vector<DetectRefusal> rows;
    for (const LossyFile& f : LossyFiles()) {
        rows.push_back({f, {"--json"}, "Default"});
        rows.push_back({f, {"--map", "@/map.png"}, "DefaultWithMap"});
        if (!f.widened) {
            rows.push_back({f, {"--key", "KEY", "--json"}, "Keyed"});
        }
    }
    return rows;
}

class LosslessDetectTest : public LosslessTest,
                           public testing::WithParamInterface<DetectRefusal> {};

TEST_P(LosslessDetectTest, RefusesWithTheSameReasonAndWritesNoMap) {
    const DetectRefusal& c = GetParam();
    const std::string input = dir_.file(c.file.name);
    WriteFixture(input, c.file.name, c.file.tiff, c.file.png);
    std::vector<std::string> args = {"detect", input};
    for (const std::string& option : ResolvePaths(dir_, c.options)) {
        args.push_back(option == "KEY" ? key_ : option);
    }
    const std::map<std::string, std::string> before = Snapshot(dir_);
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 2) << run.err;
    ExpectOneReason(run.err, input, c.file.reason);
    // The JSON and the plain form are both looked for, since the rows use both. The opening quote
    // keeps the field name "message_authentic" from matching.
    EXPECT_EQ(run.out.find("\"authentic\""), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("verdict: authentic"), std::string::npos) << run.out;
    EXPECT_TRUE(Snapshot(dir_) == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessDetectTest, testing::ValuesIn(DetectRefusals()),
                         [](const testing::TestParamInfo<DetectRefusal>& info) {
                             return TestName(info.param.file.name) + info.param.name;
                         });

// What a PNG or TIFF output holds: samples per pixel and whether the last is alpha.
struct Layout {
    int samples = 0;
    bool alpha = false;
};

// Reads the layout from the file itself instead of from a decoded image, where a decoder might
// have added or dropped channels. A file that is neither PNG nor a readable TIFF gives 0 samples
// and no alpha, which fails the caller's checks.
Layout LayoutOf(const std::string& path) {
    Layout layout;
    const std::string bytes = ReadFileBytes(path);
    // The letters "PNG" follow one leading byte. The colour type is at offset 25: 8 bytes of
    // signature, 8 of chunk length and name, 8 of width and height, 1 of bit depth.
    if (bytes.size() > 25 && bytes.compare(1, 3, "PNG") == 0) {
        layout.samples = PngSamples(static_cast<unsigned char>(bytes[25]));
        // Bit 4 of the colour type marks alpha: type 6 (2 + 4) is colour with alpha, type 2 is
        // colour without.
        layout.alpha = (static_cast<unsigned char>(bytes[25]) & 4) != 0;
        return layout;
    }
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return layout;
    }
    std::uint16_t samples = 0;
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    // The defaulted getter fills in the standard's value when a tag is absent, so a file without
    // extra samples reads as having 0 of them.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    layout.samples = samples;
    // Only a single, unassociated extra sample counts; alpha premultiplied into the colours would
    // not. The array belongs to libtiff, so it is read before TIFFClose().
    layout.alpha = extras == 1 && kinds != nullptr && kinds[0] == EXTRASAMPLE_UNASSALPHA;
    TIFFClose(tiff);
    return layout;
}

struct Carried {
    AlphaFile file;
    const char* output;
    bool keyed;
};

// Four rows for each alpha file: two outputs times two schemes.
std::vector<Carried> CarriedCases() {
    std::vector<Carried> rows;
    for (const AlphaFile& f : AlphaFiles()) {
        for (const char* output : {"png", "tif"}) {
            for (bool keyed : {false, true}) {
                rows.push_back({f, output, keyed});
            }
        }
    }
    return rows;
}

class LosslessCarriedTest : public LosslessTest, public testing::WithParamInterface<Carried> {};

TEST_P(LosslessCarriedTest, AlphaComesOutByteForByteBesideAnAuthenticWatermark) {
    const Carried& c = GetParam();
    WriteFixture(dir_.file(c.file.name), c.file.name, c.file.tiff, c.file.png);
    const std::string output = std::string("out.") + c.output;
    const CliRun embed = RunCli(Embed(c.file.name, output, c.keyed));
    ASSERT_EQ(embed.status, 0) << embed.err;

    const Layout layout = LayoutOf(dir_.file(output));
    EXPECT_EQ(layout.samples, c.file.colours + 1);
    EXPECT_TRUE(layout.alpha);
    const cv::Mat alpha = FileAlpha(dir_.file(output));
    ASSERT_FALSE(alpha.empty());
    // The infinity norm is the largest difference at any pixel, so 0 means that the plane equals
    // the one the fixture was made from.
    EXPECT_EQ(cv::norm(alpha, FixturePlane(c.file.alphaIndex), cv::NORM_INF), 0);

    std::vector<std::string> detect = {"detect", dir_.file(output), "--json"};
    if (c.keyed) {
        detect.insert(detect.end(), {"--key", key_});
    }
    const CliRun checked = RunCli(detect);
    EXPECT_EQ(checked.status, 0) << checked.err;
    const Json found = ParseReport(checked.out);
    EXPECT_EQ(found["verdict"].text, "authentic");
    EXPECT_EQ(found["message"].text, "nothing lost");
    // The rest runs for one combination only, a keyed PNG with three colours, which is the one
    // that loads with the four channels needed below.
    if (!c.keyed || std::string(c.output) != "png" || c.file.colours != 3) {
        return;
    }
    // A hole cut into the alpha alone: every block under it fails.
    cv::Mat pixels = cv::imread(dir_.file(output), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(pixels.channels(), 4);
    cv::Mat alphaPlane;
    cv::extractChannel(pixels, alphaPlane, 3);
    // Columns 8 to 23 and rows 16 to 23 cover exactly two 8x8 blocks side by side, hence the two
    // failing tags expected below. A hole off the 8-pixel grid would touch more blocks.
    alphaPlane(cv::Rect(8, 16, 16, 8)).setTo(cv::Scalar(0));
    cv::insertChannel(alphaPlane, pixels, 3);
    // PNG stores pixels without loss, so the colours stay as signed and only the alpha can make a
    // tag fail.
    ASSERT_TRUE(cv::imwrite(dir_.file("holed.png"), pixels));
    const CliRun holed = RunCli({"detect", dir_.file("holed.png"), "--json", "--key", key_});
    // Status 1 means the image was checked and found altered; the refusals above end with 2.
    EXPECT_EQ(holed.status, 1) << holed.err;
    const Json report = ParseReport(holed.out);
    EXPECT_EQ(report["verdict"].text, "altered");
    EXPECT_EQ(report["verdict_detail"].text, "2 blocks fail their tags");
}

INSTANTIATE_TEST_SUITE_P(Cases, LosslessCarriedTest, testing::ValuesIn(CarriedCases()),
                         [](const testing::TestParamInfo<Carried>& info) {
                             return TestName(info.param.file.name) + "To" +
                                    TestName(info.param.output) +
                                    (info.param.keyed ? "Keyed" : "Default");
                         });

}  // namespace
}  // namespace lumisign::test
