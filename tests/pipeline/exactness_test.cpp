// The pipelines work in the loaded image's own memory, band by band and on two
// threads, with word-parallel kernels. These tests hold them to a reference
// pipeline built from the per-character functions on whole-image copies:
// every saved byte, every result code, every message bit and painted block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core/core_c.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/result_codes.h"
#include "engine/baseline/bit_plane.h"
#include "engine/baseline/block_code.h"
#include "engine/end_marker.h"
#include "engine/pipeline.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "image/luma_correction.h"
#include "image/preview.h"
#include "support/capture_stdout.h"
#include "support/pipeline_fixture.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

// The whole-image working matrix: grey values, or the luma with its YCrCb copy.
bool ReferenceMatrix(const std::string& path, ImageHolder* image, MatrixHolder* mat,
                     ImageHolder* ycrcb) {
    // The code is not passed on; callers learn of a failed load from the false result.
    int error = 0;
    *image->slot() = LoadImageChecked(path.c_str(), -1, &error);
    if (image->get() == nullptr) {
        return false;
    }
    IplImage* source = image->get();
    // For a grey picture ycrcb stays empty. The functions below use that to tell grey from colour,
    // so it must not be filled here.
    if (source->nChannels == 1) {
        IPL2BMAT(&source, mat->slot());
    } else {
        GetYChannel(&source, mat->slot(), ycrcb->slot());
    }
    return mat->usable();
}

// Joins the rows into one run, because the message and its marker go through the picture row by
// row and may cross row ends. The rows are reached through separate pointers, so they are copied
// one at a time.
std::vector<unsigned char> Run(const BMAT* mat) {
    std::vector<unsigned char> run;
    for (int i = 0; i < mat->rows; ++i) {
        run.insert(run.end(), mat->data[i], mat->data[i] + mat->cols);
    }
    return run;
}

void PutRun(const std::vector<unsigned char>& run, BMAT* mat) {
    for (int i = 0; i < mat->rows; ++i) {
        // The cast comes before the multiplication, so the offset is computed in size_t and not in
        // int.
        std::memcpy(mat->data[i], run.data() + static_cast<std::size_t>(i) * mat->cols,
                    static_cast<std::size_t>(mat->cols));
    }
}

// Turns the working matrix back into a picture. The returned Mat is a view of the memory that out
// owns: it is valid while that holder lives and has to be cloned to outlast it.
cv::Mat Rebuilt(MatrixHolder* mat, ImageHolder* ycrcb, ImageHolder* out) {
    BMAT* m = mat->get();
    if (ycrcb->get() == nullptr) {
        BMAT2IPL(&m, out->slot());
    } else {
        MergeImage(&m, ycrcb->slot(), out->slot());
    }
    return cv::cvarrToMat(out->get());
}

// The file that the embedding pipeline must write, byte for byte.
std::vector<unsigned char> ReferenceEmbed(const std::string& input, const std::string& bits) {
    // The order matters. The block codes go in first, then the message goes into plane 2 of the
    // result, the plane that ReferenceDetect reads. An empty result means that the input did not
    // load.
    ImageHolder image, ycrcb, out;
    MatrixHolder mat;
    if (!ReferenceMatrix(input, &image, &mat, &ycrcb)) {
        return {};
    }
    ::EmbedBlockCodes(mat.get());
    std::vector<unsigned char> run = Run(mat.get());
    std::vector<unsigned char> marked(run.size());
    char* text = AppendEndMarker(bits.c_str());
    EmbedBitPlane(run.data(), text, marked.data(), static_cast<int>(run.size()), 2);
    // The marked text is allocated by AppendEndMarker and belongs to the caller.
    std::free(text);
    PutRun(marked, mat.get());
    Rebuilt(&mat, &ycrcb, &out);
    // Colour pictures alone go through luma and back, so just they need the correction. It works
    // on the rebuilt picture and compares with the original, so it must follow Rebuilt.
    if (ycrcb.get() != nullptr) {
        CorrectLuma(image.get(), mat.get(), out.get());
    }
    std::vector<unsigned char> bytes;
    // Encoded in memory with the header included, which lets the test compare whole files.
    cv::imencode(".bmp", cv::cvarrToMat(out.get()), bytes);
    return bytes;
}

// The findings of either pipeline in one form, so that they can be compared field by field.
struct Detection {
    int code = 0;
    std::string message;
    std::vector<BlockPos> painted;
    cv::Mat map;
};

Detection ReferenceDetect(const std::string& path) {
    Detection result;
    ImageHolder image, ycrcb, out;
    MatrixHolder mat;
    if (!ReferenceMatrix(path, &image, &mat, &ycrcb)) {
        result.code = kNotAnImage;
        return result;
    }
    // The altered blocks are listed before MarkAlteredBlocks runs, since painting overwrites the
    // pixels from which the parity is computed. Rows and columns beyond the last whole block are
    // not examined.
    for (int by = 0; by < mat.get()->rows / 8; ++by) {
        for (int bx = 0; bx < mat.get()->cols / 8; ++bx) {
            if (BlockParityErrors(mat.get(), by, bx) >= kAlteredThreshold) {
                result.painted.push_back({by, bx});
            }
        }
    }
    ::MarkAlteredBlocks(mat.get());
    // Cloned because out is released at the end of this function.
    result.map = Rebuilt(&mat, &ycrcb, &out).clone();
    // Taken after the painting, so message bits inside a painted block are read as ones.
    const std::vector<unsigned char> run = Run(mat.get());
    // One character more than there are pixels, for the terminating zero.
    std::string text(run.size() + 1, '\0');
    ExtractBitPlane(run.data(), text.data(), static_cast<int>(run.size()), 2);
    char* stripped = StripEndMarker(text.c_str());
    // A missing marker is reported by a special return value that must not be read as text.
    if (IsMarkerNotFound(stripped)) {
        result.code = kNoEndMarker;
    } else {
        result.code = kDetectOk;
        result.message = stripped;
    }
    // Called on both paths, and after the message has been copied.
    ReleaseStripped(stripped);
    return result;
}

Detection PipelineDetect(const std::string& path, bool keepMap) {
    Detection result;
    DetectReport report;
    report.keepMap = keepMap;
    // Zeroed, so the message is empty when detection fails.
    std::vector<char> buffer(1 << 20, '\0');
    test::CaptureStream quiet;
    result.code = DetectWatermark(path.c_str(), buffer.data(), buffer.size(), &report);
    result.message = buffer.data();
    result.painted = report.altered;
    result.map = report.map;
    return result;
}

// Flips bit 7 of three pixels in different columns of a few blocks, and
// overwrites a patch, so that some blocks are painted.
void Tamper(cv::Mat* image, unsigned seed) {
    // The seed is fixed by the caller, so a failing case can be repeated with the same damage.
    std::mt19937 random(seed);
    const int blocks = (image->rows / 8) * (image->cols / 8);
    // Without whole blocks the count is 0 and the loop does not run, which also avoids a remainder
    // by zero: 7 x 120 has no block row. A block drawn twice gets its first flips undone; that
    // does no harm, as both pipelines read the same file and no number of blocks is expected.
    for (int k = 0; k < std::min(blocks, 5); ++k) {
        const int by = static_cast<int>(random() % (image->rows / 8));
        const int bx = static_cast<int>(random() % (image->cols / 8));
        for (int c = 0; c < 3; ++c) {
            // Rows 0, 1 and 2 at columns 0, 2 and 4 of the block. In a colour picture the first
            // channel alone is changed.
            image->ptr(by * 8 + c)[(bx * 8 + c * 2) * image->channels()] ^= 0x80;
        }
    }
    // The patch is 9 wide and 11 high and starts at a third of each side. At the smallest size let
    // through, 21 x 21, it covers columns 7 to 15 and rows 7 to 17, so it stays inside.
    if (image->rows > 20 && image->cols > 20) {
        (*image)(cv::Rect(image->cols / 3, image->rows / 3, 9, 11)).setTo(cv::Scalar::all(200));
    }
}

void ExpectSameDetection(const std::string& path) {
    const Detection expected = ReferenceDetect(path);
    // Detection runs with and without the map, and asking for the map must not change the code,
    // the message or the altered blocks.
    for (bool keepMap : {false, true}) {
        SCOPED_TRACE(keepMap ? "with the tamper map" : "without the tamper map");
        const Detection got = PipelineDetect(path, keepMap);
        EXPECT_EQ(got.code, expected.code);
        // The text has a meaning after a success alone; the painted blocks are compared even when
        // no marker was found.
        if (expected.code == kDetectOk) {
            EXPECT_EQ(got.message, expected.message);
        }
        EXPECT_EQ(got.painted, expected.painted);
        if (keepMap) {
            ASSERT_FALSE(got.map.empty());
            // The largest difference of any pixel value, so a single deviating byte is enough to
            // fail.
            EXPECT_EQ(cv::norm(got.map, expected.map, cv::NORM_INF), 0.0)
                << "the tamper map differs from the reference";
        }
    }
}

// The band path finds the colours to correct through OpenCV's conversion
// rather than LumaOf: the two must agree on every colour.
TEST(LumaOfTest, AgreesWithOpenCvsConversionOnEveryColour) {
    // 4096 x 4096 is 2^24, one pixel for each 24-bit colour.
    cv::Mat colours(4096, 4096, CV_8UC3);
    for (int i = 0; i < colours.rows; ++i) {
        for (int j = 0; j < colours.cols; ++j) {
            // The running number is the colour itself: blue in the low byte, then green, then red.
            // Row 1, column 0 is 4096, which gives green 16 with blue and red 0.
            const int c = i * colours.cols + j;
            colours.at<cv::Vec3b>(i, j) = cv::Vec3b(c & 255, (c >> 8) & 255, c >> 16);
        }
    }
    cv::Mat ycrcb;
    cv::cvtColor(colours, ycrcb, cv::COLOR_BGR2YCrCb);
    long differences = 0;
    for (int i = 0; i < colours.rows; ++i) {
        for (int j = 0; j < colours.cols; ++j) {
            const cv::Vec3b bgr = colours.at<cv::Vec3b>(i, j);
            // Differences are counted and checked once at the end, since a check per colour would
            // run 16 million times and could flood the log.
            differences += LumaOf(bgr[0], bgr[1], bgr[2]) != ycrcb.at<cv::Vec3b>(i, j)[0];
        }
    }
    EXPECT_EQ(differences, 0);
}

struct Shape {
    const char* name;
    int rows;
    int cols;
    int channels;
    long long bits;  // negative: pixels + bits, the capacity edge at -33
};

class ExactnessTest : public ::testing::TestWithParam<Shape> {
  protected:
    // The preview mode and the observer are global, so they are set here rather than left as an
    // earlier test had them.
    void SetUp() override {
        SetPreviewMode(PreviewMode::Headless);
        SetPreviewObserver(nullptr);
    }
};

// Compares the saved file with the reference first, then the detection on the untouched output and
// on a damaged copy.
TEST_P(ExactnessTest, EmbedAndDetectMatchTheReference) {
    const Shape& s = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.bmp");
    const std::string out = dir.file("out.bmp");
    const std::string tampered = dir.file("tampered.bmp");
    test::WriteBmp(in, test::TexturedImage(s.rows, s.cols, s.channels, 11u + s.rows));
    const long long pixels = 1LL * s.rows * s.cols;
    const std::string bits = test::RandomBits(s.bits < 0 ? pixels + s.bits : s.bits, 5);

    ASSERT_EQ(EmbedWatermark(in.c_str(), out.c_str(), bits.c_str()), kEmbedOk);
    const std::string written = test::ReadFileBytes(out);
    const std::vector<unsigned char> expected = ReferenceEmbed(in, bits);
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole files.
    EXPECT_TRUE(written == std::string(expected.begin(), expected.end()))
        << "the saved file differs from the reference pipeline's";

    ExpectSameDetection(out);
    cv::Mat altered = test::ReadAsStored(out);
    Tamper(&altered, 3);
    test::WriteBmp(tampered, altered);
    ExpectSameDetection(tampered);
}

// At 19 x 23 the capacity cases hold 404 bits. The large pictures have 130 x 128 blocks with 3
// rows and 5 columns left over. With 33 columns, 9000 bits run through 272 full rows and into the
// next.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ExactnessTest,
    ::testing::Values(
        Shape{"GreySquare", 64, 64, 1, 300}, Shape{"ColourSquare", 64, 64, 3, 300},
        Shape{"GreyOddSizes", 45, 93, 1, 517}, Shape{"ColourOddSizes", 45, 93, 3, 517},
        Shape{"GreyFewerThan8Rows", 7, 120, 1, 100},
        Shape{"ColourFewerThan8Columns", 150, 5, 3, 100}, Shape{"GreyAtCapacity", 19, 23, 1, -33},
        Shape{"ColourAtCapacity", 19, 23, 3, -33}, Shape{"ColourEmptyMessage", 40, 40, 3, 0},
        // Many bands, two threads, a remainder band, the marker across rows.
        Shape{"ColourLargeOdd", 1043, 1029, 3, 4000}, Shape{"GreyLargeOdd", 1043, 1029, 1, 4000},
        Shape{"ColourWideMessageAcrossBands", 300, 33, 3, 9000}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

// Real pictures, and BMP files of every kind the loader takes, through both.
TEST(ExactnessCorpusTest, RealImagesMatchTheReference) {
    // This test has no fixture, so it sets the preview state itself.
    SetPreviewMode(PreviewMode::Headless);
    SetPreviewObserver(nullptr);
    const std::vector<std::string> files = {"photos/baboon.png",    "photos/fruits.png",
                                            "photos/smarties.png",  "photos/board.png",
                                            "bmpsuite/g/rgb24.bmp", "bmpsuite/g/pal8gs.bmp",
                                            "bmpsuite/g/pal8.bmp",  "bmpsuite/g/rgb32.bmp"};
    // Looks for the first file alone, as a sign that the corpus is present.
    if (test::CorpusPath(files.front()).empty()) {
        FAIL() << "test image missing below tests/data";
    }
    const std::string bits = test::RandomBits(2000, 9);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TempDir dir;
        const std::string in = dir.file("in.bmp");
        const std::string out = dir.file("out.bmp");
        // The photos are PNG files and are written anew as BMP. The suite files are copied byte
        // for byte, so that the loader meets their own headers and pixel formats.
        if (file.rfind("photos/", 0) == 0) {
            const cv::Mat photo = cv::imread(test::CorpusPath(file), cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(photo.empty());
            test::WriteBmp(in, photo);
        } else {
            ASSERT_TRUE(test::WriteFileBytes(in, test::ReadFileBytes(test::CorpusPath(file))));
        }
        ASSERT_EQ(EmbedWatermark(in.c_str(), out.c_str(), bits.c_str()), kEmbedOk);
        const std::vector<unsigned char> expected = ReferenceEmbed(in, bits);
        EXPECT_TRUE(test::ReadFileBytes(out) == std::string(expected.begin(), expected.end()))
            << "the saved file differs from the reference pipeline's";
        ExpectSameDetection(out);
    }
}

}  // namespace
}  // namespace lumisign
