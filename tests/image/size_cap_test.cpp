/*
 * Checks that an image file claiming too many pixels is refused from its header, and that the
 * header reader gets the size right for several formats. The cap comes from an environment
 * variable, which tests set through a scoped object so that later tests see the former value.
 * LoadError writes bytes to a temporary file, loads it and hands back the error code and the text
 * printed to stderr. Headers are made by patching a small BMP or listing bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/result_codes.h"
#include "image/claimed_size.h"
#include "image/holders.h"
#include "image/image_io.h"
#include "support/bmp_builder.h"
#include "support/capture_stdout.h"
#include "support/temp_dir.h"

namespace lumisign::test {
namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    // The old value is copied into a string, because setenv may invalidate the pointer that getenv
    // returned.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again rather than set to an empty string.
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// Gives the error code when no image came back and 0 when one did. It also gives 0, with the
// report untouched, when the file could not be written.
int LoadError(const std::string& bytes, std::string* report) {
    TempDir dir;
    const std::string path = dir.file("big.bmp");
    if (!WriteFileBytes(path, bytes)) {
        return 0;
    }
    CaptureStream err(stderr);
    int error = 0;
    ImageHolder image(LoadImageChecked(path.c_str(), -1, &error));
    *report = err.Finish();
    return image.get() == nullptr ? error : 0;
}

std::string SmallBmp() {
    return BmpBuilder(2, 2, 24).Pixels(std::vector<std::uint8_t>(12, 7)).Build();
}

TEST(SizeCap, HugeClaimInABareHeaderIsRefused) {
    // The first 54 bytes are the 14-byte file header and the 40-byte info header, so no pixel data
    // follows and the refusal must rest on the claim alone.
    std::string header = SmallBmp().substr(0, 54);
    Put32(header, 18, 100000);  // width
    Put32(header, 22, 100000);  // height
    std::string report;
    EXPECT_EQ(LoadError(header, &report), kImageTooLarge);
    EXPECT_NE(report.find("100000x100000"), std::string::npos) << report;
    EXPECT_NE(report.find("LUMISIGN_MAX_PIXELS"), std::string::npos) << report;
}

TEST(SizeCap, ClaimsThatOverflowThirtyTwoBitsAreRefusedWhateverTheCap) {
    // The cap is far above the 1,600,000,000 pixels claimed below, so the refusal cannot come from
    // it. At 4 bytes a pixel they need 6,400,000,000 bytes.
    ScopedEnv cap("LUMISIGN_MAX_PIXELS", "9000000000000");
    std::string header = SmallBmp();
    Put32(header, 18, 40000);  // 40000 x 40000 x 4 bytes > 2^31
    Put32(header, 22, 40000);
    std::string report;
    EXPECT_EQ(LoadError(header, &report), kImageTooLarge);
}

TEST(SizeCap, EnvironmentVariableChangesTheCap) {
    std::string report;
    {
        // The image has 2 x 2 = 4 pixels: a cap of 3 refuses it and a cap of 4 lets it in, so the
        // limit is inclusive. The braces end one setting before the next begins.
        ScopedEnv cap("LUMISIGN_MAX_PIXELS", "3");
        EXPECT_EQ(MaxImagePixels(), 3);
        EXPECT_EQ(LoadError(SmallBmp(), &report), kImageTooLarge);
    }
    {
        ScopedEnv cap("LUMISIGN_MAX_PIXELS", "4");
        EXPECT_EQ(LoadError(SmallBmp(), &report), 0);
    }
    // Values that are not wholly a positive number count as not set. In particular 12abc does not
    // become 12.
    for (const char* ignored : {"", "lots", "-5", "12abc"}) {
        ScopedEnv cap("LUMISIGN_MAX_PIXELS", ignored);
        EXPECT_EQ(MaxImagePixels(), kDefaultMaxPixels) << "'" << ignored << "'";
    }
}

TEST(SizeCap, CorpusReallyBigBmpIsRefusedBeforeDecoding) {
    const std::string path = CorpusPath("bmpsuite/b/reallybig.bmp");
    if (path.empty()) {
        FAIL() << "test image missing below tests/data";
    }
    std::string report;
    EXPECT_EQ(LoadError(ReadFileBytes(path), &report), kImageTooLarge);
}

// Width and height are compared only when known is true; the other rows just fill them with 0.
struct ClaimCase {
    const char* name;
    std::string bytes;
    bool known;
    std::int64_t width, height;
};

// Takes ints so that values above 0x7F can be listed without casts, and appends one at a time so
// that zero bytes are kept.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

TEST(ClaimedSizeTest, ReadsTheHeadersOfTheCommonKinds) {
    std::string bmpTopDown = SmallBmp();
    Put32(bmpTopDown, 22, static_cast<std::uint32_t>(-7));  // rows stored top-down
    std::string os2 = SmallBmp();
    // With a header size of 12 the width and height are 16-bit fields at offsets 18 and 20, in
    // place of the 32-bit ones at 18 and 22.
    Put32(os2, 14, 12);  // old header: 16-bit sizes
    Put16(os2, 18, 300);
    Put16(os2, 20, 200);
    // PNG sizes are big-endian: 0, 1, 0, 0 is 65536 and 0, 0, 0x30, 0x39 is 12345. The width
    // starts at offset 16, so the truncated case of 18 bytes ends in the middle of it.
    const std::string png = Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0,    13,
                                   'I',  'H', 'D', 'R', 0,  1,  0,  0,  0, 0, 0x30, 0x39});
    // The APP0 length of 4 counts its own two bytes, so the reader must skip two more to reach the
    // frame header. There the height comes before the width: 0x0102, then 0x0304.
    const std::string jpeg =
        Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4,    0,    0,  // APP0, 2 bytes
               0xFF, 0xC0, 0,    11,   8, 0x01, 0x02, 0x03, 0x04, 1, 1, 0x11, 0});
    const ClaimCase cases[] = {
        {"bmp", SmallBmp(), true, 2, 2},
        {"bmp top-down", bmpTopDown, true, 2, 7},
        {"bmp 12-byte header", os2, true, 300, 200},
        {"png", png, true, 65536, 12345},
        {"jpeg", jpeg, true, 0x0304, 0x0102},
        {"pgm with comment", "P5\n# made by hand\n640 480\n255\n", true, 640, 480},
        {"sun raster", Bytes({0x59, 0xA6, 0x6A, 0x95, 0, 0, 1, 0, 0, 0, 0, 9}), true, 256, 9},
        {"unknown", "GIF89a......", false, 0, 0},
        {"truncated png", png.substr(0, 18), false, 0, 0},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClaimedSize size =
            ReadClaimedSize(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(size.known, c.known);
        if (c.known) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

}  // namespace
}  // namespace lumisign::test
