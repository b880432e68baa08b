// 16-bit samples for a check: each an 8-bit sample times 257 is read as that
// 8-bit sample, by the band readers and the whole-image loader alike, in
// either byte order; any other sample makes the read fail with kWideSamples;
// and a signing's read refuses them all, as it always did.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "image/band_io.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "image/ipl_mat.h"
#include "support/pipeline_fixture.h"
#include "support/png_tiff_files.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

using test::TempDir;

TEST(WideSamples, BothBytesEqualAreTheEightBitSample) {
    const unsigned char widened[] = {0x00, 0x00, 0x7f, 0x7f, 0xff, 0xff};
    unsigned char out[3] = {1, 1, 1};
    ASSERT_TRUE(NarrowWidened(widened, 3, out));
    EXPECT_EQ(std::vector<unsigned char>(out, out + 3),
              (std::vector<unsigned char>{0, 0x7f, 0xff}));
    for (const std::vector<unsigned char>& other :
         {std::vector<unsigned char>{0x7f, 0x80}, {0x80, 0x7f}, {0x00, 0x01}, {0xff, 0xfe}}) {
        EXPECT_FALSE(NarrowWidened(other.data(), 1, out));
    }
}

// The pixels (OpenCV's order: colours, then alpha) as the loaders give them.
struct Read {
    int result = 0;
    cv::Mat image;
    std::string fault;
};

Read BandByBand(const std::string& path, ReadFor purpose) {
    Read read;
    std::unique_ptr<BandReader> reader;
    Fault fault;
    const OpenResult opened = OpenBandReader(path.c_str(), &reader, &fault, purpose);
    if (opened == OpenResult::Declined) {
        read.result = 1;  // the whole-image loader's
        return read;
    }
    if (opened != OpenResult::Ok) {
        read.result = kNotAnImage;
        read.fault = fault.detail();
        return read;
    }
    cv::Mat colours(reader->height(), reader->width(), CV_8UC(reader->channels()));
    cv::Mat alpha(reader->height(), reader->width(), CV_8UC1);
    for (int first = 0; first < reader->height(); first += 16) {
        const int last = std::min(reader->height(), first + 16);
        cv::Mat band = colours.rowRange(first, last);
        cv::Mat bandAlpha = alpha.rowRange(first, last);
        if (!reader->Read(&band, &bandAlpha, &fault)) {
            read.result = reader->failure();
            read.fault = fault.detail();
            return read;
        }
    }
    if (reader->hasAlpha()) {
        cv::merge(std::vector<cv::Mat>{colours, alpha}, read.image);
    } else {
        read.image = colours;
    }
    return read;
}

Read Whole(const std::string& path, ReadFor purpose) {
    Read read;
    ImageAside aside;
    Fault fault;
    ImageHolder image;
    *image.slot() = LoadImageWhole(path.c_str(), &read.result, &fault, &aside, purpose);
    read.fault = fault.detail();
    if (image.get() != nullptr) {
        const cv::Mat colours = IplView(*image.get()).clone();
        if (aside.alpha.empty()) {
            read.image = colours;
        } else {
            cv::merge(std::vector<cv::Mat>{colours, aside.alpha}, read.image);
        }
    }
    return read;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct WideFile {
    const char* name;
    const char* file;  // the file's name, whose extension tells the image library what to write
    int channels;
    bool bands;  // read band by band; else loaded whole by the image library
    // Writes image (16-bit) at path.
    bool (*write)(const std::string& path, const cv::Mat& image);
};

const WideFile kFiles[] = {
    {"PngGrey", "wide.png", 1, true,
     [](const std::string& p, const cv::Mat& m) { return test::WritePngFile(p, m); }},
    {"PngGreyAlpha", "wide.png", 2, true,
     [](const std::string& p, const cv::Mat& m) { return test::WritePngFile(p, m); }},
    {"PngColour", "wide.png", 3, true,
     [](const std::string& p, const cv::Mat& m) { return test::WritePngFile(p, m); }},
    {"PngColourAlpha", "wide.png", 4, true,
     [](const std::string& p, const cv::Mat& m) { return test::WritePngFile(p, m); }},
    {"PngInterlaced", "wide.png", 3, true,
     [](const std::string& p, const cv::Mat& m) {
         return test::WritePngFile(p, m, test::PngExtras(), true);
     }},
    {"TiffGrey", "wide.tif", 1, true,
     [](const std::string& p, const cv::Mat& m) { return test::WriteTiffFile(p, m); }},
    {"TiffColourAlpha", "wide.tif", 4, true,
     [](const std::string& p, const cv::Mat& m) { return test::WriteTiffFile(p, m); }},
    {"TiffColourBigEndian", "wide.tif", 3, true,
     [](const std::string& p, const cv::Mat& m) {
         return test::WriteTiffFile(p, m, COMPRESSION_ADOBE_DEFLATE, test::TiffExtras(), "wb");
     }},
    {"TiffPackBits", "wide.tif", 3, false,
     [](const std::string& p, const cv::Mat& m) {
         return test::WriteTiffFile(p, m, COMPRESSION_PACKBITS);
     }},
    {"Pgm", "wide.pgm", 1, false,
     [](const std::string& p, const cv::Mat& m) { return cv::imwrite(p, m); }},
};

class WideSamplesTest : public testing::TestWithParam<WideFile> {
  protected:
    TempDir dir_;
};

TEST_P(WideSamplesTest, ACheckReadsTheEightBitImageBandWiseAndWhole) {
    const WideFile& f = GetParam();
    std::vector<cv::Mat> planes;
    for (int c = 0; c < f.channels; ++c) {
        planes.push_back(test::TexturedImage(40, 56, 1, 10 + c));
    }
    cv::Mat image;
    cv::merge(planes, image);
    cv::Mat wide;
    image.convertTo(wide, CV_16U, 257);
    const std::string path = dir_.file(f.file);
    ASSERT_TRUE(f.write(path, wide));

    const Read bands = BandByBand(path, ReadFor::kChecking);
    const Read whole = Whole(path, ReadFor::kChecking);
    EXPECT_EQ(bands.result, f.bands ? 0 : 1) << bands.fault;
    EXPECT_EQ(whole.result, 0) << whole.fault;
    EXPECT_TRUE(Same(whole.image, image));
    if (f.bands) {
        EXPECT_TRUE(Same(bands.image, image));
    }

    // Signing reads none of it.
    const Read signing = Whole(path, ReadFor::kSigning);
    EXPECT_EQ(signing.result, kNotAnImage);
    EXPECT_NE(signing.fault.find("has 16-bit samples; only 8-bit images can be watermarked"),
              std::string::npos)
        << signing.fault;

    // One sample an 8-bit one does not widen to, late in the image.
    wide.ptr<std::uint16_t>(37)[3 * f.channels] += 1;
    ASSERT_TRUE(f.write(path, wide));
    const std::string line =
        "'" + path +
        "' has 16-bit samples that are not all multiples of 257: only an 8-bit image saved with "
        "16-bit samples can be checked";
    for (const Read& read :
         {BandByBand(path, ReadFor::kChecking), Whole(path, ReadFor::kChecking)}) {
        if (read.result == 1) {
            continue;  // not read band by band
        }
        EXPECT_EQ(read.result, kWideSamples) << read.fault;
        EXPECT_NE(read.fault.find(line), std::string::npos) << read.fault;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WideSamplesTest, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<WideFile>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign
