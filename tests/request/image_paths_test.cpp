// The dialog's image-path rule, the one home of it: the last four
// characters are ".bmp" or ".BMP", nothing else.
#include <gtest/gtest.h>

#include "request/image_paths.h"

namespace lumisign {
namespace {

TEST(ImagePathsTest, TheDialogsRuleTakesOnlyExactLowerOrUpperBmp) {
    struct Case {
        const char* path;
        bool accepted;
    } const cases[] = {
        {"a.bmp", true},  {"a.BMP", true}, {".bmp", true},    {"a.Bmp", false},
        {"a.jpg", false}, {"bmp", false},  {"a.bmp ", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HasBmpExtension(c.path), c.accepted);
    }
}

}  // namespace
}  // namespace lumisign
