// The one test of what a file is: by its first bytes, never its name.
#include "image/content_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace lumisign {
namespace {

ImageKind Kind(const std::string& bytes) {
    return KindOfContent(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ContentKind, EachFormatByItsSignatureAndNothingShorter) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        ImageKind kind;
    } cases[] = {
        {"BM\x36\0\0\0"s, ImageKind::Bmp},
        {"B"s, ImageKind::Other},
        {"\x89PNG\r\n\x1a\n"s, ImageKind::Png},
        {"\x89PNG\r\n\x1a"s, ImageKind::Other},    // one byte short
        {"\x89PNG\n\n\x1a\n"s, ImageKind::Other},  // a line-end mangled in transfer
        {"II*\0\x08\0\0\0"s, ImageKind::Tiff},
        {"MM\0*\0\0\0\x08"s, ImageKind::Tiff},
        {"II+\0\x08\0\0\0"s, ImageKind::Other},  // BigTIFF
        {"\xff\xd8\xff\xe0"s, ImageKind::Other},
        {""s, ImageKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Kind(c.bytes), c.kind) << c.bytes.size() << " bytes";
    }
    const std::string jpeg = "\xff\xd8\xff\xe0"s;
    EXPECT_TRUE(IsJpeg(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size()));
    EXPECT_FALSE(IsJpeg(reinterpret_cast<const unsigned char*>(jpeg.data()), 2));
    EXPECT_FALSE(IsJpeg(reinterpret_cast<const unsigned char*>("\xff\xd8\x00"), 3));
    const std::string big = "MM\0+"s;
    EXPECT_TRUE(IsBigTiff(reinterpret_cast<const unsigned char*>(big.data()), big.size()));
    EXPECT_FALSE(IsBigTiff(reinterpret_cast<const unsigned char*>(big.data()), 3));
}

TEST(ContentKind, ABmpOf32BitsByItsHeadersBitCount) {
    std::string header(30, '\0');
    header[0] = 'B';
    header[1] = 'M';
    const auto bits = [&](int count, std::size_t size) {
        header[28] = static_cast<char>(count);
        return IsBmpOf32Bits(reinterpret_cast<const unsigned char*>(header.data()), size);
    };
    EXPECT_TRUE(bits(32, 30));
    EXPECT_FALSE(bits(24, 30));
    EXPECT_FALSE(bits(32, 29));  // too short to tell
    header[29] = 1;              // 288 bits: the count is a 16-bit word
    EXPECT_FALSE(bits(32, 30));
    header[29] = 0;
    header[0] = 'X';
    EXPECT_FALSE(bits(32, 30));
}

}  // namespace
}  // namespace lumisign
