// What a viewer applies to the picture besides the pixels (orientation,
// gamma, colour space, colour profile) under --key: signed when the file the
// tool signs into holds it, and named when a checked file holds any that was
// not signed, band by band and whole alike. The files are made by libpng and
// libtiff, as another program would make them from the signed pixels.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "cli/cli_fixtures.h"
#include "cli/run_cli.h"
#include "cli/whole_check.h"
#include "support/bmp_builder.h"
#include "support/deflated.h"
#include "support/pipeline_fixture.h"
#include "support/png_tiff_files.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

constexpr char kHexKey[] = "5f3c2a9d0e1b4c7a8f6e5d4c3b2a190817263544536271809fa8b7c6d5e4f302";
constexpr char kMessage[] = "pier 4";

// Writes a file of the pixels (OpenCV's order) at path.
using FileWriter = std::function<bool(const std::string& path, const cv::Mat& pixels)>;

const std::string kProfile = "a colour profile, as a viewer would apply it \x01\x02\xfe";

FileWriter Png(const PngExtras& extras = PngExtras()) {
    return [extras](const std::string& path, const cv::Mat& pixels) {
        return WritePngFile(path, pixels, extras);
    };
}

FileWriter Tiff(const TiffExtras& extras = TiffExtras(),
                std::uint16_t compression = COMPRESSION_LZW, const char* mode = "w") {
    return [extras, compression, mode](const std::string& path, const cv::Mat& pixels) {
        return WriteTiffFile(path, pixels, compression, extras, mode);
    };
}

// A 24-bit BMP with a 124-byte header of the colour space given, and a
// profile after the pixels when there is one.
FileWriter Bmp5(std::uint32_t space, const std::string& profile = "") {
    return [space, profile](const std::string& path, const cv::Mat& pixels) {
        std::vector<std::uint8_t> bytes(pixels.datastart, pixels.dataend);
        std::string bmp = BmpBuilder(pixels.cols, pixels.rows, 24).Pixels(bytes).Build();
        const std::string rows = bmp.substr(54);
        std::string head = bmp.substr(0, 54) + std::string(124 - 40, '\0');
        Put32(head, 10, 14 + 124);
        Put32(head, 14, 124);
        Put32(head, 70, space);
        Put32(head, 14 + 108, 0x00000004);  // intent: perceptual
        if (!profile.empty()) {
            Put32(head, 14 + 112, static_cast<std::uint32_t>(124 + rows.size()));
            Put32(head, 14 + 116, static_cast<std::uint32_t>(profile.size()));
        }
        bmp = head + rows + profile;
        Put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
        return WriteFileBytes(path, bmp);
    };
}

std::string Le32(std::uint32_t v) {
    std::string out(4, '\0');
    Put32(out, 0, v);
    return out;
}

std::string Be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A lossless WebP, in the extended layout with a colour profile chunk when
// profile is set.
FileWriter Webp(bool profile) {
    return [profile](const std::string& path, const cv::Mat& pixels) {
        std::vector<unsigned char> encoded;
        if (!cv::imencode(".webp", pixels, encoded, {cv::IMWRITE_WEBP_QUALITY, 101})) {
            return false;
        }
        std::string webp(encoded.begin(), encoded.end());
        if (profile) {
            std::string extended = "VP8X" + Le32(10) + std::string("\x20\0\0\0", 4);
            extended += Le32(static_cast<std::uint32_t>(pixels.cols - 1)).substr(0, 3);
            extended += Le32(static_cast<std::uint32_t>(pixels.rows - 1)).substr(0, 3);
            extended += "ICCP" + Le32(static_cast<std::uint32_t>(kProfile.size())) + kProfile;
            if (kProfile.size() % 2 == 1) {
                extended += '\0';
            }
            webp = webp.substr(0, 12) + extended + webp.substr(12);
            Put32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8));
        }
        return WriteFileBytes(path, webp);
    };
}

// A lossless JPEG 2000 file; its colour is given by a profile, not as
// sRGB, when profile is set.
FileWriter Jp2(bool profile) {
    return [profile](const std::string& path, const cv::Mat& pixels) {
        std::vector<unsigned char> encoded;
        if (!cv::imencode(".jp2", pixels, encoded,
                          {cv::IMWRITE_JPEG2000_COMPRESSION_X1000, 1000})) {
            return false;
        }
        std::string jp2(encoded.begin(), encoded.end());
        const std::size_t header = jp2.find("jp2h") - 4;
        const std::size_t colour = jp2.find("colr", header) - 4;
        if (profile) {
            const std::size_t old = static_cast<unsigned char>(jp2[colour + 3]);
            const std::string box = Be32(static_cast<std::uint32_t>(11 + kProfile.size())) +
                                    "colr" + std::string("\x02\0\0", 3) + kProfile;
            jp2.replace(colour, old, box);
            const std::uint32_t length = static_cast<unsigned char>(jp2[header + 3]);
            jp2.replace(header, 4, Be32(static_cast<std::uint32_t>(length - old + box.size())));
        }
        return WriteFileBytes(path, jp2);
    };
}

void Gamma(png_structp png, png_infop info, png_fixed_point gamma = 45455) {
    png_set_gAMA_fixed(png, info, gamma);
}

void Chromaticities(png_structp png, png_infop info) {
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
}

void IccChunk(png_structp png, png_infop info) {
    AddPngChunk(png, info, "iCCP", std::string("camera\0\0", 8) + Deflated(kProfile));
}

void Orientation(TIFF* tiff, std::uint16_t orientation = ORIENTATION_RIGHTTOP) {
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
}

void TiffProfile(TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(kProfile.size()),
                 kProfile.data());
}

struct DisplayCase {
    const char* name;
    FileWriter source;   // the file that is signed
    const char* output;  // the signed file's name
    FileWriter checked;  // the signed pixels written again; null: the signed file itself
    int status;
    const char* verdict;
    const char* detail;  // nullptr: none
};

const DisplayCase kCases[] = {
    // Items added to an image signed without any.
    {"PngWrittenAgain", Png(), "signed.png", Png(), 0, "authentic", nullptr},
    {"PngGamma", Png(), "signed.png", Png([](png_structp p, png_infop i) { Gamma(p, i); }), 1,
     "altered", "the file's gAMA chunk was not signed"},
    {"PngChromaticities", Png(), "signed.png", Png(Chromaticities), 1, "altered",
     "the file's cHRM chunk was not signed"},
    {"PngSrgb", Png(), "signed.png",
     Png([](png_structp p, png_infop i) { png_set_sRGB(p, i, PNG_sRGB_INTENT_PERCEPTUAL); }), 1,
     "altered", "the file's sRGB chunk was not signed"},
    {"PngProfile", Png(), "signed.png", Png(IccChunk), 1, "altered",
     "the file's iCCP chunk was not signed"},
    {"PngExifOrientation", Png(), "signed.png", Png([](png_structp p, png_infop i) {
         const std::string exif = ExifWithOrientation(6);
         png_set_eXIf_1(p, i, static_cast<png_uint_32>(exif.size()),
                        reinterpret_cast<png_bytep>(const_cast<char*>(exif.data())));
     }),
     1, "altered", "the file's eXIf chunk was not signed"},
    {"PngExifAfterTheImageData", Png(), "signed.png", Png([](png_structp p, png_infop i) {
         AddPngChunk(p, i, "eXIf", ExifWithOrientation(8), true);
     }),
     1, "altered", "the file's eXIf chunk was not signed"},
    {"PngCodingPoints", Png(), "signed.png", Png([](png_structp p, png_infop i) {
         AddPngChunk(p, i, "cICP", std::string("\x09\x10\x00\x01", 4));
     }),
     1, "altered", "the file's cICP chunk was not signed"},
    {"PngMasteringDisplay", Png(), "signed.png",
     Png([](png_structp p, png_infop i) { AddPngChunk(p, i, "mDCV", std::string(24, '\x10')); }), 1,
     "altered", "the file's mDCV chunk was not signed"},
    {"PngLightLevels", Png(), "signed.png",
     Png([](png_structp p, png_infop i) { AddPngChunk(p, i, "cLLI", std::string(8, '\x20')); }), 1,
     "altered", "the file's cLLI chunk was not signed"},
    {"PngGammaAndProfile", Png(), "signed.png", Png([](png_structp p, png_infop i) {
         Gamma(p, i);
         IccChunk(p, i);
     }),
     1, "altered", "the file's iCCP chunk and gAMA chunk were not signed"},
    {"PngText", Png(), "signed.png", Png([](png_structp p, png_infop i) {
         AddPngChunk(p, i, "tEXt", std::string("Title\0pier", 10));
     }),
     0, "authentic", nullptr},
    {"TiffWrittenAgain", Tiff(), "signed.tif", Tiff(), 0, "authentic", nullptr},
    {"TiffOrientation", Tiff(), "signed.tif", Tiff([](TIFF* t) { Orientation(t); }), 1, "altered",
     "the file's Orientation tag was not signed"},
    {"TiffTransferFunction", Tiff(), "signed.tif", Tiff([](TIFF* t) {
         static std::uint16_t curve[256];
         for (int v = 0; v < 256; ++v) {
             curve[v] = static_cast<std::uint16_t>(v * v);
         }
         TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, curve, curve, curve);
     }),
     1, "altered", "the file's TransferFunction tag was not signed"},
    {"TiffWhitePoint", Tiff(), "signed.tif", Tiff([](TIFF* t) {
         float white[] = {0.3457f, 0.3585f};
         TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
     }),
     1, "altered", "the file's WhitePoint tag was not signed"},
    {"TiffPrimaries", Tiff(), "signed.tif", Tiff([](TIFF* t) {
         float primaries[] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
         TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
     }),
     1, "altered", "the file's PrimaryChromaticities tag was not signed"},
    {"TiffReferenceBlackWhite", Tiff(), "signed.tif", Tiff([](TIFF* t) {
         float reference[] = {16, 235, 16, 235, 16, 235};
         TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, reference);
     }),
     1, "altered", "the file's ReferenceBlackWhite tag was not signed"},
    {"TiffProfile", Tiff(), "signed.tif", Tiff(TiffProfile), 1, "altered",
     "the file's ICC profile tag was not signed"},
    {"TiffBigEndianOrientation", Tiff(), "signed.tif",
     Tiff([](TIFF* t) { Orientation(t); }, COMPRESSION_LZW, "wb"), 1, "altered",
     "the file's Orientation tag was not signed"},
    // PackBits strips go to the whole-image loader, whose decoder sees no
    // profile. (It turns the pixels by an orientation, which then no longer
    // verify at all.)
    {"TiffLoadedWhole", Tiff(), "signed.tif", Tiff(TiffExtras(), COMPRESSION_PACKBITS), 0,
     "authentic", nullptr},
    {"TiffLoadedWholeProfile", Tiff(), "signed.tif", Tiff(TiffProfile, COMPRESSION_PACKBITS), 1,
     "altered", "the file's ICC profile tag was not signed"},
    {"TiffLoadedWholeOrientation", Tiff(), "signed.tif",
     Tiff([](TIFF* t) { Orientation(t); }, COMPRESSION_PACKBITS), 1, "no_watermark_for_key",
     "no keyed watermark for this key"},
    {"TiffDescription", Tiff(), "signed.tif",
     Tiff([](TIFF* t) { TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "pier 4 at noon"); }), 0,
     "authentic", nullptr},
    {"BmpSrgb", Png(), "signed.bmp", Bmp5(0x73524742), 0, "authentic", nullptr},
    {"BmpEmbeddedProfile", Png(), "signed.bmp", Bmp5(0x4D424544, kProfile), 1, "altered",
     "the file's colour space header was not signed"},
    {"BmpCalibrated", Png(), "signed.bmp", Bmp5(0), 1, "altered",
     "the file's colour space header was not signed"},

    // Files that only the image library decodes.
    {"WebpWrittenAgain", Png(), "signed.png", Webp(false), 0, "authentic", nullptr},
    {"WebpProfile", Png(), "signed.png", Webp(true), 1, "altered",
     "the file's ICCP chunk was not signed"},
    {"Jp2WrittenAgain", Png(), "signed.png", Jp2(false), 0, "authentic", nullptr},
    {"Jp2Profile", Png(), "signed.png", Jp2(true), 1, "altered",
     "the file's colr box was not signed"},

    // Images signed with items, and what became of them.
    {"PngSignedWithItems", Png([](png_structp p, png_infop i) {
         Gamma(p, i);
         IccChunk(p, i);
         AddPngChunk(p, i, "eXIf", ExifWithOrientation(6), true);
     }),
     "signed.png", nullptr, 0, "authentic", nullptr},
    {"PngSignedWrittenAgain", Png([](png_structp p, png_infop i) { Gamma(p, i); }), "signed.png",
     Png([](png_structp p, png_infop i) { Gamma(p, i); }), 0, "authentic", nullptr},
    {"PngSignedGammaChanged", Png([](png_structp p, png_infop i) { Gamma(p, i); }), "signed.png",
     Png([](png_structp p, png_infop i) { Gamma(p, i, 50000); }), 1, "altered",
     "the file's display metadata (gAMA chunk) is not what was signed"},
    {"PngSignedGammaRemoved", Png([](png_structp p, png_infop i) { Gamma(p, i); }), "signed.png",
     Png(), 1, "altered", "the file lacks the display metadata it was signed with"},
    {"PngSignedChromaticitiesAdded", Png([](png_structp p, png_infop i) { Gamma(p, i); }),
     "signed.png", Png([](png_structp p, png_infop i) {
         Gamma(p, i);
         Chromaticities(p, i);
     }),
     1, "altered",
     "the file's display metadata (gAMA chunk and cHRM chunk) is not what was signed"},
    {"TiffSignedWithItems", Tiff([](TIFF* t) {
         Orientation(t);
         TiffProfile(t);
     }),
     "signed.tif", nullptr, 0, "authentic", nullptr},
    {"TiffSignedWrittenAgainBigEndian", Tiff([](TIFF* t) {
         Orientation(t);
         TiffProfile(t);
     }),
     "signed.tif",
     Tiff(
         [](TIFF* t) {
             Orientation(t);
             TiffProfile(t);
         },
         COMPRESSION_ADOBE_DEFLATE, "wb"),
     0, "authentic", nullptr},
    {"TiffSignedOrientationChanged", Tiff([](TIFF* t) {
         Orientation(t);
         TiffProfile(t);
     }),
     "signed.tif", Tiff([](TIFF* t) {
         Orientation(t, ORIENTATION_LEFTBOT);
         TiffProfile(t);
     }),
     1, "altered",
     "the file's display metadata (Orientation tag and ICC profile tag) is not what was signed"},
    {"TiffSignedProfileRemoved", Tiff([](TIFF* t) {
         Orientation(t);
         TiffProfile(t);
     }),
     "signed.tif", Tiff([](TIFF* t) { Orientation(t); }), 1, "altered",
     "the file's display metadata (Orientation tag) is not what was signed"},
    {"TiffSignedAllRemoved", Tiff([](TIFF* t) { Orientation(t); }), "signed.tif", Tiff(), 1,
     "altered", "the file lacks the display metadata it was signed with"},
    // A white point would not come back from libtiff as it was: it is not
    // carried, so not signed, and the signed file has none.
    {"TiffWhitePointNotCarried", Tiff([](TIFF* t) {
         float white[] = {0.3457f, 0.3585f};
         TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
     }),
     "signed.tif", nullptr, 0, "authentic", nullptr},
    // A TIFF holds no PNG chunk: the gamma stays behind.
    {"PngIntoTiff", Png([](png_structp p, png_infop i) { Gamma(p, i); }), "signed.tif", nullptr, 0,
     "authentic", nullptr},
};

class CliDisplayTest : public testing::TestWithParam<DisplayCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(WriteFileBytes(key_, std::string("lumisign-key v1\n") + kHexKey + "\n"));
        ASSERT_EQ(chmod(key_.c_str(), 0600), 0);
    }

    TempDir dir_;
    const std::string key_ = dir_.file("k.key");
};

TEST_P(CliDisplayTest, EveryItemAViewerAppliesIsSignedOrNamed) {
    const DisplayCase& c = GetParam();
    const std::string source = dir_.file("source");
    ASSERT_TRUE(c.source(source, TexturedImage(64, 96, 3, 41)));
    const std::string output = dir_.file(c.output);
    const CliRun embed = RunCli({"embed", source, output, "--text", kMessage, "--key", key_});
    ASSERT_EQ(embed.status, 0) << embed.err;
    std::string checked = output;
    if (c.checked) {
        const cv::Mat pixels = ReadStoredPixels(output);
        ASSERT_FALSE(pixels.empty());
        checked = dir_.file("checked");
        ASSERT_TRUE(c.checked(checked, pixels));
    }
    // Band by band, and loaded whole: the same verdict.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "band by band");
        const CliRun run = whole ? DetectWhole(checked, key_)
                                 : RunCli({"detect", checked, "--key", key_, "--json"});
        EXPECT_EQ(run.status, c.status) << run.err;
        const Json report = ParseReport(run.out);
        EXPECT_EQ(report["verdict"].text, c.verdict);
        if (c.detail != nullptr) {
            EXPECT_EQ(report["verdict_detail"].text, c.detail);
        } else {
            EXPECT_EQ(report["verdict_detail"].kind, Json::Kind::Null)
                << report["verdict_detail"].text;
        }
        EXPECT_EQ(report["altered_blocks"].items.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Items, CliDisplayTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DisplayCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumisign::test
