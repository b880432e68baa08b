/*
 * Runs Imshow1 and Imshow2 in headless mode and checks what reaches the preview observer. The
 * fixture switches the mode and installs an observer that records the previews in order; the tests
 * then read the records. Mode and observer are set through free functions and outlast a test, so
 * the fixture puts the mode back and removes the observer. Two tests do without the fixture: one
 * for the default mode, one for the keys that end a wait.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/holders.h"
#include "image/image_fixtures.h"
#include "image/preview.h"
#include "image/preview_keys.h"

namespace lumisign::test {
namespace {

// Holds copies of the title and the figures, so a record stays valid after the observer returns.
// The observer fills it by position, so the order of the members matters.
struct Seen {
    std::string title;
    int width, height, channels, firstByte;
};

class PreviewTest : public testing::Test {
  protected:
    void SetUp() override {
        // Read before the switch to headless, or TearDown would restore the wrong mode.
        previousMode_ = GetPreviewMode();
        SetPreviewMode(PreviewMode::Headless);
        SetPreviewObserver([this](const char* title, const IplImage& image) {
            seen_.push_back({title, image.width, image.height, image.nChannels,
                             static_cast<unsigned char>(image.imageData[0])});
        });
    }
    void TearDown() override {
        // The observer captured this fixture's address, so it must be gone before the fixture is
        // destroyed.
        SetPreviewObserver(nullptr);
        // Restored, not forced: the default-mode test must see the real default.
        SetPreviewMode(previousMode_);
    }
    std::vector<Seen> seen_;
    PreviewMode previousMode_ = PreviewMode::Interactive;
};

TEST_F(PreviewTest, HeadlessImshow1ReportsEachPreviewInOrderAndKeepsTheImage) {
    ImageHolder image(MakeImage(5, 4, 3, [](int, int, int) { return 42; }));
    IplImage* before = image.get();
    EXPECT_EQ(Imshow1(image.slot(), "original image"), 0);
    EXPECT_EQ(Imshow1(image.slot(), "watermarked image"), 0);
    // Imshow1 gets the address of the pointer and could replace the image; the same pointer
    // afterwards shows that it did not.
    EXPECT_EQ(image.get(), before);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_[0].title, "original image");
    EXPECT_EQ(seen_[1].title, "watermarked image");
    EXPECT_EQ(seen_[0].width, 5);
    EXPECT_EQ(seen_[0].height, 4);
    EXPECT_EQ(seen_[0].channels, 3);
    EXPECT_EQ(seen_[0].firstByte, 42);
}

TEST_F(PreviewTest, Imshow2ShowsTheMatrixAsAGreyImage) {
    MatrixHolder mat;
    // The arguments are rows, then columns, so the preview is 3 wide and 2 high.
    CreateBMAT(mat.slot(), 2, 3);
    ASSERT_TRUE(mat.usable());
    mat.get()->data[0][0] = 77;
    EXPECT_EQ(Imshow2(mat.slot(), "matrix"), 0);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].title, "matrix");
    EXPECT_EQ(seen_[0].width, 3);
    EXPECT_EQ(seen_[0].height, 2);
    EXPECT_EQ(seen_[0].channels, 1);
    EXPECT_EQ(seen_[0].firstByte, 77);
}

TEST_F(PreviewTest, ObserverThatThrowsDoesNotEscape) {
    // Takes the place of the fixture's recording observer. An exception that got out of Imshow1
    // would fail the test before the return value was compared.
    SetPreviewObserver([](const char*, const IplImage&) { throw std::runtime_error("observer"); });
    ImageHolder image(MakeImage(1, 1, 1, [](int, int, int) { return 0; }));
    EXPECT_EQ(Imshow1(image.slot(), "t"), 0);
}

// Uses no fixture, so it sees the mode as the process has it. It holds after other tests only
// because they restore the mode.
TEST(PreviewMode, DefaultsToInteractive) {
    EXPECT_EQ(GetPreviewMode(), PreviewMode::Interactive);
}

// No single range separates the two groups: 8 ends the wait and 0x7F does not, 0xFF0D does and
// 0xFF51 does not.
TEST(PreviewKeys, OnlyCharacterKeysEndTheWait) {
    const struct {
        int code;
        bool ends;
    } cases[] = {
        {'a', true},     {'Z', true},     {'7', true},     {' ', true},     {13, true},
        {10, true},      {27, true},      {8, true},       {9, true},       {0xE9, true},
        {0xFF0D, true},  {0xFF1B, true},  {-1, false},     {0, false},      {0x7F, false},
        {0xFF51, false}, {0xFF52, false}, {0xFFE1, false}, {0xFFBE, false}, {0x1000012, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCharacterKey(c.code), c.ends) << "code 0x" << std::hex << c.code;
    }
}

}  // namespace
}  // namespace lumisign::test
