// One table of format names answers what a name writes, in any case.
#include <gtest/gtest.h>

#include <string>

#include <opencv2/core.hpp>

#include "base/result_codes.h"
#include "image/band_io.h"
#include "image/image_io.h"
#include "support/temp_dir.h"

namespace lumisign {
namespace {

TEST(FormatNames, EachNameInAnyCaseAsItsFormat) {
    const struct {
        const char* name;
        bool lossless;
        ImageKind kind;
        bool writable;  // by the band writers or the whole saver
    } cases[] = {
        {"a.bmp", true, ImageKind::Bmp, true},         {"a.BMP", true, ImageKind::Bmp, true},
        {"a.Dib", true, ImageKind::Bmp, true},         {"a.png", true, ImageKind::Png, true},
        {"a.TIFF", true, ImageKind::Tiff, true},       {"a.tif", true, ImageKind::Tiff, true},
        {"a.jpg", false, ImageKind::Other, false},     {"a.JPEG", false, ImageKind::Other, false},
        {"a.jfif", false, ImageKind::Other, false},    {"a.WebP", false, ImageKind::Other, false},
        {"a.bmp.txt", false, ImageKind::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageKind kind = ImageKind::Other;
        EXPECT_EQ(LosslessKindOf(c.name, &kind), c.lossless);
        EXPECT_EQ(kind, c.kind);
        Fault fault;
        kind = ImageKind::Other;
        EXPECT_EQ(BandWriterFor(c.name, &kind, &fault), c.writable) << fault.detail();
    }
}

// The whole saver writes a BMP by any of its names as the very same bytes.
TEST(FormatNames, EveryNameOfABmpSavesTheSameBytes) {
    test::TempDir dir;
    cv::Mat image(5, 7, CV_8UC3);
    cv::randu(image, 0, 256);
    ASSERT_EQ(SaveImageChecked(dir.file("a.bmp").c_str(), image), 0);
    const std::string bytes = test::ReadFileBytes(dir.file("a.bmp"));
    ASSERT_FALSE(bytes.empty());
    for (const char* name : {"b.BMP", "c.Bmp", "d.dib", "e.DIB"}) {
        ASSERT_EQ(SaveImageChecked(dir.file(name).c_str(), image), 0) << name;
        EXPECT_EQ(test::ReadFileBytes(dir.file(name)), bytes) << name;
    }
}

}  // namespace
}  // namespace lumisign
