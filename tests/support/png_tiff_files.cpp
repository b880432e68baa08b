#include "support/png_tiff_files.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace lumisign::test {

namespace {

std::string ReadHead(const std::string& path) {
    char head[4] = {0, 0, 0, 0};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        static_cast<void>(std::fread(head, 1, sizeof head, file));
        std::fclose(file);
    }
    return std::string(head, sizeof head);
}

// Samples of a row in the file's order: red before blue, 16-bit samples
// most significant byte first.
std::vector<unsigned char> FileRow(const cv::Mat& image, int y, bool bigEndian) {
    const int channels = image.channels();
    const bool wide = image.depth() == CV_16U;
    std::vector<unsigned char> row;
    for (int x = 0; x < image.cols; ++x) {
        for (int c = 0; c < channels; ++c) {
            const int from = channels >= 3 && c < 3 ? 2 - c : c;
            if (wide) {
                const std::uint16_t v = image.ptr<std::uint16_t>(y)[x * channels + from];
                const auto high = static_cast<unsigned char>(v >> 8);
                const auto low = static_cast<unsigned char>(v & 0xff);
                row.push_back(bigEndian ? high : low);
                row.push_back(bigEndian ? low : high);
            } else {
                row.push_back(image.ptr<unsigned char>(y)[x * channels + from]);
            }
        }
    }
    return row;
}

// Holds no C++ object across libpng's jump.
bool WritePng(std::FILE* file, const cv::Mat& image, const PngExtras& extras, bool interlaced,
              png_bytep const* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    const int channels = image.channels();
    const int type = channels == 1   ? PNG_COLOR_TYPE_GRAY
                     : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                     : channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols),
                 static_cast<png_uint_32>(image.rows), image.depth() == CV_16U ? 16 : 8, type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (extras) {
        extras(png, info);
    }
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < image.rows; ++y) {
            png_write_row(png, rows[y]);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void AddPngChunk(png_structp png, png_infop info, const char* type, const std::string& data,
                 bool afterImage) {
    png_unknown_chunk chunk{};
    std::memcpy(chunk.name, type, 4);
    chunk.data = reinterpret_cast<png_bytep>(const_cast<char*>(data.data()));
    chunk.size = data.size();
    chunk.location = afterImage ? PNG_AFTER_IDAT : PNG_HAVE_IHDR;
    // Chunks that are not safe to copy, or that libpng knows, are written
    // as given only when asked to.
    const png_byte name[5] = {static_cast<png_byte>(type[0]), static_cast<png_byte>(type[1]),
                              static_cast<png_byte>(type[2]), static_cast<png_byte>(type[3]), 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
    png_set_unknown_chunks(png, info, &chunk, 1);
}

bool WritePngFile(const std::string& path, const cv::Mat& image, const PngExtras& extras,
                  bool interlaced) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::vector<std::vector<unsigned char>> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < image.rows; ++y) {
        rows.push_back(FileRow(image, y, true));
    }
    for (std::vector<unsigned char>& row : rows) {
        pointers.push_back(row.data());
    }
    const bool written = WritePng(file, image, extras, interlaced, pointers.data());
    return std::fclose(file) == 0 && written;
}

bool WriteTiffFile(const std::string& path, const cv::Mat& image, std::uint16_t compression,
                   const TiffExtras& extras, const char* mode) {
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    if (tiff == nullptr) {
        return false;
    }
    const int channels = image.channels();
    const bool wide = image.depth() == CV_16U;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.rows));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, wide ? 16 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 8);
    if (channels == 2 || channels == 4) {
        const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
    }
    if (extras) {
        extras(tiff);
    }
    bool written = true;
    for (int y = 0; y < image.rows && written; ++y) {
        // libtiff writes the file's byte order from samples in the machine's.
        std::vector<unsigned char> row = FileRow(image, y, false);
        written = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

namespace {

// libpng's calls, each behind its own setjmp, holding no C++ object across it.
bool PngHead(png_structp png, png_infop info, std::FILE* file) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    } else if (png_get_bit_depth(png, info) < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if ((type & PNG_COLOR_MASK_COLOR) != 0) {
        png_set_bgr(png);
    }
    if (png_get_bit_depth(png, info) == 16) {
        png_set_swap(png);  // OpenCV's 16-bit samples are the machine's
    }
    png_read_update_info(png, info);
    return true;
}

bool PngRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    return true;
}

// Grey with alpha stays two channels, which OpenCV would make four.
cv::Mat ReadPng(std::FILE* file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    cv::Mat image;
    if (info != nullptr && PngHead(png, info, file)) {
        const int depth = png_get_bit_depth(png, info) == 16 ? CV_16U : CV_8U;
        image.create(static_cast<int>(png_get_image_height(png, info)),
                     static_cast<int>(png_get_image_width(png, info)),
                     CV_MAKETYPE(depth, png_get_channels(png, info)));
        std::vector<png_bytep> rows;
        for (int y = 0; y < image.rows; ++y) {
            rows.push_back(image.ptr(y));
        }
        if (!PngRows(png, rows.data())) {
            image.release();
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace

cv::Mat ReadStoredPixels(const std::string& path) {
    const std::string head = ReadHead(path);
    if (head.compare(0, 4, "\x89PNG") == 0) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            return cv::Mat();
        }
        cv::Mat image = ReadPng(file);
        std::fclose(file);
        return image;
    }
    TIFF* tiff = head.compare(0, 2, "II") == 0 || head.compare(0, 2, "MM") == 0
                     ? TIFFOpen(path.c_str(), "r")
                     : nullptr;
    if (tiff == nullptr) {
        return cv::imread(path, cv::IMREAD_UNCHANGED);
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), CV_8UC(samples));
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * samples);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            TIFFClose(tiff);
            return cv::Mat();
        }
        unsigned char* out = image.ptr(static_cast<int>(y));
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < samples; ++c) {
                const int from = samples >= 3 && c < 3 ? 2 - c : c;
                out[x * samples + c] = row[x * samples + static_cast<std::uint32_t>(from)];
            }
        }
    }
    TIFFClose(tiff);
    return image;
}

std::string ExifWithOrientation(std::uint16_t orientation) {
    // Big-endian TIFF header, one directory of one SHORT entry, no next one.
    std::string exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 18);
    exif += static_cast<char>(orientation >> 8);
    exif += static_cast<char>(orientation & 0xff);
    exif += std::string(6, '\0');
    return exif;
}

}  // namespace lumisign::test
