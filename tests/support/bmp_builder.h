// Builds small BMP files in memory, field by field, for loader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumisign::test {

struct Bgr {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
};

class BmpBuilder {
  public:
    // bits: 8 (palette indices), 24 (BGR) or 32 (BGRX, or BGRA with Bitfields).
    BmpBuilder(int width, int height, int bits);

    // 8-bit palette, 4 bytes an entry; colours used = entries.size().
    BmpBuilder& Palette(const std::vector<Bgr>& entries);
    // 32-bit with bit-field masks in a 108-byte (version 4) header.
    BmpBuilder& Bitfields(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                          std::uint32_t alpha);
    // Top row first, rows unpadded: one index per pixel, or 3 / 4 bytes per pixel.
    BmpBuilder& Pixels(const std::vector<std::uint8_t>& bytes);

    std::string Build() const;

  private:
    int width_;
    int height_;
    int bits_;
    std::vector<Bgr> palette_;
    bool bitfields_ = false;
    std::uint32_t masks_[4] = {0, 0, 0, 0};
    std::vector<std::uint8_t> pixels_;
};

void Put16(std::string& bytes, std::size_t offset, std::uint16_t value);
void Put32(std::string& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t Get16(const std::string& bytes, std::size_t offset);
std::uint32_t Get32(const std::string& bytes, std::size_t offset);

}  // namespace lumisign::test
