// Small PNG and TIFF files whose content a watermarked copy must either carry
// whole or refuse: more pages or frames, colour models other than grey and
// RGB, extra samples, alpha, samples wider than 8 bits. TIFF files are made
// with libtiff, PNG files chunk by chunk with zlib. Every sample follows
// FixtureSample, so a test knows what a carried plane must hold.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "base/result_codes.h"
#include "support/deflated.h"

namespace lumisign::test {

constexpr int kFixtureWidth = 64;  // 8 x 6 full blocks: enough for the keyed scheme too
constexpr int kFixtureHeight = 48;

// Sample s (in the file's order) of the pixel at (x, y) on a page.
inline int FixtureSample(int x, int y, int s, int page = 0) {
    return (x * 29 + y * 71 + s * 97 + page * 50 + (x * y) % 13) & 0xFF;
}

// Sample s of every pixel as a plane: the alpha that a file holds as sample s.
inline cv::Mat FixturePlane(int s) {
    cv::Mat plane(kFixtureHeight, kFixtureWidth, CV_8UC1);
    for (int y = 0; y < kFixtureHeight; ++y) {
        for (int x = 0; x < kFixtureWidth; ++x) {
            plane.at<uchar>(y, x) = static_cast<uchar>(FixtureSample(x, y, s));
        }
    }
    return plane;
}

struct TiffSpec {
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    int colours = 3;                    // samples before the extra ones
    std::vector<std::uint16_t> extras;  // EXTRASAMPLE_ kinds
    int bits = 8;                       // 8 or 16
    int pages = 1;
    bool tiled = false;
};

// Samples of one row (or tile row), in the file's byte order for wide samples.
inline std::vector<unsigned char> FixtureRow(const TiffSpec& spec, int y, int x0, int width,
                                             int page) {
    const int samples = spec.colours + static_cast<int>(spec.extras.size());
    const int bytes = spec.bits / 8;
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * samples * bytes);
    std::size_t at = 0;
    for (int x = x0; x < x0 + width; ++x) {
        for (int s = 0; s < samples; ++s) {
            const int value = FixtureSample(x, y, s, page);
            if (bytes == 2) {
                const std::uint16_t wide = static_cast<std::uint16_t>(value * 257);
                std::memcpy(&row[at], &wide, 2);  // libtiff takes native order
            } else {
                row[at] = static_cast<unsigned char>(value);
            }
            at += static_cast<std::size_t>(bytes);
        }
    }
    return row;
}

inline void WriteFixtureTiff(const std::string& path, const TiffSpec& spec) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr) << path;
    const int samples = spec.colours + static_cast<int>(spec.extras.size());
    for (int page = 0; page < spec.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kFixtureWidth));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kFixtureHeight));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, spec.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (spec.photometric == PHOTOMETRIC_SEPARATED) {
            TIFFSetField(tiff, TIFFTAG_INKSET, INKSET_CMYK);
        }
        if (spec.photometric == PHOTOMETRIC_YCBCR) {
            TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        }
        if (!spec.extras.empty()) {
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(spec.extras.size()),
                         spec.extras.data());
        }
        if (spec.pages > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, spec.pages);
        }
        if (spec.tiled) {
            constexpr int kTile = 16;
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kTile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, kTile);
            for (int ty = 0; ty < kFixtureHeight; ty += kTile) {
                for (int tx = 0; tx < kFixtureWidth; tx += kTile) {
                    std::vector<unsigned char> tile;
                    for (int y = ty; y < ty + kTile; ++y) {
                        const std::vector<unsigned char> row = FixtureRow(spec, y, tx, kTile, page);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    ASSERT_GE(TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                                            static_cast<std::uint32_t>(ty), 0, 0),
                              0);
                }
            }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
            for (int y = 0; y < kFixtureHeight; ++y) {
                std::vector<unsigned char> row = FixtureRow(spec, y, 0, kFixtureWidth, page);
                ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0), 1);
            }
        }
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1);
    }
    TIFFClose(tiff);
}

// The pages of a TIFF file (0 when it does not open).
inline int TiffPages(const std::string& path) {
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return 0;
    }
    const int pages = static_cast<int>(TIFFNumberOfDirectories(tiff));
    TIFFClose(tiff);
    return pages;
}

// The alpha plane of a PNG or TIFF file as stored, empty when it has none.
// OpenCV cannot give it for every TIFF (grey with alpha loses it), so TIFF
// files are read with libtiff.
inline cv::Mat FileAlpha(const std::string& path) {
    cv::Mat alpha;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (image.channels() == 4) {
            cv::extractChannel(image, alpha, 3);
        }
        return alpha;
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 0;
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
    if (extras == 1 && kinds != nullptr && kinds[0] == EXTRASAMPLE_UNASSALPHA) {
        alpha.create(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        for (int y = 0; y < alpha.rows; ++y) {
            if (TIFFReadScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) != 1) {
                alpha.release();
                break;
            }
            for (int x = 0; x < alpha.cols; ++x) {
                alpha.at<uchar>(y, x) = row[static_cast<std::size_t>(x) * samples + samples - 1];
            }
        }
    }
    TIFFClose(tiff);
    return alpha;
}

// PNG colour types.
constexpr int kPngGrey = 0;
constexpr int kPngColour = 2;
constexpr int kPngGreyAlpha = 4;
constexpr int kPngColourAlpha = 6;

struct PngSpec {
    int colourType = kPngColourAlpha;
    int depth = 8;  // 1, 2, 4 (grey only), 8 or 16
    bool interlaced = false;
    int frames = 1;  // more: an animated PNG (APNG), each frame the whole image
};

inline TiffSpec Tiff(std::uint16_t photometric, int colours, std::vector<std::uint16_t> extras = {},
                     int bits = 8, int pages = 1, bool tiled = false) {
    TiffSpec spec;
    spec.photometric = photometric;
    spec.colours = colours;
    spec.extras = std::move(extras);
    spec.bits = bits;
    spec.pages = pages;
    spec.tiled = tiled;
    return spec;
}

inline PngSpec Png(int colourType, int depth = 8, bool interlaced = false, int frames = 1) {
    PngSpec spec;
    spec.colourType = colourType;
    spec.depth = depth;
    spec.interlaced = interlaced;
    spec.frames = frames;
    return spec;
}

inline void PutBe32(std::string* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

inline std::string PngChunk(const std::string& type, const std::string& data) {
    std::string out;
    PutBe32(&out, static_cast<std::uint32_t>(data.size()));
    out += type + data;
    const std::string checked = type + data;
    PutBe32(&out,
            static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(checked.data()),
                                             static_cast<uInt>(checked.size()))));
    return out;
}

inline int PngSamples(int colourType) {
    switch (colourType) {
        case kPngGrey:
            return 1;
        case kPngGreyAlpha:
            return 2;
        case kPngColour:
            return 3;
        default:
            return 4;
    }
}

// The filtered (filter type 0) rows of the image, pass by pass when interlaced (Adam7).
inline std::string PngRows(const PngSpec& spec, int frame) {
    struct Pass {
        int x0, y0, dx, dy;
    };
    const std::vector<Pass> passes =
        spec.interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                        : std::vector<Pass>{{0, 0, 1, 1}};
    const int samples = PngSamples(spec.colourType);
    std::string rows;
    for (const Pass& p : passes) {
        if (p.x0 >= kFixtureWidth || p.y0 >= kFixtureHeight) {
            continue;  // an empty pass has no rows at all
        }
        for (int y = p.y0; y < kFixtureHeight; y += p.dy) {
            rows += '\0';
            // Samples of fewer than 8 bits are packed from the high bit, the
            // row padded to a whole byte.
            int packed = 0;
            int bits = 0;
            for (int x = p.x0; x < kFixtureWidth; x += p.dx) {
                for (int s = 0; s < samples; ++s) {
                    const int value = FixtureSample(x, y, s, frame);
                    if (spec.depth < 8) {
                        packed = (packed << spec.depth) | (value >> (8 - spec.depth));
                        bits += spec.depth;
                        if (bits == 8) {
                            rows += static_cast<char>(packed);
                            packed = 0;
                            bits = 0;
                        }
                        continue;
                    }
                    rows += static_cast<char>(value);
                    if (spec.depth == 16) {
                        rows += static_cast<char>(value);  // value * 257, big-endian
                    }
                }
            }
            if (bits > 0) {
                rows += static_cast<char>(packed << (8 - bits));
            }
        }
    }
    return rows;
}

// A frame control chunk's data for a frame covering the whole image.
inline std::string FrameControl(std::uint32_t sequence) {
    std::string data;
    PutBe32(&data, sequence);
    PutBe32(&data, kFixtureWidth);
    PutBe32(&data, kFixtureHeight);
    PutBe32(&data, 0);                           // x offset
    PutBe32(&data, 0);                           // y offset
    data += std::string("\0\x01\0\x0a\0\0", 6);  // delay 1/10 s, no dispose, no blend
    return data;
}

inline std::string FixturePng(const PngSpec& spec) {
    std::string header;
    PutBe32(&header, kFixtureWidth);
    PutBe32(&header, kFixtureHeight);
    header += static_cast<char>(spec.depth);
    header += static_cast<char>(spec.colourType);
    header += std::string("\0\0", 2);  // deflate, adaptive filtering
    header += static_cast<char>(spec.interlaced ? 1 : 0);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header);
    std::uint32_t sequence = 0;
    if (spec.frames > 1) {
        std::string animation;
        PutBe32(&animation, static_cast<std::uint32_t>(spec.frames));
        PutBe32(&animation, 0);  // loop for ever
        png += PngChunk("acTL", animation) + PngChunk("fcTL", FrameControl(sequence++));
    }
    png += PngChunk("IDAT", Deflated(PngRows(spec, 0)));
    for (int frame = 1; frame < spec.frames; ++frame) {
        png += PngChunk("fcTL", FrameControl(sequence++));
        std::string data;
        PutBe32(&data, sequence++);
        png += PngChunk("fdAT", data + Deflated(PngRows(spec, frame)));
    }
    return png + PngChunk("IEND", "");
}

// Every file that must be refused, by name: each reason names what would be lost.
struct LossyFile {
    const char* name;
    int result;          // the pipelines' code: kNotAnImage or kBadChannels
    const char* reason;  // part of the one line that says why
    TiffSpec tiff;       // used for .tif names
    PngSpec png;         // used for .png names
    // Its 16-bit samples are 8-bit ones widened (each a multiple of 257): a
    // keyed check reads it whole as that 8-bit image, so only signing it,
    // and the default scheme's check, refuse it.
    bool widened = false;
};

inline std::vector<LossyFile> LossyFiles() {
    using Extras = std::vector<std::uint16_t>;
    const TiffSpec noTiff;
    const PngSpec noPng;
    return {
        {"two-pages.tif", kNotAnImage, "has 2 pages", Tiff(PHOTOMETRIC_RGB, 3, {}, 8, 2), noPng},
        {"cmyk.tif", kBadChannels, "is a CMYK (separated) TIFF", Tiff(PHOTOMETRIC_SEPARATED, 4),
         noPng},
        {"ycbcr.tif", kBadChannels, "is a YCbCr TIFF", Tiff(PHOTOMETRIC_YCBCR, 3), noPng},
        {"lab.tif", kBadChannels, "is a CIE L*a*b* TIFF", Tiff(PHOTOMETRIC_CIELAB, 3), noPng},
        {"two-extras.tif", kBadChannels, "has 2 extra samples",
         Tiff(PHOTOMETRIC_RGB, 3, Extras{EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}), noPng},
        {"not-alpha.tif", kBadChannels, "has an extra sample that is not alpha",
         Tiff(PHOTOMETRIC_RGB, 3, Extras{EXTRASAMPLE_UNSPECIFIED}), noPng},
        {"premultiplied.tif", kBadChannels, "has premultiplied (associated) alpha",
         Tiff(PHOTOMETRIC_RGB, 3, Extras{EXTRASAMPLE_ASSOCALPHA}), noPng},
        {"tiled-alpha.tif", kBadChannels, "has an alpha channel, which is carried only from",
         Tiff(PHOTOMETRIC_RGB, 3, Extras{EXTRASAMPLE_UNASSALPHA}, 8, 1, true), noPng},
        {"wide.tif", kNotAnImage, "has 16-bit samples; only 8-bit images",
         Tiff(PHOTOMETRIC_RGB, 3, {}, 16), noPng, true},
        {"wide.png", kNotAnImage, "has 16-bit samples; only 8-bit images", noTiff,
         Png(kPngColour, 16), true},
        {"animated.png", kNotAnImage, "is an animated PNG of 2 frames", noTiff,
         Png(kPngColour, 8, false, 2)},
    };
}

// Files with alpha that an output able to hold it carries whole.
struct AlphaFile {
    const char* name;
    int colours;     // 1 or 3
    int alphaIndex;  // the alpha's sample in the file
    TiffSpec tiff;
    PngSpec png;
};

inline std::vector<AlphaFile> AlphaFiles() {
    const TiffSpec noTiff;
    const PngSpec noPng;
    return {
        {"rgba.png", 3, 3, noTiff, Png(kPngColourAlpha)},
        {"grey-alpha.png", 1, 1, noTiff, Png(kPngGreyAlpha)},
        {"interlaced-rgba.png", 3, 3, noTiff, Png(kPngColourAlpha, 8, true)},
        {"rgba.tif", 3, 3, Tiff(PHOTOMETRIC_RGB, 3, {EXTRASAMPLE_UNASSALPHA}), noPng},
    };
}

inline bool IsTiffName(const std::string& name) {
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".tif") == 0;
}

// Writes a fixture by its name's kind.
inline void WriteFixture(const std::string& path, const std::string& name, const TiffSpec& tiff,
                         const PngSpec& png) {
    if (IsTiffName(name)) {
        WriteFixtureTiff(path, tiff);
        return;
    }
    const std::string bytes = FixturePng(png);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    ASSERT_EQ(std::fclose(out), 0);
}

}  // namespace lumisign::test
