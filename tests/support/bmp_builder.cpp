/*
 * Builds BMP files in memory, byte by byte, so that tests control the header fields. The setters
 * of BmpBuilder store their input and return the builder for chaining; Build checks the pixel
 * count, then lays out a 14-byte file header, an information header, the palette and the padded
 * rows. Put16 and Put32 write little-endian fields whatever the host's byte order, and Get16 and
 * Get32 read them back.
 */
#include "support/bmp_builder.h"

#include <stdexcept>

namespace lumisign::test {

// Overwrites bytes in place without a bounds check, so the string must already reach offset + 2.
void Put16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    Put16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t Get16(const std::string& bytes, std::size_t offset) {
    // The cast to uint8_t keeps a byte such as 0xFF from being sign-extended where char is signed;
    // at() throws past the end.
    return static_cast<std::uint8_t>(bytes.at(offset)) |
           (static_cast<std::uint8_t>(bytes.at(offset + 1)) << 8);
}

std::uint32_t Get32(const std::string& bytes, std::size_t offset) {
    return Get16(bytes, offset) | (Get16(bytes, offset + 2) << 16);
}

BmpBuilder::BmpBuilder(int width, int height, int bits)
    : width_(width), height_(height), bits_(bits) {
    // These depths are whole bytes, which lets Build use bits_ / 8 without a remainder.
    if (bits != 8 && bits != 24 && bits != 32) {
        throw std::invalid_argument("BmpBuilder: 8, 24 or 32 bits per pixel");
    }
}

BmpBuilder& BmpBuilder::Palette(const std::vector<Bgr>& entries) {
    palette_ = entries;
    return *this;
}

BmpBuilder& BmpBuilder::Bitfields(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                  std::uint32_t alpha) {
    bitfields_ = true;
    masks_[0] = red;
    masks_[1] = green;
    masks_[2] = blue;
    masks_[3] = alpha;
    return *this;
}

// Rows are given top first and without padding; the size is checked only in Build.
BmpBuilder& BmpBuilder::Pixels(const std::vector<std::uint8_t>& bytes) {
    pixels_ = bytes;
    return *this;
}

std::string BmpBuilder::Build() const {
    const std::size_t pixelBytes = static_cast<std::size_t>(bits_ / 8);
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * pixelBytes;
    // Rows are padded to a multiple of four bytes: three 24-bit pixels take 9 bytes and fill 12.
    const std::size_t padded = (rowBytes + 3) / 4 * 4;
    if (pixels_.size() != rowBytes * static_cast<std::size_t>(height_)) {
        throw std::invalid_argument("BmpBuilder: pixel count does not match the size");
    }
    const std::uint32_t infoSize = bitfields_ ? 108 : 40;
    // A 256-entry palette after a 40-byte header puts the pixels at 14 + 40 + 1024 = 1078.
    const std::uint32_t offset = 14 + infoSize + 4 * static_cast<std::uint32_t>(palette_.size());
    // The zero fill also supplies the row padding and the header fields not set below.
    std::string out(offset + padded * static_cast<std::size_t>(height_), '\0');
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<std::uint32_t>(out.size()));  // file size
    Put32(out, 10, offset);                                 // offset of the pixel rows
    Put32(out, 14, infoSize);                               // information header size
    Put32(out, 18, static_cast<std::uint32_t>(width_));     // width
    Put32(out, 22, static_cast<std::uint32_t>(height_));    // height, rows bottom-up
    Put16(out, 26, 1);                                      // planes
    Put16(out, 28, static_cast<std::uint16_t>(bits_));      // bits per pixel
    Put32(out, 30, bitfields_ ? 3 : 0);                     // compression: BI_BITFIELDS or none
    Put32(out, 46, static_cast<std::uint32_t>(palette_.size()));  // colours used
    if (bitfields_) {
        for (int k = 0; k < 4; ++k) {
            // The masks begin at 54, which is 14 + 40, right after the fields both header sizes
            // share.
            Put32(out, 54 + 4 * k, masks_[k]);  // red, green, blue, alpha masks
        }
        Put32(out, 70, 0x73524742);  // colour space "sRGB"
    }
    std::size_t at = 14 + infoSize;
    for (const Bgr& entry : palette_) {
        out[at++] = static_cast<char>(entry.blue);
        out[at++] = static_cast<char>(entry.green);
        out[at++] = static_cast<char>(entry.red);
        out[at++] = 0;
    }
    for (int i = 0; i < height_; ++i) {
        // The file stores the bottom row first, so with a height of 3 input row 0 goes to file row
        // 2.
        const std::size_t fileRow = static_cast<std::size_t>(height_ - 1 - i);
        for (std::size_t k = 0; k < rowBytes; ++k) {
            out[offset + fileRow * padded + k] =
                static_cast<char>(pixels_[static_cast<std::size_t>(i) * rowBytes + k]);
        }
    }
    return out;
}

}  // namespace lumisign::test
